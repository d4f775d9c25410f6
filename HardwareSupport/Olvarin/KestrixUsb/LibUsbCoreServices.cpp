#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/ThreadName.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/thread/locks.hpp>

namespace KestrixUsb::Detail
{
namespace
{
constexpr int s_Interface = 0;
} // namespace

VLibUsbCoreServices::VLibUsbCoreServices(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService)
    : m_pLoop(std::make_shared<ILoop>()), m_pCallbackService(std::move(i_pCallbackService)),
      m_HotPlugCallback(m_pCallbackService)
{
    Start();
}

int VLibUsbCoreServices::Start()
{
    if (m_pLoop->m_pContext)
        return 0;
    libusb_context* pContext = nullptr;
    int const Error = libusb_init(&pContext);
    if (Error != 0 || pContext == nullptr)
    {
        // Out of descriptors, typically: nothing is listed or reported until a later start succeeds.
        LOG_FORMAT("KestrixUSB", Error, "libusb_init failed: %1% (%2%)", libusb_error_name(Error),
                   libusb_strerror(static_cast<libusb_error>(Error)));
        return Error != 0 ? Error : LIBUSB_ERROR_OTHER;
    }
    m_pLoop->m_pContext = std::shared_ptr<libusb_context>(pContext, &libusb_exit);
    libusb_set_option(pContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    // With hot-plug the loop runs for the object's whole life; without its thread, scans take over.
    m_bHotPluggingSupported = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 && AddUser();
    if (!m_bHotPluggingSupported)
        return 0;
    libusb_hotplug_register_callback(pContext, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_hotplug_flag(0),
                                     LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                     &VLibUsbCoreServices::OnHotPlug, this, &m_ArrivedHandle);
    libusb_hotplug_register_callback(pContext, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, libusb_hotplug_flag(0),
                                     LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                     &VLibUsbCoreServices::OnHotPlug, this, &m_LeftHandle);
    return 0;
}

VLibUsbCoreServices::~VLibUsbCoreServices()
{
    if (m_bHotPluggingSupported)
    {
        // The stop is requested (and the loop woken) first, so that the loop never waits on libusb's own idle
        // time-out; the registrations are dropped after it, and no hot-plug call reaches this object any more.
        RemoveUser();
        if (m_ArrivedHandle != 0)
            libusb_hotplug_deregister_callback(Context(), m_ArrivedHandle);
        if (m_LeftHandle != 0)
            libusb_hotplug_deregister_callback(Context(), m_LeftHandle);
    }
    std::shared_ptr<boost::thread> pThread;
    {
        boost::lock_guard<boost::mutex> lock(m_pLoop->m_Mutex);
        pThread = std::move(m_pEventThread);
        ASSERT_WARN(m_UserCount == 0);
    }
    if (pThread && pThread->joinable())
    {
        // On its own thread the loop is still inside libusb_handle_events: it stops once the callback that
        // released this object has returned, and holds the loop state (the context included) until then.
        if (pThread->get_id() == boost::this_thread::get_id())
            pThread->detach();
        else
            pThread->join();
    }
}

ZEL::IResult VLibUsbCoreServices::ListDevices(std::vector<std::shared_ptr<VLibUsbDevice>>& o_rDevices,
                                              std::optional<TUInt16> i_VendorId,
                                              std::optional<TUInt16> i_ProductId) const
{
    o_rDevices.clear();
    if (!m_pLoop->m_pContext)
        return ZEL::Result::NetworkFailure;
    libusb_device** ppList = nullptr;
    ssize_t const Count = libusb_get_device_list(Context(), &ppList);
    if (Count < 0)
        return ZEL::Result::NetworkFailure;
    for (ssize_t i = 0; i < Count; ++i)
    {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(ppList[i], &descriptor) != 0)
            continue;
        if ((i_VendorId && descriptor.idVendor != *i_VendorId) || (i_ProductId && descriptor.idProduct != *i_ProductId))
            continue;
        o_rDevices.push_back(MakeLibUsbDevice(m_pLoop->m_pContext, ppList[i], descriptor));
    }
    libusb_free_device_list(ppList, 1);
    return ZEL::Result::Ok;
}

int VLibUsbCoreServices::OpenDevice(std::shared_ptr<VLibUsbDevice> const& i_rpDevice, libusb_device_handle*& o_rpHandle,
                                    IOpenFailure* o_pFailure)
{
    auto const Failed = [o_pFailure](char const* i_pStep, int i_Error) {
        if (o_pFailure != nullptr)
            *o_pFailure = IOpenFailure{i_pStep, i_Error};
        return i_Error;
    };
    libusb_device_handle* pHandle = nullptr;
    if (int const Error = libusb_open(i_rpDevice->m_pLibUsbDevice, &pHandle); Error != 0)
        return Failed("libusb_open", Error);
    if (int const Error = libusb_claim_interface(pHandle, s_Interface); Error != 0)
    {
        libusb_close(pHandle);
        return Failed("libusb_claim_interface", Error);
    }
    if (!AddUser())
    {
        libusb_release_interface(pHandle, s_Interface);
        libusb_close(pHandle);
        return Failed("the start of the USB event thread", LIBUSB_ERROR_NO_MEM);
    }
    o_rpHandle = pHandle;
    return 0;
}

void VLibUsbCoreServices::CloseDevice(libusb_device_handle* i_pHandle)
{
    RemoveUser();
    libusb_release_interface(i_pHandle, s_Interface);
    libusb_close(i_pHandle);
}

bool VLibUsbCoreServices::AddUser()
{
    boost::lock_guard<boost::mutex> lock(m_pLoop->m_Mutex);
    if (m_UserCount == 0 && m_pLoop->m_State == ENotRunning)
    {
        // The previous thread has left its loop already (it set ENotRunning last, under this mutex).
        if (m_pEventThread && m_pEventThread->joinable())
            m_pEventThread->join();
        try
        {
            // The thread's references go when its loop ends, not with the thread object.
            m_pEventThread = std::make_shared<boost::thread>(
                [pLoop = m_pLoop, pCallbackService = m_pCallbackService]() mutable {
                    EventLoop(std::move(pLoop), std::move(pCallbackService));
                });
        }
        catch (...)
        {
            ASSERT_WARN(!"the USB event thread cannot be started");
            m_pEventThread.reset();
            return false; // nothing counted: the next first user tries again
        }
    }
    ++m_UserCount;
    m_pLoop->m_State = ERunning;
    return true;
}

void VLibUsbCoreServices::RemoveUser()
{
    {
        boost::lock_guard<boost::mutex> lock(m_pLoop->m_Mutex);
        ASSERT_WARN(m_UserCount > 0);
        if (m_UserCount == 0)
            return;
        if (--m_UserCount != 0)
            return;
        m_pLoop->m_State = EStopRequested;
    }
    // Wakes the loop now; the request is kept by libusb when the loop is not inside its event handling yet.
    libusb_interrupt_event_handler(Context());
}

int LIBUSB_CALL VLibUsbCoreServices::OnHotPlug(libusb_context*, libusb_device* i_pDevice, libusb_hotplug_event i_Event,
                                               void* i_pUserData)
{
    auto* pThis = static_cast<VLibUsbCoreServices*>(i_pUserData);
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(i_pDevice, &descriptor) != 0)
        return 0;
    pThis->m_HotPlugCallback(MakeLibUsbDevice(pThis->m_pLoop->m_pContext, i_pDevice, descriptor),
                             i_Event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return 0;
}

void VLibUsbCoreServices::EventLoop(std::shared_ptr<ILoop> i_pLoop,
                                    std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService)
{
    DebugServices::SetThreadName(s_EventThreadName);
    auto guard = boost::asio::make_work_guard(i_pCallbackService->Service());
    for (;;)
    {
        {
            boost::lock_guard<boost::mutex> lock(i_pLoop->m_Mutex);
            ASSERT_WARN(ENotRunning != i_pLoop->m_State);
            if (i_pLoop->m_State == EStopRequested)
            {
                i_pLoop->m_State = ENotRunning;
                break;
            }
        }
        libusb_handle_events(i_pLoop->m_pContext.get());
    }
    guard.reset();
}
} // namespace KestrixUsb::Detail
