// Hot-plug callbacks: registration, ENUMERATE and dispatch of arrivals and departures.
#include "tools/usbsim/Context.h"

#include <algorithm>

namespace UsbSim
{
namespace
{
// LIBUSB_HOTPLUG_MATCH_ANY as the filter accepts every value. The callers compare the device class
// with LIBUSB_CLASS_PER_INTERFACE, so a registration for another specific class is accepted but
// never called.
bool Matches(int i_Filter, int i_Value)
{
  return i_Filter == LIBUSB_HOTPLUG_MATCH_ANY || i_Filter == i_Value;
}
} // namespace

// Call without m_Mutex, which is taken here in short stretches and released around each callback.
// The message owns one reference to its device, which is given up at the end.
void VContext::Dispatch(const IHotplugMessage& i_rMessage)
{
  // The copied shared pointers keep the callback records valid when a callback registers or
  // deregisters others during the loop.
  std::vector<std::shared_ptr<IHotplugCallback>> targets;
  {
    TLock lock(m_Mutex);
    const IDeviceIdentity& rIdentity = i_rMessage.m_pDevice->m_Identity;
    for (const std::shared_ptr<IHotplugCallback>& pCallback : m_Callbacks)
      if (pCallback->m_Handle <= i_rMessage.m_LastHandle && (pCallback->m_Events & i_rMessage.m_Event) &&
          Matches(pCallback->m_VendorId, rIdentity.m_VendorId) && Matches(pCallback->m_ProductId, rIdentity.m_ProductId) &&
          Matches(pCallback->m_DeviceClass, LIBUSB_CLASS_PER_INTERFACE))
        targets.push_back(pCallback);
  }
  for (const std::shared_ptr<IHotplugCallback>& pCallback : targets)
  {
    {
      TLock lock(m_Mutex);
      // An earlier callback or another thread may have deregistered this one since the list was
      // made.
      if (pCallback->m_bDeregistered)
        continue;
    }
    if (pCallback->m_pFunction(Self(), i_rMessage.m_pDevice, i_rMessage.m_Event, pCallback->m_pUserData) == 1)
    {
      TLock lock(m_Mutex);
      RemoveCallback(pCallback->m_Handle);
    }
  }
  TLock lock(m_Mutex);
  UnreferenceLocked(*i_rMessage.m_pDevice);
}

int VContext::RegisterHotplug(int i_Events, int i_Flags, int i_VendorId, int i_ProductId, int i_DeviceClass,
                              libusb_hotplug_callback_fn i_pFunction, void* i_pUserData,
                              libusb_hotplug_callback_handle* o_pHandle)
{
  const int allEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
  const auto idFits = [](int i_Id, int i_Max) { return i_Id == LIBUSB_HOTPLUG_MATCH_ANY || (i_Id >= 0 && i_Id <= i_Max); };
  if (i_Events == 0 || (i_Events & ~allEvents) != 0 || (i_Flags & ~LIBUSB_HOTPLUG_ENUMERATE) != 0 ||
      !idFits(i_VendorId, 0xFFFF) || !idFits(i_ProductId, 0xFFFF) || !idFits(i_DeviceClass, 0xFF) || i_pFunction == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  auto pCallback = std::make_shared<IHotplugCallback>(
      IHotplugCallback{0, i_Events, i_VendorId, i_ProductId, i_DeviceClass, i_pFunction, i_pUserData});
  std::vector<libusb_device*> present;
  {
    TLock lock(m_Mutex);
    const bool enumerate = (i_Flags & LIBUSB_HOTPLUG_ENUMERATE) && (i_Events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    if (enumerate)
      Rescan(lock);  // before the registration: what it finds is reported below, not again
    pCallback->m_Handle = m_NextHandle++;
    m_Callbacks.push_back(pCallback);
    if (enumerate)
    {
      for (libusb_device* pDevice : m_Present)
        if (Matches(i_VendorId, pDevice->m_Identity.m_VendorId) && Matches(i_ProductId, pDevice->m_Identity.m_ProductId) &&
            Matches(i_DeviceClass, LIBUSB_CLASS_PER_INTERFACE))
        {
          // The reference keeps the device valid after the mutex is released, until its callback
          // has returned.
          ++pDevice->m_References;
          present.push_back(pDevice);
        }
    }
  }
  // As libusb does, the devices already present are reported here, on the calling thread.
  for (libusb_device* pDevice : present)
  {
    bool deregistered;
    {
      TLock lock(m_Mutex);
      deregistered = pCallback->m_bDeregistered;
    }
    // After a deregistration, by a return value of 1 or by a call, the loop goes on without
    // calling the function, because the remaining references still have to be dropped.
    if (!deregistered && i_pFunction(Self(), pDevice, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, i_pUserData) == 1)
    {
      TLock lock(m_Mutex);
      RemoveCallback(pCallback->m_Handle);
    }
    Unreference(*pDevice);
  }
  // Written only after the reports above, so a callback that runs during registration cannot yet
  // find its handle here.
  if (o_pHandle != nullptr)
    *o_pHandle = pCallback->m_Handle;
  return 0;
}

// An unknown handle is ignored. The mutex is held across Wake, which relies on it; from a callback
// of this context Wake does nothing.
void VContext::DeregisterHotplug(libusb_hotplug_callback_handle i_Handle)
{
  TLock lock(m_Mutex);
  RemoveCallback(i_Handle);
  Wake();
}

// The caller holds m_Mutex. The flag is set as well as the entry erased because Dispatch and
// RegisterHotplug may still hold the record and check the flag before each call.
void VContext::RemoveCallback(libusb_hotplug_callback_handle i_Handle)
{
  const auto found = std::find_if(m_Callbacks.begin(), m_Callbacks.end(),
                                  [i_Handle](const std::shared_ptr<IHotplugCallback>& p) { return p->m_Handle == i_Handle; });
  if (found == m_Callbacks.end())
    return;
  (*found)->m_bDeregistered = true;
  m_Callbacks.erase(found);
}
} // namespace UsbSim
