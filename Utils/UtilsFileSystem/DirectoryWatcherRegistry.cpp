/*
 * Keeps at most one current watcher per directory path and per group name and shares it between
 * callers. The maps hold only weak references, so the callers own the watchers, and a watcher goes
 * away with its last outside reference. Its deleter then comes back through Forget to drop the map
 * entry. One non-recursive mutex guards both maps and the shutdown flag, so the last reference to
 * a watcher must not be released while that mutex is held. Once Shutdown has run, requests return
 * null.
 */
#include "Utils/UtilsFileSystem/DirectoryWatcherRegistry.h"

#include "Utils/UtilsFileSystem/DirectoryWatcher.h"

#include <utility>

namespace UtilsFileSystem
{
// Forgets the watcher in its registry (when that still lives), then destroys it.
class VDirectoryWatcherRegistry::VDeleter
{
public:
    // The registry is held weakly, so a watcher neither keeps it alive nor breaks when it outlives
    // it.
    VDeleter(std::weak_ptr<VDirectoryWatcherRegistry> i_pRegistry, std::string i_Key, bool i_bGroup)
        : m_pRegistry(std::move(i_pRegistry)), m_Key(std::move(i_Key)), m_bGroup(i_bGroup)
    {
    }
    void operator()(Detail::VDirectoryWatcher* i_pWatcher) const
    {
        if (std::shared_ptr<VDirectoryWatcherRegistry> const pRegistry = m_pRegistry.lock())
        {
            // Runs before the delete: while the old object still exists no new watcher can have
            // its address, so the identity test in Forget cannot mistake one for the other.
            pRegistry->Forget(m_Key, m_bGroup, i_pWatcher);
        }
        delete i_pWatcher;
    }

private:
    std::weak_ptr<VDirectoryWatcherRegistry> m_pRegistry;
    std::string m_Key;
    bool m_bGroup;
};

VDirectoryWatcherRegistry::VDirectoryWatcherRegistry(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
    : m_pPostalService(std::move(i_pPostalService))
{
}

void VDirectoryWatcherRegistry::Shutdown()
{
    // Declared before the lock and so destroyed after it. If one of these turns out to be the last
    // reference, its deleter calls Forget, which takes the same mutex and would otherwise
    // deadlock.
    std::vector<std::shared_ptr<Detail::VDirectoryWatcher>> Watchers; // let go after the mutex
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    m_bShutDown = true;
    for (TMap const* pMap : {&m_PathMap, &m_GroupMap})
    {
        for (auto const& [rKey, rEntry] : *pMap)
        {
            if (std::shared_ptr<Detail::VDirectoryWatcher> pWatcher = rEntry.m_pWatcher.lock())
            {
                pWatcher->Shutdown();
                Watchers.push_back(std::move(pWatcher));
            }
        }
    }
}

std::shared_ptr<ZEL::IDirectoryWatcher> VDirectoryWatcherRegistry::WatchDirectory(boost::filesystem::path const& i_rPath)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    if (m_bShutDown)
    {
        return nullptr;
    }
    // The text is used as given, without normalising: "/a/b" and "/a/./b" get separate watchers.
    auto const Found = m_PathMap.find(i_rPath.native());
    if (Found != m_PathMap.end())
    {
        // The lock fails as soon as the last reference is gone, even if the deleter has not yet
        // removed the entry; a new watcher then takes over the key.
        if (std::shared_ptr<Detail::VDirectoryWatcher> pWatcher = Found->second.m_pWatcher.lock())
        {
            return pWatcher;
        }
    }
    std::shared_ptr<Detail::VDirectoryWatcher> pWatcher = LockedWatcher(m_PathMap, i_rPath.native(), false);
    // Done under the mutex, so no other caller can get the new watcher before its path is set.
    pWatcher->SetPaths({i_rPath});
    return pWatcher;
}

std::shared_ptr<ZEL::IDirectoryWatcher> VDirectoryWatcherRegistry::WatchDirectoryGroup(std::string const& i_rGroup)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    if (m_bShutDown)
    {
        return nullptr;
    }
    auto const Found = m_GroupMap.find(i_rGroup);
    if (Found != m_GroupMap.end())
    {
        if (std::shared_ptr<Detail::VDirectoryWatcher> pWatcher = Found->second.m_pWatcher.lock())
        {
            return pWatcher;
        }
    }
    // A new group watcher is given no paths here; UpdateWatchDirectoryGroup supplies them, before
    // or after others start to share it.
    return LockedWatcher(m_GroupMap, i_rGroup, true);
}

std::shared_ptr<ZEL::IDirectoryWatcher> VDirectoryWatcherRegistry::UpdateWatchDirectoryGroup(
    std::string const& i_rGroup, std::vector<boost::filesystem::path> const& i_rPaths)
{
    std::vector<boost::filesystem::path> Paths;
    Paths.reserve(i_rPaths.size());
    for (boost::filesystem::path const& rPath : i_rPaths)
    {
        // Purely textual, without touching the disk: "a/./b/../c" becomes "a/c".
        Paths.push_back(rPath.lexically_normal().make_preferred());
    }
    std::shared_ptr<ZEL::IDirectoryWatcher> pWatcher = WatchDirectoryGroup(i_rGroup);
    if (pWatcher != nullptr)
    {
        // The cast holds because LockedWatcher creates every watcher in the maps with this type.
        // The registry mutex is already released at this point.
        static_cast<Detail::VDirectoryWatcher&>(*pWatcher).SetPaths(Paths);
    }
    return pWatcher;
}

std::shared_ptr<Detail::VDirectoryWatcher> VDirectoryWatcherRegistry::LockedWatcher(TMap& io_rMap,
                                                                                   std::string const& i_rKey,
                                                                                   bool i_bGroup)
{
    // Creates without looking: the callers have already checked, under the mutex, that the key has
    // no live watcher.
    std::shared_ptr<Detail::VDirectoryWatcher> pWatcher(new Detail::VDirectoryWatcher(m_pPostalService),
                                                        VDeleter(Shared<VDirectoryWatcherRegistry>(), i_rKey, i_bGroup));
    // Overwrites an expired entry if there is one; its pending deleter then finds another identity
    // and leaves this entry alone.
    io_rMap[i_rKey] = VEntry{pWatcher, pWatcher.get()};
    return pWatcher;
}

void VDirectoryWatcherRegistry::Forget(std::string const& i_rKey, bool i_bGroup,
                                       Detail::VDirectoryWatcher const* i_pIdentity)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    TMap& rMap = i_bGroup ? m_GroupMap : m_PathMap;
    auto const Found = rMap.find(i_rKey);
    if (Found != rMap.end() && Found->second.m_pIdentity == i_pIdentity)
    {
        rMap.erase(Found);
    }
}
} // namespace UtilsFileSystem
