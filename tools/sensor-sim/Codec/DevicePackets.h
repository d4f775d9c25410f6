// Whole packets as the sensor sends them: a command's reply, an error response and a notification, each stamped with
// the message id it answers. Pure functions: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"

#include <cstddef>
#include <vector>

namespace SensorSim
{
// The reply to i_rCommand: its type + 1 and its message id, with the payload.
KestrixCommon::VPacket MakeReply(KestrixCommon::VPacket const& i_rCommand, std::vector<std::byte> const& i_rPayload);

// The error response (type 255) with the command's message id and the u32 code.
KestrixCommon::VPacket MakeErrorResponse(KestrixCommon::TMessageId i_Id, KestrixCommon::EResultCode i_Code);

// A notification of the type with the message id (that of the command that started the transfer, 0 when
// unsolicited).
KestrixCommon::VPacket MakeNotification(KestrixCommon::EMessageType i_Type, KestrixCommon::TMessageId i_Id,
                                        std::vector<std::byte> const& i_rPayload);
} // namespace SensorSim
