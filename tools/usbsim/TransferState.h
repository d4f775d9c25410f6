// The state the stand-in keeps with each libusb_transfer, in the same allocation just before it.
// Guarded by the mutex of the context the transfer was submitted on; the atomics are also read
// without it (libusb_free_transfer, libusb_cancel_transfer).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <libusb.h>
#include <optional>

namespace UsbSim
{
class VContext;

struct ITransferState
{
  std::atomic<bool> m_bInFlight{false};
  std::atomic<VContext*> m_pContext{nullptr};  // of the last submission
  bool m_bCancelRequested = false;
  libusb_device_handle* m_pHandle = nullptr;  // null once the handle was closed under the transfer
  std::optional<std::chrono::steady_clock::time_point> m_Deadline;
  std::optional<libusb_transfer_status> m_ForcedStatus;  // completes with this status, moving no data
  std::size_t m_PartialLimit = 0;                          // see USBSIM_FAULT_PARTIAL; 0: none
  std::optional<std::chrono::steady_clock::time_point> m_StallEnd;  // see USBSIM_FAULT_STALL
  std::size_t m_Received = 0;                              // bytes moved so far
};

// libusb_alloc_transfer: zeroed, with room for i_IsoPackets descriptors; null when out of memory. As in libusb,
// num_iso_packets is left 0: the caller sets it.
libusb_transfer* AllocateTransfer(int i_IsoPackets);
// libusb_free_transfer of a transfer not in flight (its buffer too with LIBUSB_TRANSFER_FREE_BUFFER).
void ReleaseTransfer(libusb_transfer* i_pTransfer);
ITransferState& StateOf(libusb_transfer& i_rTransfer);
} // namespace UsbSim
