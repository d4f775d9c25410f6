/*
 * Builds the packets the simulated sensor sends, with MakeNotification as the one place where
 * type, payload and message id are put together. Replies and error responses differ only in the
 * type and payload they hand to it.
 */
#include "tools/sensor-sim/Codec/DevicePackets.h"

#include "tools/sensor-sim/Codec/DevicePayloads.h"

#include <cstdint>

namespace SensorSim
{
KestrixCommon::VPacket MakeReply(KestrixCommon::VPacket const& i_rCommand, std::vector<std::byte> const& i_rPayload)
{
    // The sum is formed on the type's numeric value, so a command of type 10 is answered by type
    // 11.
    auto const ReplyType =
        static_cast<KestrixCommon::EMessageType>(static_cast<std::uint8_t>(i_rCommand.MessageType()) + 1);
    return MakeNotification(ReplyType, i_rCommand.MessageId(), i_rPayload);
}

KestrixCommon::VPacket MakeErrorResponse(KestrixCommon::TMessageId i_Id, KestrixCommon::EResultCode i_Code)
{
    return MakeNotification(KestrixCommon::EMessageType::ERROR_RESPONSE, i_Id, ErrorResponsePayload(i_Code));
}

KestrixCommon::VPacket MakeNotification(KestrixCommon::EMessageType i_Type, KestrixCommon::TMessageId i_Id,
                                        std::vector<std::byte> const& i_rPayload)
{
    KestrixCommon::VPacket packet(i_Type, i_rPayload);
    // The constructor takes only type and payload, so the id is set afterwards; it is what ties a
    // reply to its command.
    packet.SetMessageId(i_Id);
    return packet;
}
} // namespace SensorSim
