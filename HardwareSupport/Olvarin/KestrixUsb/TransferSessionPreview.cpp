/*
 * Decodes the reply and the records of one session's preview and hands them to the handler in
 * posted jobs, followed by the end result. A failed decoding posts nothing and goes back to the
 * caller as the result. The reply is completed with the session id kept since construction, which
 * ties it to the session that was asked for.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionPreview.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"

namespace KestrixUsb::Detail
{
VTransferSessionPreview::VTransferSessionPreview(std::shared_ptr<ZEL::IPostalService> i_pPostalService,
                                                 TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                                 std::shared_ptr<ITransferSessionPreviewHandler> i_pHandler,
                                                 ZEL::IKestrixUuid const& i_rSessionId)
    : VItemTransfer(std::move(i_pPostalService), i_ConnectionId, i_TransferId), m_pHandler(std::move(i_pHandler)),
      m_SessionId(i_rSessionId)
{
}

ZEL::IResult VTransferSessionPreview::ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount)
{
    ZEL::IKestrixSessionPreviewReply reply;
    ZEL::IResult const Result = KestrixCommon::MarshalTransferSessionPreviewReply(i_rCommand, reply);
    if (Result)
    {
        o_rExpectedCount = static_cast<TUInt64>(static_cast<TInt64>(reply.m_RecordCount));
        // Must come before Post, because the job takes its own copy of the reply.
        reply.m_SessionId = m_SessionId;
        Post([pHandler = m_pHandler, reply]() { pHandler->SessionPreviewReply(reply); });
    }
    return Result;
}

ZEL::IResult VTransferSessionPreview::ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                                               KestrixCommon::TMessageId i_Id)
{
    ZEL::IKestrixRecordHeader header;
    std::vector<std::byte> samples;
    ZEL::IResult const Result = KestrixCommon::MarshalTransferSessionPreviewNotify(*i_rpPacket, i_Id, header, samples);
    if (Result)
    {
        // The sample vector is moved into the job, which spares a copy of its bytes; the packet is
        // not captured, since the job needs just the decoded header and samples.
        Post([pHandler = m_pHandler, header, samples = std::move(samples)]() {
            pHandler->SessionPreviewItem(header, samples);
        });
    }
    return Result;
}

void VTransferSessionPreview::PostEnd(ZEL::IResult i_Result)
{
    Post([pHandler = m_pHandler, i_Result]() { pHandler->SessionPreviewEnd(i_Result); });
}
} // namespace KestrixUsb::Detail
