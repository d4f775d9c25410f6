// KestrixUsb::ITransferSessionListHandler: receives a session-list transfer (GET_SESSION_LIST): the reply, each
// session record, then the end. Calls arrive one at a time on the sensor device's callback service, never inside
// the call that started the transfer; see ITransferSessionDataHandler.h for the full calling contract.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionInfo.h"

namespace KestrixUsb
{
class ITransferSessionListHandler
{
public:
    virtual ~ITransferSessionListHandler() = default;

    // At most once, first: the session count that follows and the sensor's maximum session count.
    virtual void SessionListReply(ZEL::IKestrixSessionListReply const& i_rReply) = 0;
    // Once per session record, after the reply.
    virtual void SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo) = 0;
    // Exactly once, last: Ok after the announced count of records (or a reply announcing none), else the
    // failure that ended the transfer.
    virtual void SessionListEnd(ZEL::IResult i_Result) = 0;
};
} // namespace KestrixUsb
