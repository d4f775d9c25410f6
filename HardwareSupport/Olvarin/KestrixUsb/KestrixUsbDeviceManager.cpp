/*
 * Keeps the open connections in step with the bus by comparing listings: a scan opens sensors at
 * locations without a record and shuts down connections whose location has vanished. A start, a
 * hot-plug event, the poll timer or a lost connection leads to such a scan. A new connection asks
 * its sensor for device info, and the serial number in the reply ties it to a lasting device
 * object. The connection's shutdown callback undoes that tie and drops the record, which frees the
 * location for a later scan.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"

#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixUsb/DeviceConnectionUsb.h"
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <chrono>
#include <functional>

namespace KestrixUsb
{
namespace
{
// The filter of every scan: the sensor's USB ids.
constexpr TUInt16 s_SensorVendorId = 0x3156;
constexpr TUInt16 s_SensorProductId = 0x0001;

// What the user can do about a sensor that cannot be opened, after a space; empty when there is nothing to say.
char const* OpenFailureHint(int i_Error)
{
    switch (i_Error)
    {
    case LIBUSB_ERROR_ACCESS:
        return " The service's user may not use this USB device: install the udev rule " KESTRIX_UDEV_RULE_FILE
               " (README, \"Installing\"), then plug the sensor in again.";
    case LIBUSB_ERROR_BUSY:
        return " Another program has claimed the sensor: close it.";
    default:
        return "";
    }
}
} // namespace

VKestrixUsbDeviceManager::TPlugIn VKestrixUsbDeviceManager::PlugInOf(Detail::VLibUsbDevice const& i_rDevice)
{
    return {i_rDevice.m_Location, int(libusb_get_device_address(i_rDevice.m_pLibUsbDevice))};
}

VKestrixUsbDeviceManager::VKestrixUsbDeviceManager(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
    : m_pCoreServices(ZEL::MakeShared<Detail::VLibUsbCoreServices>(i_pPostalService)),
      m_PollTimer(i_pPostalService->Service()), m_DeviceAddedNotification(i_pPostalService)
{
}

VKestrixUsbDeviceManager::~VKestrixUsbDeviceManager() = default;

void VKestrixUsbDeviceManager::SecondStageConstructor()
{
    // The core services tried libusb once already, when they were made.
    m_pCoreServices->CallbackService()->Post(
        std::bind(&VKestrixUsbDeviceManager::CallbackThreadStart, ZEL::WeakCallback(this), false), nullptr);
}

void VKestrixUsbDeviceManager::Start()
{
    m_pCoreServices->CallbackService()->Post(
        std::bind(&VKestrixUsbDeviceManager::CallbackThreadStart, ZEL::WeakCallback(this), true), nullptr);
}

void VKestrixUsbDeviceManager::CallbackThreadStart(bool i_bTryLibUsbAgain)
{
    if (m_bShutDown)
        return;
    if (m_bStarted)
    {
        // What no hot-plug event brought (a sensor that arrived while descriptors ran short) is found now.
        if (i_bTryLibUsbAgain)
            CallbackThreadUpdateConnections(false);
        return;
    }
    // The posted first start goes on only if libusb is already up. When the retry fails too,
    // m_bStarted stays false, so a later Start() comes through here again.
    if (!m_pCoreServices->Started() && (!i_bTryLibUsbAgain || m_pCoreServices->Start() != 0))
        return;
    m_bStarted = true;
    std::shared_ptr<ZEL::IAsioPostalService> const& rpService = m_pCoreServices->CallbackService();
    bool const bHotPlug = m_pCoreServices->HotPluggingSupported();
    if (bHotPlug)
    {
        // Subscribed before the first scan: a sensor plugged in between the two would otherwise be
        // neither listed nor announced.
        m_pCoreServices->HotPlugCallback().AddPostal(std::bind(&VKestrixUsbDeviceManager::CallbackThreadOnHotPlug,
                                                               ZEL::WeakCallback(this), std::placeholders::_1,
                                                               std::placeholders::_2),
                                                     rpService);
    }
    // Without hot-plug the argument is true and each scan arms the next; with it, the timer serves
    // retries alone.
    CallbackThreadUpdateConnections(!bHotPlug);
}

void VKestrixUsbDeviceManager::PreDestructor()
{
    // Nothing else can reach the manager now. A connection left running would keep itself alive.
    for (auto& rEntry : m_ConnectionMap)
        rEntry.second.m_pConnection->Shutdown(ZEL::Result::Ok);
}

std::vector<std::shared_ptr<VKestrixUsbDevice>> VKestrixUsbDeviceManager::Devices() const
{
    std::vector<std::shared_ptr<VKestrixUsbDevice>> devices;
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    devices.reserve(m_DeviceMap.size());
    for (auto const& rEntry : m_DeviceMap)
        devices.push_back(rEntry.second);
    return devices;
}

void VKestrixUsbDeviceManager::Shutdown()
{
    // Holds a strong reference, unlike the posts in Start(), so the manager lives until its
    // shutdown has run.
    m_pCoreServices->CallbackService()->Post(
        [pSelf = Shared<VKestrixUsbDeviceManager>()]() { pSelf->CallbackThreadShutdown(); }, nullptr);
}

void VKestrixUsbDeviceManager::CallbackThreadOnHotPlug(std::shared_ptr<Detail::VLibUsbDevice> const&, bool)
{
    // Arrival and departure need no separate handling: the scan opens what is new and shuts down
    // what is gone.
    CallbackThreadUpdateConnections(false);
}

void VKestrixUsbDeviceManager::CallbackThreadUpdateConnections(bool i_bReschedule)
{
    if (m_bShutDown)
        return;
    // Marks what this listing has seen. If scan 8 lists location A but not B, A's record goes from
    // 7 to 8 while B's stays at 7, and the last loop shuts B down.
    TUInt64 const Generation = ++m_ScanGeneration;
    bool bRetry = false; // a failed listing or opening is tried again after the scan interval
    std::vector<std::shared_ptr<Detail::VLibUsbDevice>> devices;
    // A failed listing must not pass for an empty bus, which would shut down every connection.
    if (!m_pCoreServices->ListDevices(devices, s_SensorVendorId, s_SensorProductId))
    {
        bRetry = true; // and changes nothing
    }
    else
    {
        // A sensor no longer listed is told about again when it comes back and still cannot be opened; one plugged
        // in again between two listings has another address, and is told about as well.
        std::erase_if(m_ReportedOpenFailures, [&devices](auto const& i_rReported) {
            return std::none_of(devices.begin(), devices.end(), [&i_rReported](auto const& i_rpDevice) {
                return PlugInOf(*i_rpDevice) == std::get<0>(i_rReported);
            });
        });
        for (std::shared_ptr<Detail::VLibUsbDevice> const& rpDevice : devices)
        {
            // The lookup is by location alone. A sensor plugged in again before its old connection
            // has shut down also matches, and is opened by a scan after that record is gone.
            if (auto it = m_ConnectionMap.find(rpDevice->m_Location); it != m_ConnectionMap.end())
            {
                it->second.m_Generation = Generation;
                continue;
            }
            auto pConnection = ZEL::MakeShared<Detail::VDeviceConnectionUsb>(m_pCoreServices);
            // Bound weakly, since a connection holding a strong reference to itself in its own
            // callback would never be freed.
            pConnection->ShutdownCallback().Add(std::bind(&VKestrixUsbDeviceManager::CallbackThreadOnConnectionShutdown,
                                                          ZEL::WeakCallback(this),
                                                          std::weak_ptr<Detail::VDeviceConnectionUsb>(pConnection)));
            Detail::IOpenFailure failure;
            if (!pConnection->Start(rpDevice, &failure))
            {
                ReportOpenFailure(*rpDevice, failure);
                bRetry = true;
                continue;
            }
            std::erase_if(m_ReportedOpenFailures, [&rpDevice](auto const& i_rReported) {
                return std::get<0>(i_rReported).first == rpDevice->m_Location;
            });
            pConnection->SendCommand(KestrixCommon::MarshalDeviceInfoCommand(),
                                     std::bind(&VKestrixUsbDeviceManager::CallbackThreadOnDeviceInfo,
                                               ZEL::WeakCallback(this), pConnection, std::placeholders::_1));
            // The device stays null until the info reply names the serial number. The current
            // generation keeps the loop below from shutting the new connection down.
            m_ConnectionMap.emplace(rpDevice->m_Location, VConnectionRecord{pConnection, nullptr, Generation});
        }
        for (auto& rEntry : m_ConnectionMap)
        {
            if (rEntry.second.m_Generation != Generation)
                rEntry.second.m_pConnection->Shutdown(ZEL::Result::NotConnected);
        }
    }
    if (i_bReschedule || bRetry)
        ScheduleScan(i_bReschedule);
}

void VKestrixUsbDeviceManager::CallbackThreadOnDeviceInfo(
    std::shared_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection,
    std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand)
{
    ZEL::IKestrixDeviceInfo info;
    ZEL::IResult const Result =
        i_rpCommand ? KestrixCommon::MarshalDeviceInfoReply(*i_rpCommand, info) : ZEL::Result::Failed;
    // A null command counts as a failed reply. The shutdown leads to
    // CallbackThreadOnConnectionShutdown, which drops the record and schedules another attempt.
    if (!Result)
    {
        i_rpConnection->Shutdown(Result);
        return;
    }
    auto it = m_ConnectionMap.find(i_rpConnection->LibUsbDevice()->m_Location);
    // The pointer is compared as well, because a newer connection may hold this location by the
    // time the reply arrives.
    if (it == m_ConnectionMap.end() || it->second.m_pConnection != i_rpConnection)
    {
        i_rpConnection->Shutdown(ZEL::Result::NotConnected); // not to be left running without a record
        return;
    }
    bool bAdded = false;
    std::shared_ptr<VKestrixUsbDevice> pDevice;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        // Inserts a null entry for an unknown serial number, which is how a new sensor is told
        // from a returning one. A sensor moved to another port gets its old object back and causes
        // no notification.
        std::shared_ptr<VKestrixUsbDevice>& rpEntry = m_DeviceMap[info.m_BoardSerialNumber];
        if (!rpEntry)
        {
            rpEntry = ZEL::MakeShared<VKestrixUsbDevice>(m_pCoreServices->CallbackService());
            bAdded = true;
        }
        pDevice = rpEntry;
    }
    // Done outside the mutex, so Devices() is not held up, and before the notification, so that
    // subscribers find the device with its connection set.
    pDevice->SetConnection(i_rpConnection, std::move(info));
    it->second.m_pDevice = pDevice;
    if (bAdded)
        m_DeviceAddedNotification();
}

void VKestrixUsbDeviceManager::CallbackThreadOnConnectionShutdown(
    std::weak_ptr<Detail::VDeviceConnectionUsb> const& i_rpConnection)
{
    // The record owns its connection, so an expired pointer means there is no record left to
    // remove.
    std::shared_ptr<Detail::VDeviceConnectionUsb> const pConnection = i_rpConnection.lock();
    if (!pConnection)
        return;
    auto it = m_ConnectionMap.find(pConnection->LibUsbDevice()->m_Location);
    if (it == m_ConnectionMap.end() || it->second.m_pConnection != pConnection)
        return;
    // Null when the connection ended before its device info was accepted.
    if (it->second.m_pDevice)
        it->second.m_pDevice->ClearConnection(pConnection);
    m_ConnectionMap.erase(it);
    // A sensor still plugged in is opened again by a later scan; with hot-plug nothing else would start one.
    if (!m_bShutDown)
        ScheduleScan(!m_pCoreServices->HotPluggingSupported());
}

void VKestrixUsbDeviceManager::CallbackThreadShutdown()
{
    // Set before the connections are shut down, so that their callbacks schedule no new scan. It
    // also stops a timer handler that was already queued when cancel() was called.
    m_bShutDown = true;
    m_PollTimer.cancel();
    for (auto& rEntry : m_ConnectionMap)
        rEntry.second.m_pConnection->Shutdown(ZEL::Result::Ok);
}

void VKestrixUsbDeviceManager::ReportOpenFailure(Detail::VLibUsbDevice const& i_rDevice,
                                                 Detail::IOpenFailure const& i_rFailure)
{
    std::string const Step = i_rFailure.m_pStep != nullptr ? i_rFailure.m_pStep : "opening";
    TPlugIn const PlugIn = PlugInOf(i_rDevice);
    // The set refuses a tuple it already holds, which silences repeats. The same sensor failing
    // first with an access error and then as busy is logged twice, once for each.
    if (!m_ReportedOpenFailures.emplace(PlugIn, Step, i_rFailure.m_Error).second)
        return;
    LOG_FORMAT("KestrixUSB", Warn,
               "Cannot open the sensor on USB bus %1% address %2% (location %3%): %4% failed with %5%; trying again "
               "every %6% s.%7%",
               int(libusb_get_bus_number(i_rDevice.m_pLibUsbDevice)), PlugIn.second, PlugIn.first, Step,
               libusb_error_name(i_rFailure.m_Error), s_ScanIntervalSeconds, OpenFailureHint(i_rFailure.m_Error));
}

void VKestrixUsbDeviceManager::ScheduleScan(bool i_bReschedule)
{
    // Setting the expiry again would cancel the pending wait and push the scan back. Requests at 0
    // s and 1 s share the scan at 2 s, and the first one's i_bReschedule holds.
    if (m_bScanScheduled)
        return;
    m_bScanScheduled = true;
    m_PollTimer.expires_after(std::chrono::seconds(s_ScanIntervalSeconds));
    // The weak reference keeps a pending wait from prolonging the manager's life.
    m_PollTimer.async_wait([pWeakSelf = ZEL::Weak(this), i_bReschedule](boost::system::error_code const& i_rError) {
        std::shared_ptr<VKestrixUsbDeviceManager> const pSelf = pWeakSelf.lock();
        if (!pSelf)
            return;
        // Cleared before the scan, whose own call to ScheduleScan would otherwise return at once
        // and end the polling.
        pSelf->m_bScanScheduled = false;
        if (i_rError != boost::asio::error::operation_aborted)
            pSelf->CallbackThreadUpdateConnections(i_bReschedule);
    });
}
} // namespace KestrixUsb
