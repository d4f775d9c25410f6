// UtilsFileSystem::VStandardPaths: the registry of an application's standard paths. The application
// derives from it and declares its path types through the protected Locked operations, holding m_Mutex.
// Any thread may query or set; no notification runs under the registry's mutex or a type's: they run on
// the postal service given at construction or on each subscriber's own. Lock order: the registry's mutex,
// then a type's.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Utils/UtilsFileSystem/ZELDirectoryWatcherRegistry.h"
#include "Utils/UtilsFileSystem/ZELStandardPaths.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace UtilsFileSystem
{
namespace Detail
{
class VPathTypeCallback;
} // namespace Detail

class VStandardPaths : public ZEL::IStandardPaths
{
public:
    VStandardPaths(boost::filesystem::path const& i_rApplicationDirectory,
                   std::shared_ptr<ZEL::IDirectoryWatcherRegistry> i_pDirectoryWatcherRegistry,
                   std::shared_ptr<ZEL::IPostalService> i_pPostalService);
    ~VStandardPaths() override;

    // An undeclared type gives a warning check and the neutral result: an empty list or path, false, or
    // a notifier that never fires.
    TPaths FileExtensions(EPathType i_Type) const override;
    TPaths Paths(EPathType i_Type) const override;
    boost::filesystem::path FirstPath(EPathType i_Type) const override;
    TPaths ApplicationPaths(EPathType i_Type) const override;
    bool IsApplicationPath(EPathType i_Type, boost::filesystem::path const& i_rPath) const override;
    boost::filesystem::path OutputPath(EPathType i_Type) const override { return FirstPath(i_Type); }
    TPaths ListFiles(EPathType i_Type) const override;
    ZEL::IMultiCallbackPostal<void()>& FilesChangedCallback(EPathType i_Type) override;

    boost::filesystem::path const& ApplicationDirectory() const override { return m_ApplicationDirectory; }
    boost::filesystem::path ApplicationSharedDirectory() const override;
    boost::filesystem::path ApplicationUserDirectory() const override;
    // Subscribers without a postal service of their own: on the registry's postal service.
    ZEL::IMultiCallbackPostal<void()>& ApplicationSharedDirectoryChangedCallback() override
    {
        return *m_pApplicationSharedDirectoryChangedCallback;
    }
    // Subscribers without a postal service of their own: called directly, on the registry's postal service.
    ZEL::IMultiCallbackPostal<void()>& ApplicationUserDirectoryChangedCallback() override
    {
        return *m_pApplicationUserDirectoryChangedCallback;
    }

    // The type's user paths: Ok; NotFound (with a check) for an undeclared type.
    ZEL::IResult SetUserPaths(EPathType i_Type, TPaths const& i_rPaths);
    // The user paths become the default user path alone: Ok; NotFound for an undeclared type;
    // InvalidValue, changing nothing, without a default user path.
    ZEL::IResult SetUserPathsToDefault(EPathType i_Type);

protected:
    struct VPathType;

    // Fills one type's entry; applies it (directories created, watchers and notification updated) when
    // destroyed, which must happen while m_Mutex is held.
    class VPathTypeEditor
    {
    public:
        explicit VPathTypeEditor(std::shared_ptr<VPathType> i_pType) : m_pType(std::move(i_pType)) {}
        VPathTypeEditor(VPathTypeEditor&&) = default;
        VPathTypeEditor(VPathTypeEditor const&) = delete;
        VPathTypeEditor& operator=(VPathTypeEditor const&) = delete;
        ~VPathTypeEditor();

        VPathTypeEditor& SetFileExtensions(TPaths const& i_rExtensions);
        VPathTypeEditor& AddApplicationPath(boost::filesystem::path const& i_rPath);
        VPathTypeEditor& SetDefaultUserPath(boost::filesystem::path const& i_rPath);
        VPathTypeEditor& AddUserPath(boost::filesystem::path const& i_rPath);

    private:
        std::shared_ptr<VPathType> m_pType;
    };

    // Each with m_Mutex held. The type's entry, made when it is new.
    VPathTypeEditor LockedInitialisePathType(EPathType i_Type);
    // Change the entry and apply it: Ok; NotFound (with a check) for an undeclared type.
    ZEL::IResult LockedSetApplicationPaths(EPathType i_Type, TPaths const& i_rPaths);
    ZEL::IResult LockedAddApplicationPath(EPathType i_Type, boost::filesystem::path const& i_rPath);
    ZEL::IResult LockedSetDefaultUserPath(EPathType i_Type, boost::filesystem::path const& i_rPath);
    ZEL::IResult LockedSetUserPaths(EPathType i_Type, TPaths const& i_rPaths);
    ZEL::IResult LockedSetUserPathsToDefault(EPathType i_Type);
    // The default user path; empty when none is set or the type is undeclared (with a check).
    boost::filesystem::path const& LockedDefaultUserPath(EPathType i_Type) const;
    // Store the directory and notify its subscribers once the mutex is released: Ok; OkButNoEffect for
    // the directory held already.
    ZEL::IResult LockedSetApplicationSharedDirectory(boost::filesystem::path const& i_rPath);
    ZEL::IResult LockedSetApplicationUserDirectory(boost::filesystem::path const& i_rPath);

    mutable std::mutex m_Mutex;

private:
    using TNotifier = NotificationSystem::VMultiCallbackPostal<void()>;

    // The type's entry, or null with the check "It != m_pPathTypeMap.end()" (m_Mutex held).
    std::shared_ptr<VPathType> LockedFind(EPathType i_Type) const;
    // Applies a changed entry of a declared type; NotFound otherwise.
    template <class TChange>
    ZEL::IResult LockedChange(EPathType i_Type, TChange i_Change);
    // Fires the notifier on the postal service (never under the mutex).
    void PostNotification(std::shared_ptr<TNotifier> const& i_rpNotifier);

    boost::filesystem::path const m_ApplicationDirectory;
    std::shared_ptr<ZEL::IPostalService> const m_pPostalService;
    std::shared_ptr<ZEL::IDirectoryWatcherRegistry> const m_pDirectoryWatcherRegistry;
    boost::filesystem::path m_ApplicationSharedDirectory;
    boost::filesystem::path m_ApplicationUserDirectory;
    std::map<EPathType, std::shared_ptr<VPathType>> m_pPathTypeMap;
    std::shared_ptr<TNotifier> const m_pApplicationSharedDirectoryChangedCallback;
    std::shared_ptr<TNotifier> const m_pApplicationUserDirectoryChangedCallback;
};
} // namespace UtilsFileSystem
