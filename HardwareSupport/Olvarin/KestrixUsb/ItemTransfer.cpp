/*
 * Feeds a transfer's reply, notifications and failures through one end check: false keeps the
 * transfer going, true means its end call has been posted.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/ItemTransfer.h"

#include "Core/DebugServices/Assert.h"

namespace KestrixUsb::Detail
{
bool VItemTransfer::OnCommandReply(std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand)
{
    m_pTransferCommand = i_rpCommand;
    return CheckCompleteAndNotify(ReadReply(*i_rpCommand, m_ExpectedCount));
}

bool VItemTransfer::OnNotifyPacket(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket)
{
    ASSERT_WARN(m_pTransferCommand);
    if (!m_pTransferCommand)
        return CheckCompleteAndNotify(ZEL::Result::ProtocolFailure);
    // Counted before the check, so the last announced item itself ends the transfer.
    ++m_ReceivedCount;
    return CheckCompleteAndNotify(ReadItem(i_rpPacket, m_pTransferCommand->Command().MessageId()));
}

bool VItemTransfer::OnFailure(ZEL::IResult i_Result)
{
    return CheckCompleteAndNotify(i_Result);
}

bool VItemTransfer::CheckCompleteAndNotify(ZEL::IResult i_Outcome)
{
    // With 3 announced, items 1 and 2 return false and item 3 posts Ok; with 0 announced the reply
    // ends it.
    if (i_Outcome && m_ReceivedCount < m_ExpectedCount)
        return false;
    PostEnd(i_Outcome);
    return true;
}
} // namespace KestrixUsb::Detail
