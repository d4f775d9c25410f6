// KestrixUsb::ITransferSessionPreviewHandler: receives a session-preview transfer (GET_SESSION_PREVIEW): the reply,
// each preview record, then the end. Calls arrive one at a time on the sensor device's callback service, never
// inside the call that started the transfer; see ITransferSessionDataHandler.h for the full calling contract.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"

#include <cstddef>
#include <vector>

namespace KestrixUsb
{
class ITransferSessionPreviewHandler
{
public:
    virtual ~ITransferSessionPreviewHandler() = default;

    // At most once, first: the record count that follows; its session id is the one the transfer was started for.
    virtual void SessionPreviewReply(ZEL::IKestrixSessionPreviewReply const& i_rReply) = 0;
    // Once per NOTIFY_SESSION_PREVIEW record: its 60-byte header decoded and the sample bytes after it.
    virtual void SessionPreviewItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                                    std::vector<std::byte> const& i_rSamples) = 0;
    // Exactly once, last: Ok or the failure that ended the transfer.
    virtual void SessionPreviewEnd(ZEL::IResult i_Result) = 0;
};
} // namespace KestrixUsb
