// UtilsFileSystem::VDirectoryMonitor: watches one directory through inotify and fires its path-changed list
// on the postal service it was given when a file in it is created, deleted, modified, closed after writing,
// moved in or out, or changes attributes, and when the directory itself is deleted or moved. All monitors
// of the process share one inotify descriptor, read by one thread of its own. A burst of changes read at
// once fires each monitor once, and monitors are fired in the order of their changes. Thread-safe.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <mutex>

namespace UtilsFileSystem
{
class VDirectoryMonitor
{
public:
    // The shared state of a monitor: its watch and its path-changed list.
    class VImpl : public ZEL::VShared
    {
    public:
        explicit VImpl(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);
        ~VImpl() override;

        // Watches the directory instead of any watched before: Ok, or the failure the system reported
        // (FileNotFound, InvalidType for a plain file, NotPermitted, ...).
        ZEL::IResult SetPath(boost::filesystem::path const& i_rPath);
        // Stops watching: Ok (also when nothing was watched).
        ZEL::IResult Shutdown();
        ZEL::IMultiCallbackPostal<void()>& PathChangedCallback() { return m_PathChangedCallback; }

        // Fires the path-changed list (on its postal service).
        void NotifyChanged() { m_PathChangedCallback(); }

    private:
        std::shared_ptr<ZEL::IAsioPostalService> const m_pPostalService;
        std::mutex m_Mutex;
        int m_WatchDescriptor = -1; // -1 while nothing is watched
        NotificationSystem::VMultiCallbackPostal<void()> m_PathChangedCallback;
    };

    explicit VDirectoryMonitor(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);
    VDirectoryMonitor(VDirectoryMonitor&& i_rOther) noexcept = default;
    // Shuts down the monitor held before.
    VDirectoryMonitor& operator=(VDirectoryMonitor&& i_rOther) noexcept;
    VDirectoryMonitor(VDirectoryMonitor const&) = delete;
    VDirectoryMonitor& operator=(VDirectoryMonitor const&) = delete;
    // Shuts down, then releases the implementation.
    ~VDirectoryMonitor();

    // See VImpl; a moved-from monitor answers NotAvailable.
    ZEL::IResult SetPath(boost::filesystem::path const& i_rPath);
    ZEL::IResult Shutdown();
    // The path-changed list; a moved-from monitor must not be asked.
    ZEL::IMultiCallbackPostal<void()>& PathChangedCallback() { return m_pImpl->PathChangedCallback(); }

private:
    std::shared_ptr<VImpl> m_pImpl;
};
} // namespace UtilsFileSystem
