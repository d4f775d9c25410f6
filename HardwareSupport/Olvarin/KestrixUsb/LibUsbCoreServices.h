// KestrixUsb::Detail::VLibUsbCoreServices: the single owner of the service's libusb context. Reports USB devices
// arriving and leaving, lists and opens devices, and runs libusb's event loop on a thread of its own while it has
// users. Thread-safe; see docs/sensor-link.md for the threads and locks of the sensor link.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbDevice.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <libusb.h>

#include <memory>
#include <optional>
#include <vector>

namespace KestrixUsb::Detail
{
// Why a device could not be opened: the step that failed ("libusb_open", "libusb_claim_interface", or the start of
// the event thread) and libusb's error code.
struct IOpenFailure
{
    char const* m_pStep = nullptr;
    int m_Error = 0;
};

class VLibUsbCoreServices : public ZEL::VShared
{
public:
    // (device record, true) when a USB device of any vendor arrived, (device record, false) when one left.
    using THotPlugSignature = void(std::shared_ptr<VLibUsbDevice> const&, bool);

    // The name of the event thread, as the system shows it.
    static constexpr char const* s_EventThreadName = "KestrixUsbEvent";

    // Starts libusb (see Start). Asynchronous results of the sensor link are delivered on the callback service.
    explicit VLibUsbCoreServices(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService);
    VLibUsbCoreServices(VLibUsbCoreServices const&) = delete;
    VLibUsbCoreServices& operator=(VLibUsbCoreServices const&) = delete;
    // Stops the event loop (without waiting for libusb's own idle wait), joins its thread and ends libusb. On the
    // event thread itself (a last release inside a libusb callback) the thread is left to leave its loop once that
    // callback has returned, and libusb ends after it.
    ~VLibUsbCoreServices() override;

    // Starts libusb unless it has started already and, where hot-plug is supported, registers for it and keeps the
    // event loop running until destruction. Returns 0, or libusb's error code (logged at Error) when libusb could
    // not start (out of descriptors, for one): nothing is then listed or reported until a later call succeeds.
    // The constructor, then the callback service's thread only.
    int Start();
    bool Started() const { return m_pLoop->m_pContext != nullptr; }

    std::shared_ptr<ZEL::IAsioPostalService> const& CallbackService() const { return m_pCallbackService; }
    bool HotPluggingSupported() const { return m_bHotPluggingSupported; }

    // The hot-plug notification; by default each subscriber is called on the callback service.
    ZEL::IMultiCallbackPostal<THotPlugSignature>& HotPlugCallback() const { return m_HotPlugCallback; }

    // Replaces o_rDevices with a new record for each present device whose descriptor can be read and whose ids
    // equal the given ones (an absent id matches all), in libusb's list order. Ok, or NetworkFailure when
    // libusb cannot list the devices (o_rDevices is then empty).
    ZEL::IResult ListDevices(std::vector<std::shared_ptr<VLibUsbDevice>>& o_rDevices,
                             std::optional<TUInt16> i_VendorId = std::nullopt,
                             std::optional<TUInt16> i_ProductId = std::nullopt) const;

    // Opens the device and claims interface 0; on success counts a user of the event loop and returns 0 with
    // the handle in o_rpHandle, otherwise returns libusb's error code, or LIBUSB_ERROR_NO_MEM when the event
    // thread cannot be started (nothing stays open or counted), and names the failed step in o_pFailure.
    int OpenDevice(std::shared_ptr<VLibUsbDevice> const& i_rpDevice, libusb_device_handle*& o_rpHandle,
                   IOpenFailure* o_pFailure = nullptr);

    // Undoes OpenDevice: counts the user down, releases interface 0 and closes the handle.
    void CloseDevice(libusb_device_handle* i_pHandle);

    // Count a user of the event loop up and down: the loop thread runs while the count is above 0. AddUser returns
    // false, and counts nothing, when the thread that the first user needs cannot be started.
    bool AddUser();
    void RemoveUser();

private:
    enum ELoopState
    {
        ENotRunning = 0,
        ERunning = 1,
        EStopRequested = 2,
    };

    // What the event loop works on, shared by the services and their event thread, so that the thread can finish
    // its loop whichever of the two ends first.
    struct ILoop
    {
        boost::mutex m_Mutex; // guards the loop state, and the services' user count and thread
        ELoopState m_State = ENotRunning;
        // Ended by libusb_exit when the last of the services, their thread and the device records lets go of
        // it; empty when libusb could not start.
        std::shared_ptr<libusb_context> m_pContext;
    };

    static int LIBUSB_CALL OnHotPlug(libusb_context* i_pContext, libusb_device* i_pDevice, libusb_hotplug_event i_Event,
                                     void* i_pUserData);
    static void EventLoop(std::shared_ptr<ILoop> i_pLoop, std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService);
    libusb_context* Context() const { return m_pLoop->m_pContext.get(); }

    std::shared_ptr<ILoop> const m_pLoop;
    std::shared_ptr<ZEL::IAsioPostalService> const m_pCallbackService;
    bool m_bHotPluggingSupported = false;
    std::shared_ptr<boost::thread> m_pEventThread; // m_pLoop->m_Mutex
    TUInt64 m_UserCount = 0;                       // m_pLoop->m_Mutex
    libusb_hotplug_callback_handle m_ArrivedHandle = 0;
    libusb_hotplug_callback_handle m_LeftHandle = 0;
    mutable NotificationSystem::VMultiCallbackPostal<THotPlugSignature> m_HotPlugCallback;
};
} // namespace KestrixUsb::Detail
