/*
 * Keeps, per path type, the directories where its files are looked for, and tells subscribers when
 * those directories or their contents change. Edits change a VPathType, whose UpdateCallback
 * builds one effective list, creates the directories and hands the list to a VPathTypeCallback,
 * which stores it for queries and watches it while someone subscribes. Directory watchers and list
 * changes post to one collapser, which leads to the subscribers. Two mutexes are nested, the
 * registry's first and then the callback's, so code that holds the callback's mutex must not call
 * back into the registry.
 */
#include "Utils/UtilsFileSystem/StandardPaths.h"

#include "Core/DebugServices/Assert.h"
#include "Core/NotificationSystem/DispatchCollapserDontDispatchIfAnotherQueued.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "Core/TypesInterface/ZELShared.h"
#include "Utils/UtilsFileSystem/DirectoryOperations.h"

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace UtilsFileSystem
{
namespace Detail
{
// The change notification of one path type: its subscribers, and the watchers of its directories while
// it has at least one. Notifications pass through a collapser: of a burst only the last runs.
class VPathTypeCallback : public ZEL::IMultiCallbackPostal<void()>, public ZEL::VShared
{
public:
    using TPaths = ZEL::IStandardPaths::TPaths;

    VPathTypeCallback(std::shared_ptr<ZEL::IDirectoryWatcherRegistry> i_pDirectoryWatcherRegistry,
                      std::shared_ptr<ZEL::IPostalService> const& i_rpPostalService)
        : m_pDirectoryWatcherRegistry(std::move(i_pDirectoryWatcherRegistry)),
          m_pCollapser(NotificationSystem::VDispatchCollapserDontDispatchIfAnotherQueued::Create(i_rpPostalService)),
          m_Callbacks(i_rpPostalService)
    {
    }
    // Subscriptions may still exist here, but their VReference can no longer lock its weak
    // pointer, so the count does not reach zero by itself and the watchers are dropped whatever it
    // says.
    ~VPathTypeCallback() override
    {
        std::vector<VWatch> Dropped;
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        LockedDropDirectoryWatchers(Dropped);
    }

    // Wrap runs before the function is registered, so the first subscription has its directories
    // watched by the time it is in the list. The same holds for AddPostal and AddDirect.
    void* Add(TFunction const& i_rFunction) override { return m_Callbacks.Add(Wrap(i_rFunction)); }
    unsigned Remove(void* i_pHandle) override { return m_Callbacks.Remove(i_pHandle); }
    unsigned Clear() override { return m_Callbacks.Clear(); }
    unsigned Count() const override { return m_Callbacks.Count(); }
    void* AddPostal(TFunction const& i_rFunction, std::shared_ptr<ZEL::IPostalService> i_pPostalService) override
    {
        return m_Callbacks.AddPostal(Wrap(i_rFunction), std::move(i_pPostalService));
    }
    void* AddDirect(TFunction const& i_rFunction) override { return m_Callbacks.AddDirect(Wrap(i_rFunction)); }

    TPaths Paths() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_Paths;
    }

    // New directories: watched instead of the old ones while there are subscribers, and notified.
    void SetPaths(TPaths const& i_rPaths)
    {
        std::vector<VWatch> Dropped; // released after the mutex
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The comparison includes order: {A, B} to {B, A} counts as a change. An equal list
        // returns here, so edits without effect on the directories neither restart watchers nor
        // notify.
        if (i_rPaths == m_Paths)
        {
            return;
        }
        // Must come before the watchers are added, since LockedAddDirectoryWatchers reads m_Paths.
        m_Paths = i_rPaths;
        if (m_ReferenceCount != 0)
        {
            LockedDropDirectoryWatchers(Dropped);
            LockedAddDirectoryWatchers();
        }
        if (m_pCollapser != nullptr)
        {
            m_pCollapser->Post(WeakInvoke(), "StandardPathsChanged");
        }
    }

    // Runs without m_Mutex, so a subscriber may call Paths() or remove its subscription, both of
    // which can take that mutex.
    void InvokeCallback() { m_Callbacks(); }

    // A subscription came or went (see VReference).
    void CallbackAdded()
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // Only the step from 0 to 1 starts watching and only the step from 1 to 0 stops it. With
        // two subscribers the count goes 0, 1, 2 and the second adds no watchers; removing one
        // gives 1 and the watchers stay.
        if (m_ReferenceCount++ == 0)
        {
            LockedAddDirectoryWatchers();
        }
    }
    void CallbackRemoved()
    {
        // Declared before the lock, so it is destroyed after it: the last release of a watcher,
        // and whatever its destructor does, happens with m_Mutex free.
        std::vector<VWatch> Dropped;
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (--m_ReferenceCount == 0)
        {
            LockedDropDirectoryWatchers(Dropped);
        }
    }

private:
    // Lives as long as one subscription's wrapper: counts it in the callback while that lives. A notification
    // running when the subscription is removed holds a copy of the wrapper until it ends.
    class VReference
    {
    public:
        explicit VReference(std::weak_ptr<VPathTypeCallback> i_pTarget) : m_pTarget(std::move(i_pTarget))
        {
            if (std::shared_ptr<VPathTypeCallback> const pTarget = m_pTarget.lock())
            {
                pTarget->CallbackAdded();
            }
        }
        // A copy would run CallbackRemoved twice for one CallbackAdded and stop the watchers under
        // a remaining subscriber.
        VReference(VReference const&) = delete;
        VReference& operator=(VReference const&) = delete;
        ~VReference()
        {
            // The lock fails once the callback is being destroyed. That matters because
            // m_Callbacks, with the wrappers in it, is destroyed after m_Mutex, which
            // CallbackRemoved would otherwise still lock.
            if (std::shared_ptr<VPathTypeCallback> const pTarget = m_pTarget.lock())
            {
                pTarget->CallbackRemoved();
            }
        }

    private:
        std::weak_ptr<VPathTypeCallback> m_pTarget;
    };

    // A watcher and this callback's registration on it.
    struct VWatch
    {
        std::shared_ptr<ZEL::IDirectoryWatcher> m_pWatcher;
        void* m_pHandle;
    };

    TFunction Wrap(TFunction const& i_rFunction)
    {
        // Held through a shared pointer because std::function copies its target: copies of the
        // wrapper share one VReference, so a subscription counts once however often it is copied,
        // until the last copy goes.
        auto const pReference = std::make_shared<VReference>(ZEL::Weak(this));
        return [i_rFunction, pReference]() { i_rFunction(); };
    }

    std::function<void()> WeakInvoke() { return std::bind(&VPathTypeCallback::InvokeCallback, ZEL::WeakCallback(this)); }

    void LockedAddDirectoryWatchers()
    {
        // Callers drop the old watchers first; adding to a list still in use would register twice
        // for the same directories.
        ASSERT_WARN(m_pDirectoryWatchers.empty());
        for (fs::path const& rPath : m_Paths)
        {
            std::shared_ptr<ZEL::IDirectoryWatcher> pWatcher =
                m_pDirectoryWatcherRegistry != nullptr ? m_pDirectoryWatcherRegistry->WatchDirectory(rPath) : nullptr;
            // A directory without a watcher, or a missing registry, is skipped: it stays in
            // m_Paths and is still listed, but changes inside it are not reported.
            if (pWatcher != nullptr)
            {
                void* const pHandle = pWatcher->ChangedCallback().AddPostal(WeakInvoke(), m_pCollapser);
                m_pDirectoryWatchers.push_back(VWatch{std::move(pWatcher), pHandle});
            }
        }
    }

    void LockedDropDirectoryWatchers(std::vector<VWatch>& o_rDropped)
    {
        for (VWatch& rWatch : m_pDirectoryWatchers)
        {
            // The registration is removed while the watcher is still held here, as others may
            // share the watcher and keep it alive after this callback lets go of it.
            rWatch.m_pWatcher->ChangedCallback().Remove(rWatch.m_pHandle);
        }
        o_rDropped.swap(m_pDirectoryWatchers);
        m_pDirectoryWatchers.clear();
    }

    std::shared_ptr<ZEL::IDirectoryWatcherRegistry> const m_pDirectoryWatcherRegistry;
    std::shared_ptr<ZEL::IPostalService> const m_pCollapser;
    NotificationSystem::VMultiCallbackPostal<void()> m_Callbacks;
    unsigned m_ReferenceCount = 0;
    std::vector<VWatch> m_pDirectoryWatchers;
    TPaths m_Paths;
    // Guards m_ReferenceCount, m_pDirectoryWatchers and m_Paths; methods prefixed Locked expect it
    // to be held.
    mutable std::mutex m_Mutex;
};
} // namespace Detail

struct VStandardPaths::VPathType
{
    TPaths m_FileExtensions;
    TPaths m_ApplicationPaths;
    TPaths m_UserPaths;
    // Used only while m_UserPaths is empty. Having no value differs from an empty path:
    // LockedSetUserPathsToDefault then gives InvalidValue.
    std::optional<fs::path> m_DefaultUserPath;
    std::shared_ptr<Detail::VPathTypeCallback> m_pCallback;

    // The current directories (created when missing) go to the callback.
    void UpdateCallback()
    {
        // User directories come first, so FirstPath prefers them. With default D and application
        // paths A and B the list is D, A, B; once a user path U is added it is U, A, B, and D is
        // no longer part of it.
        TPaths Paths = m_UserPaths;
        if (Paths.empty() && m_DefaultUserPath)
        {
            Paths.push_back(*m_DefaultUserPath);
        }
        Paths.insert(Paths.end(), m_ApplicationPaths.begin(), m_ApplicationPaths.end());
        for (fs::path const& rPath : Paths)
        {
            // Done before SetPaths, which may start watching these directories at once.
            EnsureDirectoryExists(rPath);
        }
        m_pCallback->SetPaths(Paths);
    }
};

// Applies the edits once, when the editor ends, so a chain of setters gives one directory update
// rather than one per call. The setters and this update touch fields that other methods read under
// the registry's mutex, so the editor must end while that is held.
VStandardPaths::VPathTypeEditor::~VPathTypeEditor()
{
    if (m_pType != nullptr)
    {
        m_pType->UpdateCallback();
    }
}

VStandardPaths::VPathTypeEditor& VStandardPaths::VPathTypeEditor::SetFileExtensions(TPaths const& i_rExtensions)
{
    m_pType->m_FileExtensions = i_rExtensions;
    return *this;
}

VStandardPaths::VPathTypeEditor& VStandardPaths::VPathTypeEditor::AddApplicationPath(fs::path const& i_rPath)
{
    m_pType->m_ApplicationPaths.push_back(i_rPath);
    return *this;
}

VStandardPaths::VPathTypeEditor& VStandardPaths::VPathTypeEditor::SetDefaultUserPath(fs::path const& i_rPath)
{
    m_pType->m_DefaultUserPath = i_rPath;
    return *this;
}

VStandardPaths::VPathTypeEditor& VStandardPaths::VPathTypeEditor::AddUserPath(fs::path const& i_rPath)
{
    m_pType->m_UserPaths.push_back(i_rPath);
    return *this;
}

// The directory is normalised by text alone, without asking the file system: "a/./b/../c" becomes
// "a/c". The shared directory's notifier reads m_pPostalService after the parameter was moved into
// it, so that member must stay declared before the notifier.
VStandardPaths::VStandardPaths(fs::path const& i_rApplicationDirectory,
                               std::shared_ptr<ZEL::IDirectoryWatcherRegistry> i_pDirectoryWatcherRegistry,
                               std::shared_ptr<ZEL::IPostalService> i_pPostalService)
    : m_ApplicationDirectory(i_rApplicationDirectory.lexically_normal().make_preferred()),
      m_pPostalService(std::move(i_pPostalService)),
      m_pDirectoryWatcherRegistry(std::move(i_pDirectoryWatcherRegistry)),
      m_pApplicationSharedDirectoryChangedCallback(std::make_shared<TNotifier>(m_pPostalService)),
      m_pApplicationUserDirectoryChangedCallback(std::make_shared<TNotifier>(nullptr))
{
}

VStandardPaths::~VStandardPaths() = default;

// Expects m_Mutex to be held. An unregistered type raises a warning and gives null, which callers
// turn into an empty result or NotFound.
std::shared_ptr<VStandardPaths::VPathType> VStandardPaths::LockedFind(EPathType i_Type) const
{
    auto const It = m_pPathTypeMap.find(i_Type);
    ASSERT_WARN(It != m_pPathTypeMap.end());
    return It != m_pPathTypeMap.end() ? It->second : nullptr;
}

VStandardPaths::TPaths VStandardPaths::FileExtensions(EPathType i_Type) const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    return pType != nullptr ? pType->m_FileExtensions : TPaths();
}

VStandardPaths::TPaths VStandardPaths::Paths(EPathType i_Type) const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    return pType != nullptr ? pType->m_pCallback->Paths() : TPaths();
}

fs::path VStandardPaths::FirstPath(EPathType i_Type) const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    if (pType == nullptr)
    {
        return {};
    }
    TPaths const Paths = pType->m_pCallback->Paths();
    ASSERT_WARN(!Paths.empty());
    return !Paths.empty() ? Paths.front() : fs::path();
}

VStandardPaths::TPaths VStandardPaths::ApplicationPaths(EPathType i_Type) const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    return pType != nullptr ? pType->m_ApplicationPaths : TPaths();
}

bool VStandardPaths::IsApplicationPath(EPathType i_Type, fs::path const& i_rPath) const
{
    TPaths const Candidates = ApplicationPaths(i_Type); // the file system is asked without the lock
    boost::system::error_code ErrorCode;
    fs::file_status const Status = fs::status(i_rPath, ErrorCode);
    // A file is judged by the directory it stands in, a directory by itself. A path that does not
    // exist, or a bare file name with no parent part, gives an empty directory and so false.
    fs::path const Directory = fs::is_regular_file(Status) ? i_rPath.parent_path()
                               : fs::is_directory(Status)  ? i_rPath
                                                           : fs::path();
    if (Directory.empty())
    {
        return false;
    }
    for (fs::path const& rCandidate : Candidates)
    {
        // Compares the directories on disk rather than their spelling, so a symbolic link to an
        // application path matches, but a subdirectory of one does not. A candidate that can't be
        // examined is passed over and the next is tried.
        if (fs::equivalent(rCandidate, Directory, ErrorCode) && !ErrorCode)
        {
            return true;
        }
    }
    return false;
}

VStandardPaths::TPaths VStandardPaths::ListFiles(EPathType i_Type) const
{
    TPaths Directories;
    TPaths Extensions;
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
        if (pType == nullptr)
        {
            return {};
        }
        Directories = pType->m_pCallback->Paths();
        Extensions = pType->m_FileExtensions;
    }
    // The disk is searched on copies, after the lock is released, so slow storage does not block
    // other callers. The qualification is needed because this member hides the free function of
    // the same name.
    return UtilsFileSystem::ListFiles(Directories, Extensions);
}

ZEL::IMultiCallbackPostal<void()>& VStandardPaths::FilesChangedCallback(EPathType i_Type)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    if (pType == nullptr)
    {
        // Unknown types share this one object, so the caller gets a valid reference to subscribe
        // to without a check.
        static NotificationSystem::VMultiCallbackPostal<void()> s_NeverFired(nullptr);
        return s_NeverFired;
    }
    return *pType->m_pCallback; // the type lives as long as the registry
}

fs::path VStandardPaths::ApplicationSharedDirectory() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_ApplicationSharedDirectory;
}

fs::path VStandardPaths::ApplicationUserDirectory() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_ApplicationUserDirectory;
}

ZEL::IResult VStandardPaths::SetUserPaths(EPathType i_Type, TPaths const& i_rPaths)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return LockedSetUserPaths(i_Type, i_rPaths);
}

ZEL::IResult VStandardPaths::SetUserPathsToDefault(EPathType i_Type)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return LockedSetUserPathsToDefault(i_Type);
}

VStandardPaths::VPathTypeEditor VStandardPaths::LockedInitialisePathType(EPathType i_Type)
{
    std::shared_ptr<VPathType>& rpType = m_pPathTypeMap[i_Type];
    // An existing type is kept, because references to its callback may have been handed out by
    // FilesChangedCallback. Initialising it again therefore adds to its application and user paths
    // instead of starting afresh.
    if (rpType == nullptr)
    {
        rpType = std::make_shared<VPathType>();
        rpType->m_pCallback = ZEL::MakeShared<Detail::VPathTypeCallback>(m_pDirectoryWatcherRegistry, m_pPostalService);
    }
    return VPathTypeEditor(rpType);
}

// Shared path of the setters below: find the type, change it, then rebuild its effective list.
// Since SetPaths ignores an equal list, a new default set while user paths exist notifies nobody.
template <class TChange>
ZEL::IResult VStandardPaths::LockedChange(EPathType i_Type, TChange i_Change)
{
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    if (pType == nullptr)
    {
        return ZEL::Result::NotFound;
    }
    i_Change(*pType);
    pType->UpdateCallback();
    return ZEL::Result::Ok;
}

ZEL::IResult VStandardPaths::LockedSetApplicationPaths(EPathType i_Type, TPaths const& i_rPaths)
{
    return LockedChange(i_Type, [&i_rPaths](VPathType& io_rType) { io_rType.m_ApplicationPaths = i_rPaths; });
}

ZEL::IResult VStandardPaths::LockedAddApplicationPath(EPathType i_Type, fs::path const& i_rPath)
{
    return LockedChange(i_Type, [&i_rPath](VPathType& io_rType) { io_rType.m_ApplicationPaths.push_back(i_rPath); });
}

ZEL::IResult VStandardPaths::LockedSetDefaultUserPath(EPathType i_Type, fs::path const& i_rPath)
{
    return LockedChange(i_Type, [&i_rPath](VPathType& io_rType) { io_rType.m_DefaultUserPath = i_rPath; });
}

ZEL::IResult VStandardPaths::LockedSetUserPaths(EPathType i_Type, TPaths const& i_rPaths)
{
    return LockedChange(i_Type, [&i_rPaths](VPathType& io_rType) { io_rType.m_UserPaths = i_rPaths; });
}

ZEL::IResult VStandardPaths::LockedSetUserPathsToDefault(EPathType i_Type)
{
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    if (pType == nullptr)
    {
        return ZEL::Result::NotFound;
    }
    if (!pType->m_DefaultUserPath)
    {
        return ZEL::Result::InvalidValue;
    }
    // The default is copied, which fixes it: with default D1 this stores {D1}, and a later default
    // D2 leaves D1 in use. Setting an empty list of user paths instead would follow the default to
    // D2.
    pType->m_UserPaths = {*pType->m_DefaultUserPath};
    pType->UpdateCallback();
    return ZEL::Result::Ok;
}

// Returns a reference into the stored type, or to a static empty path when there is no type or
// default. A later change of the default alters what it refers to, so use or copy it while the
// mutex is held.
fs::path const& VStandardPaths::LockedDefaultUserPath(EPathType i_Type) const
{
    static fs::path const s_Empty;
    std::shared_ptr<VPathType> const pType = LockedFind(i_Type);
    return pType != nullptr && pType->m_DefaultUserPath ? *pType->m_DefaultUserPath : s_Empty;
}

ZEL::IResult VStandardPaths::LockedSetApplicationSharedDirectory(fs::path const& i_rPath)
{
    if (i_rPath == m_ApplicationSharedDirectory)
    {
        return ZEL::Result::OkButNoEffect;
    }
    m_ApplicationSharedDirectory = i_rPath;
    // Posted rather than called, because the mutex is held here and a subscriber that reads the
    // directory back would lock it again.
    PostNotification(m_pApplicationSharedDirectoryChangedCallback);
    return ZEL::Result::Ok;
}

ZEL::IResult VStandardPaths::LockedSetApplicationUserDirectory(fs::path const& i_rPath)
{
    if (i_rPath == m_ApplicationUserDirectory)
    {
        return ZEL::Result::OkButNoEffect;
    }
    m_ApplicationUserDirectory = i_rPath;
    PostNotification(m_pApplicationUserDirectoryChangedCallback);
    return ZEL::Result::Ok;
}

void VStandardPaths::PostNotification(std::shared_ptr<TNotifier> const& i_rpNotifier)
{
    if (m_pPostalService != nullptr)
    {
        // The posted function shares ownership of the notifier, so it stays valid even if this
        // object is destroyed before the post runs. Without a postal service no notification is
        // sent.
        m_pPostalService->Post([pNotifier = i_rpNotifier]() { (*pNotifier)(); }, "StandardPathsDirectoryChanged");
    }
}
} // namespace UtilsFileSystem
