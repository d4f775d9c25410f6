// KestrixUsb::Detail::VTransferSessionPreview: the session-preview transfer (GET_SESSION_PREVIEW, items
// NOTIFY_SESSION_PREVIEW) of one session, delivering to an ITransferSessionPreviewHandler. Called only under the
// transfer queue's lock.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionPreviewHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ItemTransfer.h"

#include <memory>

namespace KestrixUsb::Detail
{
class VTransferSessionPreview final : public VItemTransfer
{
public:
    // Keeps a copy of the session id, so the caller's object need not outlive the call.
    VTransferSessionPreview(std::shared_ptr<ZEL::IPostalService> i_pPostalService, TConnectionId i_ConnectionId,
                            TTransferId i_TransferId, std::shared_ptr<ITransferSessionPreviewHandler> i_pHandler,
                            ZEL::IKestrixUuid const& i_rSessionId);

private:
    // On success sets the expected count and posts the reply; otherwise does neither and returns
    // the decoding failure.
    ZEL::IResult ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount) override;
    // The packet is read during the call alone: the job gets the decoded header and samples.
    ZEL::IResult ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                          KestrixCommon::TMessageId i_Id) override;
    void PostEnd(ZEL::IResult i_Result) override;

    // Shared with the posted jobs, so jobs still waiting can outlive this transfer.
    std::shared_ptr<ITransferSessionPreviewHandler> const m_pHandler;
    ZEL::IKestrixUuid const m_SessionId;
};
} // namespace KestrixUsb::Detail
