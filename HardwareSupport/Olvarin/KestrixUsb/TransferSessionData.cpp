/*
 * Decodes the reply and the items of one session's data transfer and passes them, and the
 * transfer's end, to the handler from posted jobs. ReadReply and ReadItem post nothing when
 * decoding fails and return that failure to their caller. The jobs hold copies or shared ownership
 * of what they use, so they can run after the override has returned.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionData.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"

namespace KestrixUsb::Detail
{
VTransferSessionData::VTransferSessionData(std::shared_ptr<ZEL::IPostalService> i_pPostalService,
                                           TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                           std::shared_ptr<ITransferSessionDataHandler> i_pHandler,
                                           ZEL::IKestrixUuid const& i_rSessionId)
    : VItemTransfer(std::move(i_pPostalService), i_ConnectionId, i_TransferId), m_pHandler(std::move(i_pHandler)),
      m_SessionId(i_rSessionId)
{
}

ZEL::IResult VTransferSessionData::ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount)
{
    ZEL::IKestrixSessionDataReply reply;
    ZEL::IResult const Result = KestrixCommon::MarshalTransferSessionDataReply(i_rCommand, reply);
    if (Result)
    {
        // Widening keeps the sign: a count of 5 stays 5, while -1 becomes 2^64 - 1.
        o_rExpectedCount = static_cast<TUInt64>(static_cast<TInt64>(reply.m_RecordCount));
        // The id given at construction must be set before the job copies the reply, or the handler
        // would get whatever id the decoding left there.
        reply.m_SessionId = m_SessionId;
        Post([pHandler = m_pHandler, reply]() { pHandler->SessionDataReply(reply); });
    }
    return Result;
}

ZEL::IResult VTransferSessionData::ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                                            KestrixCommon::TMessageId i_Id)
{
    ZEL::IKestrixRecordHeader header;
    std::vector<std::byte> samples;
    ZEL::IResult const Result = KestrixCommon::MarshalTransferSessionDataNotify(*i_rpPacket, i_Id, header, samples);
    if (Result)
    {
        // One job for both calls keeps them adjacent; the packet is shared read-only, so the raw call gets its
        // bytes without another copy.
        Post([pHandler = m_pHandler, header, samples = std::move(samples), pPacket = i_rpPacket]() {
            pHandler->SessionDataItem(header, samples);
            pHandler->RawSessionDataItem(pPacket->Data());
        });
    }
    return Result;
}

void VTransferSessionData::PostEnd(ZEL::IResult i_Result)
{
    Post([pHandler = m_pHandler, i_Result]() { pHandler->SessionDataEnd(i_Result); });
}
} // namespace KestrixUsb::Detail
