/*
 * Gives each libusb_transfer a private state by laying both in one calloc block, state first, so
 * that stepping back a fixed distance from the transfer finds it.
 */
#include "tools/usbsim/TransferState.h"

#include <cstdlib>
#include <new>

namespace UsbSim
{
namespace
{
// Rounded up so that the transfer behind the state is aligned: with an alignment of 16, a 100-byte
// state takes 112.
constexpr std::size_t s_StateSpace =
    (sizeof(ITransferState) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
} // namespace

libusb_transfer* AllocateTransfer(int i_IsoPackets)
{
  if (i_IsoPackets < 0)
    return nullptr;
  const std::size_t size = s_StateSpace + sizeof(libusb_transfer) +
                           static_cast<std::size_t>(i_IsoPackets) * sizeof(libusb_iso_packet_descriptor);
  void* pBlock = std::calloc(1, size);
  if (pBlock == nullptr)
    return nullptr;
  new (pBlock) ITransferState;
  return reinterpret_cast<libusb_transfer*>(static_cast<char*>(pBlock) + s_StateSpace);
}

void ReleaseTransfer(libusb_transfer* i_pTransfer)
{
  // Comes first because flags and buffer lie in the block freed below.
  if (i_pTransfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
    std::free(i_pTransfer->buffer);
  ITransferState& rState = StateOf(*i_pTransfer);
  rState.~ITransferState();
  std::free(&rState);
}

ITransferState& StateOf(libusb_transfer& i_rTransfer)
{
  return *std::launder(reinterpret_cast<ITransferState*>(reinterpret_cast<char*>(&i_rTransfer) - s_StateSpace));
}
} // namespace UsbSim
