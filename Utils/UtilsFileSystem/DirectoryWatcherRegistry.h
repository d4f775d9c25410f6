// UtilsFileSystem::VDirectoryWatcherRegistry: hands out shared directory watchers, one per directory path
// and one per named group, all reporting on the registry's postal service. Created through
// ZEL::MakeShared. Thread-safe; the last reference to a watcher may be dropped on any thread.
#pragma once

#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELShared.h"
#include "Utils/UtilsFileSystem/ZELDirectoryWatcherRegistry.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace UtilsFileSystem
{
namespace Detail
{
class VDirectoryWatcher;
} // namespace Detail

class VDirectoryWatcherRegistry : public ZEL::IDirectoryWatcherRegistry, public ZEL::VShared
{
public:
    explicit VDirectoryWatcherRegistry(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);

    void Shutdown() override;
    std::shared_ptr<ZEL::IDirectoryWatcher> WatchDirectory(boost::filesystem::path const& i_rPath) override;
    std::shared_ptr<ZEL::IDirectoryWatcher> UpdateWatchDirectoryGroup(
        std::string const& i_rGroup, std::vector<boost::filesystem::path> const& i_rPaths) override;
    std::shared_ptr<ZEL::IDirectoryWatcher> WatchDirectoryGroup(std::string const& i_rGroup) override;

private:
    // A watcher handed out, and which one it is: a newer watcher may take the key before the deleter of
    // an older one runs.
    struct VEntry
    {
        std::weak_ptr<Detail::VDirectoryWatcher> m_pWatcher;
        Detail::VDirectoryWatcher const* m_pIdentity = nullptr;
    };
    using TMap = std::unordered_map<std::string, VEntry>;
    class VDeleter;

    // The live watcher of the key, or a new one (registry mutex held).
    std::shared_ptr<Detail::VDirectoryWatcher> LockedWatcher(TMap& io_rMap, std::string const& i_rKey, bool i_bGroup);
    // Called by a watcher's deleter: removes the key's entry while it still names that watcher.
    void Forget(std::string const& i_rKey, bool i_bGroup, Detail::VDirectoryWatcher const* i_pIdentity);

    std::shared_ptr<ZEL::IAsioPostalService> const m_pPostalService;
    std::mutex m_Mutex;
    bool m_bShutDown = false;
    TMap m_PathMap;  // by the path's native text
    TMap m_GroupMap; // by group name
};
} // namespace UtilsFileSystem
