/*
 * Moves the data of bulk transfers between libusb transfer buffers and the simulated connection.
 * Both functions return a final status, or none when they cannot go on yet; progress stays in the
 * transfer state, so a later call resumes where the last one stopped.
 */
#include "tools/usbsim/BulkTransfers.h"

#include "tools/usbsim/UsbSimWire.h"

#include <cstring>
#include <vector>

namespace UsbSim
{
std::optional<libusb_transfer_status> ReceiveIn(VConnection& io_rConnection, libusb_transfer& io_rTransfer,
                                                ITransferState& io_rState)
{
  const std::size_t length = static_cast<std::size_t>(io_rTransfer.length);
  const bool partial = io_rState.m_PartialLimit != 0;
  for (;;)
  {
    // Tested before asking for a packet, so a full buffer, or a transfer of length 0, finishes
    // without consuming one.
    if (io_rState.m_Received == length)
      return partial ? LIBUSB_TRANSFER_TIMED_OUT : LIBUSB_TRANSFER_COMPLETED;
    const std::optional<std::size_t> size = io_rConnection.NextPacketSize(io_rTransfer.endpoint);
    if (!size)
      return std::nullopt;
    if (*size > length - io_rState.m_Received)
    {
      // Only possible when the length is not a multiple of 64: the packet is lost, as on the bus.
      io_rConnection.TakePacket(io_rTransfer.endpoint, nullptr);
      return LIBUSB_TRANSFER_OVERFLOW;
    }
    io_rConnection.TakePacket(io_rTransfer.endpoint, io_rTransfer.buffer + io_rState.m_Received);
    io_rState.m_Received += *size;
    // A packet below the maximum size, even an empty one, marks the end of the sender's write: 130
    // bytes arrive as 64, 64 and 2.
    const bool writeEnded = *size < UsbSimWire::s_MaxPacketSize;
    // With a partial limit set, the transfer reports a timeout but keeps the bytes received so
    // far.
    if (partial && (writeEnded || io_rState.m_Received >= io_rState.m_PartialLimit))
      return LIBUSB_TRANSFER_TIMED_OUT;
    if (writeEnded)
      return (io_rTransfer.flags & LIBUSB_TRANSFER_SHORT_NOT_OK) && io_rState.m_Received < length
                 ? LIBUSB_TRANSFER_ERROR
                 : LIBUSB_TRANSFER_COMPLETED;
  }
}

std::optional<libusb_transfer_status> SendOut(VConnection& io_rConnection, const libusb_transfer& i_rTransfer,
                                              ITransferState& io_rState)
{
  if (!io_rConnection.CanQueueOut())
    return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(i_rTransfer.length);
  std::vector<std::uint8_t> fields(1 + length);
  fields[0] = i_rTransfer.endpoint;
  if (length > 0)
    std::memcpy(fields.data() + 1, i_rTransfer.buffer, length);
  io_rConnection.Queue(UsbSimWire::s_Out, fields.data(), fields.size());
  // A payload of 128 bytes fills its packets exactly, so the endpoint byte is queued alone as an
  // empty packet to end it. A length of 0 was already queued in that form.
  if ((i_rTransfer.flags & LIBUSB_TRANSFER_ADD_ZERO_PACKET) && length > 0 && length % UsbSimWire::s_MaxPacketSize == 0)
    io_rConnection.Queue(UsbSimWire::s_Out, fields.data(), 1);
  io_rState.m_Received = length;
  return LIBUSB_TRANSFER_COMPLETED;
}
} // namespace UsbSim
