/*
 * Passes a session list to its handler as one reply, one call per decoded session and an end, each
 * from a posted job. ReadReply and ReadItem decode first and post on success, then return the
 * decoding result. The shared pointer held by a job keeps the handler alive until that job is
 * done, even if the transfer object is gone by then.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionList.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"

namespace KestrixUsb::Detail
{
VTransferSessionList::VTransferSessionList(std::shared_ptr<ZEL::IPostalService> i_pPostalService,
                                           TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                           std::shared_ptr<ITransferSessionListHandler> i_pHandler)
    : VItemTransfer(std::move(i_pPostalService), i_ConnectionId, i_TransferId), m_pHandler(std::move(i_pHandler))
{
}

ZEL::IResult VTransferSessionList::ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount)
{
    ZEL::IKestrixSessionListReply reply;
    ZEL::IResult const Result = KestrixCommon::MarshalTransferSessionListReply(i_rCommand, reply);
    if (Result)
    {
        // Reached on success alone, so a reply that cannot be decoded leaves the caller's count as
        // it was.
        o_rExpectedCount = static_cast<TUInt64>(static_cast<TInt64>(reply.m_SessionCount));
        Post([pHandler = m_pHandler, reply]() { pHandler->SessionListReply(reply); });
    }
    return Result;
}

ZEL::IResult VTransferSessionList::ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                                            KestrixCommon::TMessageId i_Id)
{
    ZEL::IKestrixSessionInfo info;
    ZEL::IResult const Result = KestrixCommon::MarshalTransferSessionListNotify(*i_rpPacket, i_Id, info);
    if (Result)
        Post([pHandler = m_pHandler, info]() { pHandler->SessionListItem(info); });
    return Result;
}

void VTransferSessionList::PostEnd(ZEL::IResult i_Result)
{
    Post([pHandler = m_pHandler, i_Result]() { pHandler->SessionListEnd(i_Result); });
}
} // namespace KestrixUsb::Detail
