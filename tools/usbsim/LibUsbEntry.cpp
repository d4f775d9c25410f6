// The exported functions: libusb-1.0's API (checked against its own header) and the control API.
// Each checks what needs no context and hands the call to the context, device or transfer.
#pragma GCC visibility push(default)
#include <libusb.h>

#include "tools/usbsim/UsbSimControl.h"
#pragma GCC visibility pop

#include "tools/usbsim/Context.h"
#include "tools/usbsim/Diagnostics.h"
#include "tools/usbsim/ErrorTexts.h"
#include "tools/usbsim/Faults.h"
#include "tools/usbsim/Settings.h"
#include "tools/usbsim/TransferState.h"
#include "tools/usbsim/UsbSimWire.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
using UsbSim::VSettings;

// The default context (libusb_init(NULL)): one, counted.
std::mutex g_DefaultMutex;
// Guarded by g_DefaultMutex together with the user count: non-null exactly while a successful
// libusb_init(NULL) still awaits its libusb_exit(NULL).
libusb_context* g_pDefaultContext = nullptr;
unsigned g_DefaultContextUsers = 0;

// Maps a null context to the default one. The result is null when no default context exists, so
// callers must test it.
libusb_context* Resolve(libusb_context* i_pContext)
{
  if (i_pContext != nullptr)
    return i_pContext;
  std::lock_guard lock(g_DefaultMutex);
  return g_pDefaultContext;
}

// Writes *o_ppContext only after Start has succeeded. libusb_init relies on this: a failed first
// call leaves g_pDefaultContext null, and the next call tries again.
int NewContext(libusb_context** o_ppContext)
{
  // Must come before the strike: USBSIM_FAULTS may hold an INIT rule, which the first libusb_init
  // could otherwise miss.
  VSettings::Instance().LoadEnvironmentOnce();
  if (const std::optional<int> fault = UsbSim::VFaults::Instance().Strike(USBSIM_FAULT_INIT))
    return *fault;
  const char* pDirectory = std::getenv("USBSIM_DIR");
  auto* pContext = new (std::nothrow) libusb_context(pDirectory != nullptr ? pDirectory : "");
  if (pContext == nullptr)
    return LIBUSB_ERROR_NO_MEM;
  if (const int result = pContext->Start(); result != 0)
  {
    delete pContext;
    return result;
  }
  *o_ppContext = pContext;
  return 0;
}

// Separates an impossible number from an absent interface: claim and release answer 32 with
// INVALID_PARAM but 1 with NOT_FOUND.
bool InterfaceInRange(int i_Interface)
{
  return i_Interface >= 0 && i_Interface < 32;  // USB's limit; only interface 0 exists
}
} // namespace

extern "C" {

// Calls with a null ctx share one context: a second call only raises the count to 2, and two
// libusb_exit(NULL) calls are then needed to destroy it. Explicit contexts are not counted, so
// their first exit deletes them.
int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
  if (ctx != nullptr)
    return NewContext(ctx);
  // Held across NewContext so that two first calls at once cannot both build a default context.
  std::lock_guard lock(g_DefaultMutex);
  if (g_pDefaultContext == nullptr)
    if (const int result = NewContext(&g_pDefaultContext); result != 0)
      return result;
  ++g_DefaultContextUsers;
  return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
  if (ctx != nullptr)
  {
    delete ctx;
    return;
  }
  std::lock_guard lock(g_DefaultMutex);
  // The null test comes first so that a surplus exit does not take the unsigned count below zero.
  // A count of 2 drops to 1 and the context stays.
  if (g_pDefaultContext == nullptr || --g_DefaultContextUsers > 0)
    return;
  delete g_pDefaultContext;
  g_pDefaultContext = nullptr;
}

// The log level is only checked, not stored: 0 to 4 return 0, 5 returns INVALID_PARAM. The context
// is not looked at, so the call works before libusb_init.
int LIBUSB_CALL libusb_set_option(libusb_context* /*ctx*/, enum libusb_option option, ...)
{
  switch (option)
  {
  case LIBUSB_OPTION_LOG_LEVEL:
  {
    // libusb's signature ends its named parameters with an enum; its level argument is an int.
    va_list arguments;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
    va_start(arguments, option);
#pragma GCC diagnostic pop
    const int level = va_arg(arguments, int);
    va_end(arguments);
    // The stand-in has no log of libusb's: its own warnings always go to standard error.
    return level >= LIBUSB_LOG_LEVEL_NONE && level <= LIBUSB_LOG_LEVEL_DEBUG ? 0 : LIBUSB_ERROR_INVALID_PARAM;
  }
  case LIBUSB_OPTION_USE_USBDK:
  case LIBUSB_OPTION_NO_DEVICE_DISCOVERY: return LIBUSB_ERROR_NOT_SUPPORTED;
  default: return LIBUSB_ERROR_INVALID_PARAM;
  }
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void)
{
  static const libusb_version s_Version{1, 0, 26, 11724, "", USBSIM_VERSION_DESCRIBE};
  return &s_Version;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
  switch (capability)
  {
  case LIBUSB_CAP_HAS_CAPABILITY: return 1;
  // Asks the same setting as libusb_hotplug_register_callback, so the reported capability and the
  // outcome of a registration agree while the setting is unchanged.
  case LIBUSB_CAP_HAS_HOTPLUG: return VSettings::Instance().HotplugSupported() ? 1 : 0;
  default: return 0;
  }
}

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                                 int product_id, int dev_class, libusb_hotplug_callback_fn cb_fn,
                                                 void* user_data, libusb_hotplug_callback_handle* callback_handle)
{
  if (!VSettings::Instance().HotplugSupported())
    return LIBUSB_ERROR_NOT_SUPPORTED;
  libusb_context* pContext = Resolve(ctx);
  if (pContext == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  return pContext->RegisterHotplug(events, flags, vendor_id, product_id, dev_class, cb_fn, user_data, callback_handle);
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle callback_handle)
{
  // The hot-plug setting is not asked here, so a callback registered earlier can still be removed
  // after usbsim_set_hotplug(0).
  if (libusb_context* pContext = Resolve(ctx))
    pContext->DeregisterHotplug(callback_handle);
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
  libusb_context* pContext = Resolve(ctx);
  if (pContext == nullptr || list == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  return pContext->ListDevices(list);
}

// The list ends at its first null entry. With unref_devices 0 the references stay with the caller,
// who drops them through libusb_unref_device.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices)
{
  if (list == nullptr)
    return;
  if (unref_devices)
    for (libusb_device** ppDevice = list; *ppDevice != nullptr; ++ppDevice)
      (*ppDevice)->m_rContext.Unreference(**ppDevice);
  // The array that ListDevices hands out must therefore come from malloc or calloc.
  std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev)
{
  dev->m_rContext.Reference(*dev);
  return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev)
{
  if (dev != nullptr)
    dev->m_rContext.Unreference(*dev);
}

// Built from the stored identity, so it needs no open handle. Fields not set below, such as the
// string indexes, stay 0, which in USB means that there is no string.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc)
{
  const UsbSim::IDeviceIdentity& rIdentity = dev->m_Identity;
  std::memset(desc, 0, sizeof(*desc));
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = 0x0200;
  desc->bDeviceClass = LIBUSB_CLASS_PER_INTERFACE;
  desc->bMaxPacketSize0 = 64;
  desc->idVendor = rIdentity.m_VendorId;
  desc->idProduct = rIdentity.m_ProductId;
  desc->bcdDevice = rIdentity.m_BcdDevice;
  desc->bNumConfigurations = 1;
  return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev)
{
  return dev->m_Identity.m_Bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev)
{
  return dev->m_Address;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len)
{
  if (port_numbers_len <= 0)
    return LIBUSB_ERROR_INVALID_PARAM;
  const std::vector<std::uint8_t>& rPorts = dev->m_Identity.m_Ports;
  // A list that does not fit is refused, not cut: 3 ports into room for 2 give OVERFLOW and write
  // nothing; into room for 7 they return 3.
  if (rPorts.size() > static_cast<std::size_t>(port_numbers_len))
    return LIBUSB_ERROR_OVERFLOW;
  std::memcpy(port_numbers, rPorts.data(), rPorts.size());
  return static_cast<int>(rPorts.size());
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle)
{
  if (dev == nullptr || dev_handle == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  return dev->m_rContext.Open(*dev, dev_handle);
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle)
{
  if (dev_handle != nullptr)
    dev_handle->m_rDevice.m_rContext.Close(*dev_handle);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number)
{
  if (dev_handle == nullptr || !InterfaceInRange(interface_number))
    return LIBUSB_ERROR_INVALID_PARAM;
  if (interface_number != 0)
    return LIBUSB_ERROR_NOT_FOUND;
  return dev_handle->m_rDevice.m_rContext.Claim(*dev_handle);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number)
{
  if (dev_handle == nullptr || !InterfaceInRange(interface_number))
    return LIBUSB_ERROR_INVALID_PARAM;
  if (interface_number != 0)
    return LIBUSB_ERROR_NOT_FOUND;
  return dev_handle->m_rDevice.m_rContext.Release(*dev_handle);
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
  return UsbSim::AllocateTransfer(iso_packets);
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer)
{
  if (transfer == nullptr)
    return;
  // The context still works on a transfer in flight, so the memory has to stay. The caller can
  // free it after completion.
  if (UsbSim::StateOf(*transfer).m_bInFlight)
  {
    UsbSim::Warn("libusb_free_transfer of a transfer in flight: not freed");
    return;
  }
  UsbSim::ReleaseTransfer(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer)
{
  if (transfer == nullptr || transfer->dev_handle == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK && transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT)
    return LIBUSB_ERROR_NOT_SUPPORTED;  // the simulated devices have bulk endpoints only
  const bool in = (transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0;
  const unsigned knownFlags = LIBUSB_TRANSFER_SHORT_NOT_OK | LIBUSB_TRANSFER_FREE_BUFFER |
                              LIBUSB_TRANSFER_FREE_TRANSFER | LIBUSB_TRANSFER_ADD_ZERO_PACKET;
  // Bits 4 to 6 of an endpoint address are reserved and endpoint 0 is for control transfers: 0x81
  // passes as IN endpoint 1, while 0x91 and 0x80 fail. A null buffer passes only with length 0.
  if ((transfer->endpoint & 0x70) != 0 || (transfer->endpoint & 0x0F) == 0 || transfer->length < 0 ||
      (transfer->length > 0 && transfer->buffer == nullptr) || (transfer->flags & ~knownFlags) != 0)
    return LIBUSB_ERROR_INVALID_PARAM;
  if (in && (transfer->flags & LIBUSB_TRANSFER_ADD_ZERO_PACKET))
    return LIBUSB_ERROR_NOT_SUPPORTED;  // a zero-length packet is the sender's to add
  // The limit is 1048576 - 2 = 1048574 bytes; IN transfers are not held to it. The cast is exact
  // because negative lengths were refused above.
  if (!in && static_cast<std::size_t>(transfer->length) > UsbSimWire::s_MaxTransferData)
    return LIBUSB_ERROR_INVALID_PARAM;  // one OUT frame carries the whole transfer
  return transfer->dev_handle->m_rDevice.m_rContext.Submit(*transfer);
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer)
{
  if (transfer == nullptr)
    return LIBUSB_ERROR_NOT_FOUND;
  // Null until the first submission, so cancelling a fresh transfer gives NOT_FOUND. After that
  // the context judges whether there is anything to cancel.
  UsbSim::VContext* pContext = UsbSim::StateOf(*transfer).m_pContext;
  return pContext != nullptr ? pContext->Cancel(*transfer) : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed)
{
  libusb_context* pContext = Resolve(ctx);
  // The microseconds must stay below one second: {1, 500000} becomes 1.5 s, {0, 1000000} is
  // refused. A zero time is valid.
  if (pContext == nullptr || tv == nullptr || tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
    return LIBUSB_ERROR_INVALID_PARAM;
  const auto timeout = std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
  return pContext->HandleEvents(timeout, completed, false);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv)
{
  return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed)
{
  libusb_context* pContext = Resolve(ctx);
  if (pContext == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  // True marks the wait as the configured one, whose expiry is counted; the variant with a
  // caller's time-out passes false.
  return pContext->HandleEvents(VSettings::Instance().EventWait(), completed, true);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx)
{
  return libusb_handle_events_completed(ctx, nullptr);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx)
{
  if (libusb_context* pContext = Resolve(ctx))
    pContext->Interrupt();
}

const char* LIBUSB_CALL libusb_error_name(int errcode)
{
  return UsbSim::ErrorName(errcode);
}

const char* LIBUSB_CALL libusb_strerror(int errcode)
{
  return UsbSim::ErrorText(errcode);
}

// ---- Control API ---------------------------------------------------------------------------------

int usbsim_inject_fault(enum usbsim_fault_point point, int value, unsigned char endpoint, unsigned after, unsigned times)
{
  // Puts the rules of the environment ahead of this one. The order matters because the first rule
  // that strikes wins.
  VSettings::Instance().LoadEnvironmentOnce();
  return UsbSim::VFaults::Instance().Add(point, value, endpoint, after, times);
}

void usbsim_clear_faults(void)
{
  // Without this load, a clear made before the first libusb_init would be undone when NewContext
  // read USBSIM_FAULTS.
  VSettings::Instance().LoadEnvironmentOnce();
  UsbSim::VFaults::Instance().Clear();
}

void usbsim_set_event_wait_ms(unsigned milliseconds)
{
  // Loads first, or a later first load could replace the value set here with USBSIM_EVENT_WAIT_MS.
  VSettings::Instance().LoadEnvironmentOnce();
  VSettings::Instance().SetEventWait(milliseconds);
}

unsigned long long usbsim_event_wait_expiries(void)
{
  return VSettings::Instance().EventWaitExpiries();
}

void usbsim_reset_event_wait_expiries(void)
{
  VSettings::Instance().ResetEventWaitExpiries();
}

void usbsim_set_hotplug(int supported)
{
  // Folds the argument to three values: -5 becomes -1, 7 becomes 1, 0 stays 0. No environment load
  // is needed, since HotplugSupported reads its variable itself.
  VSettings::Instance().SetHotplug(supported < 0 ? -1 : supported != 0);
}

} // extern "C"
