// UtilsFileSystem::Detail::VDirectoryWatcher: the shared watcher of a list of directories, one monitor per
// directory, relaying any monitor's notification to its own subscribers on the monitor's postal service.
// Made by VDirectoryWatcherRegistry. Thread-safe.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/NotificationSystem/ZELCallbackHelper.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Utils/UtilsFileSystem/DirectoryMonitor.h"
#include "Utils/UtilsFileSystem/ZELDirectoryWatcher.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace UtilsFileSystem::Detail
{
class VDirectoryWatcher : public ZEL::IDirectoryWatcher, public std::enable_shared_from_this<VDirectoryWatcher>
{
public:
    explicit VDirectoryWatcher(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);

    // Watches these directories, in this order, keeping the monitors of those watched already: Ok;
    // OkButNoEffect for the current list; Finished without a postal service. The watcher must be owned by
    // a shared pointer. A directory that cannot be watched is kept in the list, unwatched.
    ZEL::IResult SetPaths(std::vector<boost::filesystem::path> const& i_rPaths);
    // Stops watching: every monitor and registration is dropped and the list emptied; subscribers stay.
    void Shutdown();

    std::vector<boost::filesystem::path> Directories() const override;
    ZEL::IMultiCallbackPostal<void()>& ChangedCallback() const override { return m_ChangedCallback; }

    // A monitor's notification: calls every subscriber.
    void OnDirectoryMonitorPathChanged() { m_ChangedCallback(); }

private:
    std::shared_ptr<ZEL::IAsioPostalService> const m_pPostalService;
    mutable std::mutex m_Mutex;
    std::vector<boost::filesystem::path> m_Directories;
    std::unordered_map<std::string, VDirectoryMonitor> m_Monitors; // by native path text
    ZEL::ICallbackHelper m_CallbackHelper; // the registrations on the monitors
    mutable NotificationSystem::VMultiCallbackPostal<void()> m_ChangedCallback{nullptr};
};
} // namespace UtilsFileSystem::Detail
