// KestrixUsb::VKestrixUsbDeviceManager: finds the sensors on USB (hot-plug, or a scan every 2 seconds without it),
// keeps one connection per USB location with a sensor and exactly one device object per sensor for the whole run.
// All its work runs on the postal service it is given; Devices() and Shutdown() may be called from any thread.
// Shutdown() must run before the last reference is released. Download management derives from this class.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/container/flat_map.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace KestrixUsb
{
namespace Detail
{
class VDeviceConnectionUsb;
class VLibUsbCoreServices;
class VLibUsbDevice;
struct IOpenFailure;
} // namespace Detail

class VKestrixUsbDeviceManager : public ZEL::VShared
{
public:
    // Scans follow each other this long apart without hot-plug; with hot-plug a failed listing, a sensor that
    // could not be opened and a connection that has shut down are retried after it.
    static constexpr int s_ScanIntervalSeconds = 2;

    // Starts the USB core services on the postal service, on which the manager then does all its work.
    explicit VKestrixUsbDeviceManager(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);
    VKestrixUsbDeviceManager(VKestrixUsbDeviceManager const&) = delete;
    VKestrixUsbDeviceManager& operator=(VKestrixUsbDeviceManager const&) = delete;
    ~VKestrixUsbDeviceManager() override;

    // Posts the start (see Start) of a USB side whose libusb has started.
    void SecondStageConstructor() override;
    // Shuts down any connection still open (a manager released without Shutdown).
    void PreDestructor() override;

    // Every device object made so far, connected or not, in ascending board serial number order.
    std::vector<std::shared_ptr<VKestrixUsbDevice>> Devices() const;

    // Notified, without arguments, on the postal service after a device object has been made for a newly seen
    // sensor and given its first connection; subscribers find it in Devices().
    ZEL::IMultiCallbackPostal<void()>& DeviceAddedCallback() const { return m_DeviceAddedNotification; }

    // Posts the start of the USB side unless the manager has shut down: libusb is started (a failure is logged and
    // leaves the manager idle until the next call), then hot-plug subscribed (where supported) and the first scan
    // made. Once started, it posts a scan of the bus, which opens any sensor not open yet. Any thread.
    void Start();

    // Posts the shutdown: scanning stops for good and every connection is shut down with Ok; the device objects
    // stay and report their connections lost.
    void Shutdown();

protected:
    // The postal service's thread only.
    // Subscribes to hot-plug and makes the first scan once libusb has started; with i_bTryLibUsbAgain a libusb that
    // could not start is tried again first.
    void CallbackThreadStart(bool i_bTryLibUsbAgain);
    void CallbackThreadUpdateConnections(bool i_bReschedule);
    void CallbackThreadOnHotPlug(std::shared_ptr<Detail::VLibUsbDevice> const& i_rpDevice, bool i_bArrived);
    void CallbackThreadOnDeviceInfo(std::shared_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
                                    std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand);
    void CallbackThreadOnConnectionShutdown(std::weak_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection);
    void CallbackThreadShutdown();

private:
    struct VConnectionRecord
    {
        std::shared_ptr<Detail::VDeviceConnectionUsb> m_pConnection;
        std::shared_ptr<VKestrixUsbDevice> m_pDevice;
        TUInt64 m_Generation;
    };

    // A scan 2 seconds from now (once), on the poll timer; reschedule says whether it arms the next one.
    void ScheduleScan(bool i_bReschedule);
    // One plug-in of a device: its location and its bus address, which the bus gives anew at each plug-in.
    using TPlugIn = std::pair<std::string, int>;
    static TPlugIn PlugInOf(Detail::VLibUsbDevice const& i_rDevice);
    // Logs at Warn why a sensor could not be opened, once per plug-in, failed step and error: its retries are
    // silent until it opens or leaves the bus.
    void ReportOpenFailure(Detail::VLibUsbDevice const& i_rDevice, Detail::IOpenFailure const& i_rFailure);

    mutable boost::mutex m_Mutex; // guards m_DeviceMap only
    std::shared_ptr<Detail::VLibUsbCoreServices> const m_pCoreServices;
    boost::asio::steady_timer m_PollTimer;
    static_assert(decltype(m_PollTimer)::clock_type::is_steady,
                  "A step of the wall clock must not stop or hurry the scans.");
    bool m_bStarted = false;
    bool m_bShutDown = false;
    boost::container::flat_map<std::string, VConnectionRecord> m_ConnectionMap;
    boost::container::flat_map<TInt32, std::shared_ptr<VKestrixUsbDevice>> m_DeviceMap;
    mutable NotificationSystem::VMultiCallbackPostal<void()> m_DeviceAddedNotification;
    TUInt64 m_ScanGeneration = 0;
    bool m_bScanScheduled = false;
    std::set<std::tuple<TPlugIn, std::string, int>> m_ReportedOpenFailures; // (plug-in, step, libusb error)
};
} // namespace KestrixUsb
