/*
 * Keeps the devices, handles and transfers of one context and implements the calls that change
 * them. A device lives by its reference count: the context holds one while the device is present,
 * and each open handle, list entry and queued hot-plug message holds one more. Submit() and
 * Cancel() record a request and wake event handling, which completes the transfers later, while
 * Claim() itself waits for the device's answer. The shared lists are read and changed under
 * m_Mutex, which Rescan() and Claim() give up while they wait.
 */
#include "tools/usbsim/Context.h"

#include "tools/usbsim/Diagnostics.h"
#include "tools/usbsim/Faults.h"
#include "tools/usbsim/UsbSimWire.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace UsbSim
{

VContext::VContext(std::string i_BusDirectory) : m_BusDirectory(std::move(i_BusDirectory)) {}

VContext::~VContext()
{
  TLock lock(m_Mutex);
  if (!m_InFlight.empty())
    Warn("libusb_exit with %zu transfers still in flight", m_InFlight.size());
  if (!m_Handles.empty())
    Warn("libusb_exit: the application left %zu device handles open", m_Handles.size());
  // Messages not yet delivered still hold references; they are dropped here so that what remains
  // at the end was left by the application.
  for (IHotplugMessage& rMessage : m_HotplugMessages)
    UnreferenceLocked(*rMessage.m_pDevice);
  m_HotplugMessages.clear();
  const std::vector<libusb_device*> present = m_Present;
  m_Present.clear();
  for (libusb_device* pDevice : present)
  {
    pDevice->m_bGone = true;
    pDevice->m_pConnection->Shutdown();
    UnreferenceLocked(*pDevice);
  }
  if (!m_AllDevices.empty())
    Warn("libusb_exit: some libusb_devices were leaked");
  if (m_InotifyFd >= 0)
    ::close(m_InotifyFd);
  if (m_EventFd >= 0)
    ::close(m_EventFd);
}

libusb_context* VContext::Self()
{
  return static_cast<libusb_context*>(this);
}

int VContext::Start()
{
  m_EventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On failure the descriptors made so far are left to the destructor.
  if (m_EventFd < 0)
    return LIBUSB_ERROR_OTHER;
  if (!m_BusDirectory.empty())
  {
    m_InotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_InotifyFd < 0)
      return LIBUSB_ERROR_OTHER;
  }
  TLock lock(m_Mutex);
  // The result is ignored: a look that fails does not fail Start(), and later listings look again.
  Rescan(lock);
  return 0;
}
// ---- Devices and handles -------------------------------------------------------------------------

ssize_t VContext::ListDevices(libusb_device*** o_pppList)
{
  if (const std::optional<int> fault = VFaults::Instance().Strike(USBSIM_FAULT_LIST))
    return *fault;
  TLock lock(m_Mutex);
  if (!Rescan(lock))
    return LIBUSB_ERROR_IO;  // as libusb's own enumeration fails when it runs out of descriptors
  // One entry more than there are devices; calloc's zeros make it the terminator, so 2 devices
  // give 3 entries.
  auto** ppList = static_cast<libusb_device**>(std::calloc(m_Present.size() + 1, sizeof(libusb_device*)));
  if (ppList == nullptr)
    return LIBUSB_ERROR_NO_MEM;
  for (std::size_t i = 0; i < m_Present.size(); ++i)
  {
    ++m_Present[i]->m_References;
    ppList[i] = m_Present[i];
  }
  *o_pppList = ppList;
  return static_cast<ssize_t>(m_Present.size());
}

void VContext::Reference(libusb_device& io_rDevice)
{
  TLock lock(m_Mutex);
  ++io_rDevice.m_References;
}

void VContext::Unreference(libusb_device& io_rDevice)
{
  TLock lock(m_Mutex);
  UnreferenceLocked(io_rDevice);
}

// The caller holds m_Mutex and must not touch the device afterwards unless it has another
// reference.
void VContext::UnreferenceLocked(libusb_device& io_rDevice)
{
  if (--io_rDevice.m_References > 0)
    return;
  m_AllDevices.erase(&io_rDevice);
  delete &io_rDevice;
}

int VContext::Open(libusb_device& io_rDevice, libusb_device_handle** o_ppHandle)
{
  if (const std::optional<int> fault = VFaults::Instance().Strike(USBSIM_FAULT_OPEN))
    return *fault;
  TLock lock(m_Mutex);
  // Notices a connection that has ended since the last look. Finding the device gone drops the
  // context's reference, so the caller must hold one for the check below.
  ServiceDevice(io_rDevice);
  if (io_rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  auto* pHandle = new libusb_device_handle(io_rDevice);
  ++io_rDevice.m_References;
  m_Handles.push_back(pHandle);
  *o_ppHandle = pHandle;
  Wake();
  return 0;
}

void VContext::Close(libusb_device_handle& io_rHandle)
{
  TLock lock(m_Mutex);
  bool orphaned = false;
  for (libusb_transfer* pTransfer : m_InFlight)
  {
    ITransferState& rState = StateOf(*pTransfer);
    if (rState.m_pHandle != &io_rHandle)
      continue;
    orphaned = true;
    // The transfers stay in m_InFlight but must not point to the handle that is about to be
    // deleted. A status forced earlier wins.
    rState.m_pHandle = nullptr;
    pTransfer->dev_handle = nullptr;
    if (!rState.m_ForcedStatus)
      rState.m_ForcedStatus = LIBUSB_TRANSFER_NO_DEVICE;
  }
  if (orphaned)
    Warn("libusb_close with transfers in flight: they complete with LIBUSB_TRANSFER_NO_DEVICE");
  // Taken from the handle before it is deleted; the handle's reference keeps the device alive
  // until UnreferenceLocked() below.
  libusb_device& rDevice = io_rHandle.m_rDevice;
  if (io_rHandle.m_bClaimed)
    rDevice.m_pConnection->Release();
  if (rDevice.m_pClaimHolder == &io_rHandle)
    rDevice.m_pClaimHolder = nullptr;
  m_Handles.erase(std::find(m_Handles.begin(), m_Handles.end(), &io_rHandle));
  delete &io_rHandle;
  UnreferenceLocked(rDevice);
  Wake();
}

int VContext::Claim(libusb_device_handle& io_rHandle)
{
  if (const std::optional<int> fault = VFaults::Instance().Strike(USBSIM_FAULT_CLAIM))
    return *fault;
  TLock lock(m_Mutex);
  libusb_device& rDevice = io_rHandle.m_rDevice;
  ServiceDevice(rDevice);
  if (rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  if (io_rHandle.m_bClaimed)
    return 0;
  if (rDevice.m_pClaimHolder != nullptr)
    return LIBUSB_ERROR_BUSY;
  // Set before the mutex is released below, so a second handle that claims meanwhile gets
  // LIBUSB_ERROR_BUSY.
  rDevice.m_pClaimHolder = &io_rHandle;
  const std::shared_ptr<VConnection> pConnection = rDevice.m_pConnection;
  pConnection->BeginClaim();
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(UsbSimWire::s_ReplyTimeoutMs);
  int result = 0;
  for (;;)
  {
    ServiceDevice(rDevice);
    // Checked before the reply, so a device that granted the claim and then left still gives
    // LIBUSB_ERROR_NO_DEVICE.
    if (rDevice.m_bGone)
    {
      result = LIBUSB_ERROR_NO_DEVICE;
      break;
    }
    if (const std::optional<std::uint8_t> reply = pConnection->ClaimReply())
    {
      result = *reply == UsbSimWire::s_ClaimGranted ? 0 : LIBUSB_ERROR_BUSY;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0)
    {
      result = LIBUSB_ERROR_IO;
      break;
    }
    // The event handler may read the reply first: look again at least every 5 ms.
    lock.unlock();
    pollfd descriptor{pConnection->Fd(), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count() + 1, 5)));
    lock.lock();
  }
  pConnection->EndClaim();
  // Any other outcome, a timeout too, leaves the device free for the next attempt.
  if (result == 0)
    io_rHandle.m_bClaimed = true;
  else if (rDevice.m_pClaimHolder == &io_rHandle)
    rDevice.m_pClaimHolder = nullptr;
  return result;
}

int VContext::Release(libusb_device_handle& io_rHandle)
{
  TLock lock(m_Mutex);
  if (!io_rHandle.m_bClaimed)
    return LIBUSB_ERROR_NOT_FOUND;
  libusb_device& rDevice = io_rHandle.m_rDevice;
  // The handle's claim ends even when the device has left; the device's last packets then stay for
  // the transfers in flight.
  io_rHandle.m_bClaimed = false;
  if (rDevice.m_pClaimHolder == &io_rHandle)
    rDevice.m_pClaimHolder = nullptr;
  if (rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  rDevice.m_pConnection->Release();
  return 0;
}

// ---- Transfers -----------------------------------------------------------------------------------

int VContext::Submit(libusb_transfer& io_rTransfer)
{
  ITransferState& rState = StateOf(io_rTransfer);
  TLock lock(m_Mutex);
  // Must come before anything is reset, or a second submit would wipe the state of the running
  // transfer.
  if (rState.m_bInFlight)
    return LIBUSB_ERROR_BUSY;
  if (io_rTransfer.dev_handle->m_rDevice.m_bGone)
    return LIBUSB_ERROR_NO_DEVICE;
  VFaults& rFaults = VFaults::Instance();
  if (const std::optional<int> fault = rFaults.Strike(USBSIM_FAULT_SUBMIT, io_rTransfer.endpoint))
    return *fault;
  // The same transfer may be submitted again, so what its last run left is cleared: cancel
  // request, deadline, forced status, limits and count.
  rState.m_bCancelRequested = false;
  rState.m_pHandle = io_rTransfer.dev_handle;
  rState.m_Deadline.reset();
  // A timeout of 0 means no deadline.
  if (io_rTransfer.timeout != 0)
    rState.m_Deadline = TClock::now() + std::chrono::milliseconds(io_rTransfer.timeout);
  rState.m_ForcedStatus.reset();
  // The submit itself still succeeds; the forced status is kept for the completion.
  if (const std::optional<int> status = rFaults.Strike(USBSIM_FAULT_STATUS, io_rTransfer.endpoint))
    rState.m_ForcedStatus = static_cast<libusb_transfer_status>(*status);
  rState.m_PartialLimit = 0;
  rState.m_StallEnd.reset();
  if (io_rTransfer.endpoint & LIBUSB_ENDPOINT_IN)
  {
    if (const std::optional<int> limit = rFaults.Strike(USBSIM_FAULT_PARTIAL, io_rTransfer.endpoint))
      rState.m_PartialLimit = static_cast<std::size_t>(*limit);
    if (const std::optional<int> stall = rFaults.Strike(USBSIM_FAULT_STALL, io_rTransfer.endpoint))
      rState.m_StallEnd = TClock::now() + std::chrono::milliseconds(*stall);
  }
  else
  {
    // The host writes to the device again: its stalled reads of that device go on.
    for (libusb_transfer* pInFlight : m_InFlight)
      if (ITransferState& rInFlight = StateOf(*pInFlight);
          rInFlight.m_pHandle != nullptr && &rInFlight.m_pHandle->m_rDevice == &io_rTransfer.dev_handle->m_rDevice)
        rInFlight.m_StallEnd.reset();
  }
  rState.m_Received = 0;
  io_rTransfer.actual_length = 0;
  rState.m_pContext = this;
  rState.m_bInFlight = true;
  m_InFlight.push_back(&io_rTransfer);
  Wake();
  return 0;
}

int VContext::Cancel(libusb_transfer& io_rTransfer)
{
  ITransferState& rState = StateOf(io_rTransfer);
  TLock lock(m_Mutex);
  // A second cancel before completion gets the same answer as one with nothing in flight.
  if (!rState.m_bInFlight || rState.m_bCancelRequested)
    return LIBUSB_ERROR_NOT_FOUND;
  // This is a mark: the transfer stays in flight until event handling completes it.
  rState.m_bCancelRequested = true;
  Wake();
  return 0;
}

} // namespace UsbSim
