#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include "Core/DebugServices/Assert.h"
#include "Utils/UtilsThreading/ThreadUtils.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/thread/locks.hpp>

namespace KestrixUsb::Detail
{
namespace
{
constexpr int s_Interface = 0;
} // namespace

VLibUsbCoreServices::VLibUsbCoreServices(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService)
    : m_pCallbackService(std::move(i_pCallbackService)), m_HotPlugCallback(m_pCallbackService)
{
    libusb_context* pContext = nullptr;
    if (libusb_init(&pContext) == 0 && pContext != nullptr)
        m_pContext = std::shared_ptr<libusb_context>(pContext, &libusb_exit);
    if (!VERIFY_WARN(m_pContext))
        return; // nothing is listed or reported
    libusb_set_option(pContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    m_bHotPluggingSupported = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
    if (!m_bHotPluggingSupported)
        return;
    libusb_hotplug_register_callback(pContext, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_hotplug_flag(0),
                                     LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                     &VLibUsbCoreServices::OnHotPlug, this, &m_ArrivedHandle);
    libusb_hotplug_register_callback(pContext, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, libusb_hotplug_flag(0),
                                     LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                     &VLibUsbCoreServices::OnHotPlug, this, &m_LeftHandle);
    AddUser(); // the loop runs for the object's whole life
}

VLibUsbCoreServices::~VLibUsbCoreServices()
{
    if (m_bHotPluggingSupported)
    {
        // The stop is requested (and the loop woken) first, so that the loop never waits on libusb's own idle
        // time-out; the registrations are dropped after it.
        RemoveUser();
        if (m_ArrivedHandle != 0)
            libusb_hotplug_deregister_callback(m_pContext.get(), m_ArrivedHandle);
        if (m_LeftHandle != 0)
            libusb_hotplug_deregister_callback(m_pContext.get(), m_LeftHandle);
    }
    std::shared_ptr<boost::thread> pThread;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        pThread = m_pEventThread;
    }
    bool bThreadEnded = true;
    if (pThread && pThread->joinable())
    {
        bThreadEnded = VERIFY_WARN(pThread->get_id() != boost::this_thread::get_id());
        if (bThreadEnded)
            pThread->join();
        else
            pThread->detach(); // the context stays, since libusb is still running on this very thread
    }
    ASSERT_WARN(m_UserCount == 0);
    if (!bThreadEnded)
        new std::shared_ptr<libusb_context>(m_pContext); // never ended: libusb is still running on this thread
}

ZEL::IResult VLibUsbCoreServices::ListDevices(std::vector<std::shared_ptr<VLibUsbDevice>>& o_rDevices,
                                              std::optional<TUInt16> i_VendorId,
                                              std::optional<TUInt16> i_ProductId) const
{
    o_rDevices.clear();
    if (!m_pContext)
        return ZEL::Result::NetworkFailure;
    libusb_device** ppList = nullptr;
    ssize_t const Count = libusb_get_device_list(m_pContext.get(), &ppList);
    if (Count < 0)
        return ZEL::Result::NetworkFailure;
    for (ssize_t i = 0; i < Count; ++i)
    {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(ppList[i], &descriptor) != 0)
            continue;
        if ((i_VendorId && descriptor.idVendor != *i_VendorId) || (i_ProductId && descriptor.idProduct != *i_ProductId))
            continue;
        o_rDevices.push_back(MakeLibUsbDevice(m_pContext, ppList[i], descriptor));
    }
    libusb_free_device_list(ppList, 1);
    return ZEL::Result::Ok;
}

int VLibUsbCoreServices::OpenDevice(std::shared_ptr<VLibUsbDevice> const& i_rpDevice, libusb_device_handle*& o_rpHandle)
{
    libusb_device_handle* pHandle = nullptr;
    if (int const Error = libusb_open(i_rpDevice->m_pLibUsbDevice, &pHandle); Error != 0)
        return Error;
    if (int const Error = libusb_claim_interface(pHandle, s_Interface); Error != 0)
    {
        libusb_close(pHandle);
        return Error;
    }
    AddUser();
    o_rpHandle = pHandle;
    return 0;
}

void VLibUsbCoreServices::CloseDevice(libusb_device_handle* i_pHandle)
{
    RemoveUser();
    libusb_release_interface(i_pHandle, s_Interface);
    libusb_close(i_pHandle);
}

void VLibUsbCoreServices::AddUser()
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    TUInt64 const OldCount = m_UserCount++;
    if (OldCount == 0 && m_State == ENotRunning)
    {
        // The previous thread has left its loop already (it set ENotRunning last, under this mutex).
        if (m_pEventThread && m_pEventThread->joinable())
            m_pEventThread->join();
        try
        {
            m_pEventThread = std::make_shared<boost::thread>([this]() { EventLoop(); });
        }
        catch (...)
        {
            ASSERT_WARN(!"the USB event thread cannot be started");
            m_pEventThread.reset();
            return; // stays ENotRunning, so the next first user tries again
        }
    }
    m_State = ERunning;
}

void VLibUsbCoreServices::RemoveUser()
{
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        ASSERT_WARN(m_UserCount > 0);
        if (m_UserCount == 0)
            return;
        if (--m_UserCount != 0)
            return;
        m_State = EStopRequested;
    }
    // Wakes the loop now; the request is kept by libusb when the loop is not inside its event handling yet.
    libusb_interrupt_event_handler(m_pContext.get());
}

int LIBUSB_CALL VLibUsbCoreServices::OnHotPlug(libusb_context*, libusb_device* i_pDevice, libusb_hotplug_event i_Event,
                                               void* i_pUserData)
{
    auto* pThis = static_cast<VLibUsbCoreServices*>(i_pUserData);
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(i_pDevice, &descriptor) != 0)
        return 0;
    pThis->m_HotPlugCallback(MakeLibUsbDevice(pThis->m_pContext, i_pDevice, descriptor),
                             i_Event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return 0;
}

void VLibUsbCoreServices::EventLoop()
{
    DebugServices::SetThreadName(s_EventThreadName);
    auto guard = boost::asio::make_work_guard(m_pCallbackService->Service());
    for (;;)
    {
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            ASSERT_WARN(ENotRunning != m_State);
            if (m_State == EStopRequested)
            {
                m_State = ENotRunning;
                break;
            }
        }
        libusb_handle_events(m_pContext.get());
    }
    guard.reset();
}
} // namespace KestrixUsb::Detail
