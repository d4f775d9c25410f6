/*
 * Keeps one monitor per distinct directory and relays their notifications to one list of
 * subscribers. SetPaths moves the monitors still wanted into a new map, makes and subscribes the
 * missing ones, and drops the rest. One mutex guards the list, the map and the registrations; the
 * relay does not take it.
 */
#include "Utils/UtilsFileSystem/DirectoryWatcher.h"

#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <functional>
#include <utility>

namespace UtilsFileSystem::Detail
{
VDirectoryWatcher::VDirectoryWatcher(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
    : m_pPostalService(std::move(i_pPostalService))
{
}

ZEL::IResult VDirectoryWatcher::SetPaths(std::vector<boost::filesystem::path> const& i_rPaths)
{
    // Declared before the lock, hence destroyed after it.
    std::unordered_map<std::string, VDirectoryMonitor> Dropped; // shut down once the lock is released
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    if (m_pPostalService == nullptr)
    {
        return ZEL::Result::Finished;
    }
    // Order counts: the same directories rearranged are not the current list.
    if (i_rPaths == m_Directories)
    {
        return ZEL::Result::OkButNoEffect;
    }
    std::unordered_map<std::string, VDirectoryMonitor> Monitors;
    for (boost::filesystem::path const& rPath : i_rPaths)
    {
        std::string const& rKey = rPath.native();
        // A directory listed twice shares one monitor, while m_Directories keeps both entries.
        if (Monitors.count(rKey) != 0)
        {
            continue;
        }
        auto const Existing = m_Monitors.find(rKey);
        if (Existing != m_Monitors.end())
        {
            // Moving keeps the callback list at its address, so the registration stays valid.
            // SetPath is not called again.
            Monitors.emplace(rKey, std::move(Existing->second));
            m_Monitors.erase(Existing);
            continue;
        }
        VDirectoryMonitor& rMonitor = Monitors.emplace(rKey, VDirectoryMonitor(m_pPostalService)).first->second;
        // Bound weakly, so the registration does not keep the watcher alive.
        std::function<void()> const Relay =
            std::bind(&VDirectoryWatcher::OnDirectoryMonitorPathChanged, ZEL::WeakCallback(shared_from_this()));
        // Subscribed before watching starts, so no early change is missed.
        m_CallbackHelper.AddDirect(rMonitor.PathChangedCallback(), Relay);
        rMonitor.SetPath(rPath);
    }
    for (auto& [rKey, rMonitor] : m_Monitors)
    {
        // The list's address is the key, so this comes before its monitor goes.
        m_CallbackHelper.RemoveAllForSpecific(&rMonitor.PathChangedCallback());
    }
    Dropped.swap(m_Monitors);
    m_Monitors.swap(Monitors);
    m_Directories = i_rPaths;
    return ZEL::Result::Ok;
}

void VDirectoryWatcher::Shutdown()
{
    std::unordered_map<std::string, VDirectoryMonitor> Dropped;
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    // Unregisters while the monitors still exist.
    m_CallbackHelper.RemoveAll();
    m_Directories.clear();
    Dropped.swap(m_Monitors);
}

std::vector<boost::filesystem::path> VDirectoryWatcher::Directories() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_Directories;
}
} // namespace UtilsFileSystem::Detail
