// Moves data between a bulk (or interrupt) transfer and a device connection under USB's rules for
// 64-byte packets. Called under the context mutex, while the transfer is in flight.
#pragma once

#include "tools/usbsim/Connection.h"
#include "tools/usbsim/TransferState.h"

#include <libusb.h>
#include <optional>

namespace UsbSim
{
// IN: takes the endpoint's packets into the buffer. Returns the completion status when the transfer
// is done (buffer full, a short packet or ZLP, an overflow, a USBSIM_FAULT_PARTIAL limit), else none.
std::optional<libusb_transfer_status> ReceiveIn(VConnection& io_rConnection, libusb_transfer& io_rTransfer,
                                                ITransferState& io_rState);

// OUT: reads the buffer now and queues it as one OUT frame (and a ZLP frame with
// LIBUSB_TRANSFER_ADD_ZERO_PACKET); returns LIBUSB_TRANSFER_COMPLETED, or none while the device is
// not reading.
std::optional<libusb_transfer_status> SendOut(VConnection& io_rConnection, const libusb_transfer& i_rTransfer,
                                              ITransferState& io_rState);
} // namespace UsbSim
