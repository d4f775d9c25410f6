// KestrixUsb::ITransferSessionDataHandler: receives a session-data transfer (GET_SESSION_DATA): the reply, each
// record (decoded, then raw), then the end. The calling contract of every transfer handler:
// - at most one reply call, then item calls, then exactly one end call; nothing after the end. A reply that cannot
//   be read ends the transfer without a reply call; a reply announcing no items is followed at once by the end.
// - the end carries Ok right after the item that reaches the announced count, or the failure that ended the
//   transfer: the command's own result (error response, TimedOut, connection shut down), the reader's failure,
//   ProtocolFailure, TimedOut after one second without items, Canceled, or NotConnected.
// - every call is a job posted to the sensor device's callback service, holding the handler and copies of the
//   arguments: the calls of one transfer run one at a time on that thread, never inside the call that started
//   the transfer (an implementation may hold its own lock around starting it).
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"

#include <cstddef>
#include <vector>

namespace KestrixUsb
{
class ITransferSessionDataHandler
{
public:
    virtual ~ITransferSessionDataHandler() = default;

    // At most once, first: the record count that follows; its session id is the one the transfer was started for.
    virtual void SessionDataReply(ZEL::IKestrixSessionDataReply const& i_rReply) = 0;
    // Once per NOTIFY_SESSION_DATA record: its 60-byte header decoded and the sample bytes after it.
    virtual void SessionDataItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                                 std::vector<std::byte> const& i_rSamples) = 0;
    // Right after each SessionDataItem: the same notification as received, the whole packet (4-byte packet
    // header, record header, samples). Does nothing unless overridden.
    virtual void RawSessionDataItem(std::vector<std::byte> const& i_rPacket) { static_cast<void>(i_rPacket); }
    // Exactly once, last: Ok or the failure that ended the transfer.
    virtual void SessionDataEnd(ZEL::IResult i_Result) = 0;
};
} // namespace KestrixUsb
