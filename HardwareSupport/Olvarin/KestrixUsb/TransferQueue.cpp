/*
 * Runs the transfers of a sensor device one at a time, in the order they were added.
 * SendFrontCommand sends the front entry's command; the reply starts the progress timer, and
 * matching notifications are then passed to the transfer until it reports that it is over.
 * CompleteActiveTransfer removes the front entry, and its callers follow with SendFrontCommand to
 * start the next one. Replies, notifications, stop requests and timer checks can compete to end a
 * transfer, so each takes m_Mutex and first checks that the front is still the transfer it means.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/TransferQueue.h"

#include "HardwareSupport/Olvarin/KestrixCommon/MessageType.h"

#include <boost/thread/locks.hpp>

#include <chrono>
#include <functional>

namespace KestrixUsb::Detail
{
// The timer runs on the callback service, so its progress checks arrive there as well.
VTransferQueue::VTransferQueue(std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackService)
    : m_ProgressTimer(i_pCallbackService->Service())
{
}

VTransferQueue::~VTransferQueue() = default;

void VTransferQueue::AddTransfer(std::shared_ptr<ITransfer> const& i_rpTransfer,
                                 std::shared_ptr<VDeviceConnectionUsb> const& i_rpConnection,
                                 KestrixCommon::VPacket&& i_rCommandPacket)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    m_Transfers.push_back(IEntry{i_rpTransfer, i_rpConnection, std::move(i_rCommandPacket)});
    // A size of 1 means the queue was empty and nothing is active. Otherwise the command waits
    // until the transfers ahead have ended.
    if (m_Transfers.size() == 1)
        SendFrontCommand();
}

void VTransferQueue::OnTransferCommandReply(TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                            std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_Transfers.empty())
        return;
    std::shared_ptr<ITransfer> const pTransfer = m_Transfers.front().m_pTransfer;
    if (pTransfer->ConnectionId() != i_ConnectionId || pTransfer->TransferId() != i_TransferId)
        return; // the reply of a transfer that has been stopped
    // Timing starts with the reply, so the wait for the reply itself is not limited here. The
    // timer is armed before the transfer sees the reply, because a transfer that ends at once has
    // it cancelled again by CompleteActiveTransfer.
    m_ProgressCount = 0;
    ArmProgressTimer(pTransfer, 0);
    // A null command counts as a failure. On failure OnCommandReply is skipped and
    // CompleteActiveTransfer reports the result; on success the transfer has posted its own end
    // call by the time it returns true.
    ZEL::IResult const Result = i_rpCommand ? i_rpCommand->Result() : ZEL::Result::Failed;
    if (Result && !pTransfer->OnCommandReply(i_rpCommand))
        return;
    CompleteActiveTransfer(Result);
    SendFrontCommand();
}

void VTransferQueue::OnNotificationPacket(TConnectionId i_ConnectionId,
                                          std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_Transfers.empty())
        return;
    // Both references point into the front entry, which CompleteActiveTransfer destroys, so they
    // must not be used after that call.
    std::shared_ptr<ITransfer> const& rpTransfer = m_Transfers.front().m_pTransfer;
    std::shared_ptr<KestrixCommon::VCommand> const& rpCommand = rpTransfer->TransferCommand();
    // Without an accepted reply there is no command to match against, so earlier notifications are
    // dropped.
    if (rpTransfer->ConnectionId() != i_ConnectionId || !rpCommand)
        return;
    KestrixCommon::VPacket const& rCommandPacket = rpCommand->Command();
    // Notifications left over from another command are ignored and do not count as progress.
    if (i_rpPacket->MessageType() != KestrixCommon::CommandNotifyMessageType(rCommandPacket.MessageType()) ||
        i_rpPacket->MessageId() != rCommandPacket.MessageId())
        return;
    ++m_ProgressCount;
    if (!rpTransfer->OnNotifyPacket(i_rpPacket))
        return;
    CompleteActiveTransfer(ZEL::Result::Ok);
    SendFrontCommand();
}

ZEL::IResult VTransferQueue::StopPendingTransfer(TConnectionId i_ConnectionId, TTransferId i_TransferId,
                                                 ZEL::IResult i_Result)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_Transfers.empty())
        return ZEL::Result::Failed;
    std::shared_ptr<ITransfer> const& rpTransfer = m_Transfers.front().m_pTransfer;
    if (rpTransfer->ConnectionId() != i_ConnectionId)
        return ZEL::Result::NotConnected;
    if (rpTransfer->TransferId() != i_TransferId)
        return ZEL::Result::Canceled;
    // A success must become a failure here: CompleteActiveTransfer calls OnFailure only for
    // failures, and the handler would otherwise never get its end call.
    CompleteActiveTransfer(i_Result ? ZEL::Result::Canceled : i_Result);
    SendFrontCommand();
    return ZEL::Result::Ok;
}

void VTransferQueue::StopAllTransfers(TConnectionId i_ConnectionId, ZEL::IResult i_Result)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    ZEL::IResult const Outcome = i_Result ? ZEL::Result::Canceled : i_Result;
    // The next command is sent only after the loop, so none goes out for a transfer that is about
    // to be stopped.
    while (!m_Transfers.empty() && m_Transfers.front().m_pTransfer->ConnectionId() == i_ConnectionId)
        CompleteActiveTransfer(Outcome);
    // If the front belonged to another connection from the start, its command has already been
    // sent and this does nothing.
    SendFrontCommand();
}

bool VTransferQueue::CancelWaitingTransfer(TConnectionId i_ConnectionId, TTransferId i_TransferId)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    for (auto it = m_Transfers.begin(); it != m_Transfers.end(); ++it)
    {
        if (it != m_Transfers.begin() && it->m_CommandPacket && it->m_pTransfer->ConnectionId() == i_ConnectionId &&
            it->m_pTransfer->TransferId() == i_TransferId)
        {
            // The active transfer is untouched, so neither the timer nor SendFrontCommand is
            // needed. The erase invalidates the iterator, hence the immediate return.
            it->m_pTransfer->OnFailure(ZEL::Result::Canceled);
            m_Transfers.erase(it);
            return true;
        }
    }
    return false;
}

void VTransferQueue::CompleteActiveTransfer(ZEL::IResult i_Outcome)
{
    if (m_Transfers.empty())
        return;
    // A success means that the transfer has already posted its end call, so it is only removed.
    if (!i_Outcome)
        m_Transfers.front().m_pTransfer->OnFailure(i_Outcome);
    m_Transfers.pop_front();
    m_ProgressTimer.cancel();
}

void VTransferQueue::SendFrontCommand()
{
    // The packet is present only until it is sent, which makes repeated calls harmless. The loop
    // goes on past entries whose connection is gone and stops after one command.
    while (!m_Transfers.empty() && m_Transfers.front().m_CommandPacket)
    {
        IEntry& rEntry = m_Transfers.front();
        std::shared_ptr<VDeviceConnectionUsb> const pConnection = rEntry.m_pConnection.lock();
        if (!pConnection)
        {
            CompleteActiveTransfer(ZEL::Result::NotConnected);
            continue;
        }
        KestrixCommon::VPacket packet = std::move(*rEntry.m_CommandPacket);
        // Moving from the packet leaves the optional filled; the reset is what marks the entry as
        // sent.
        rEntry.m_CommandPacket.reset();
        // The connection completes the command on the callback service, never inside this call.
        pConnection->SendCommand(std::move(packet),
                                 std::bind(&VTransferQueue::OnTransferCommandReply, Shared<VTransferQueue>(),
                                           rEntry.m_pTransfer->ConnectionId(), rEntry.m_pTransfer->TransferId(),
                                           std::placeholders::_1));
        return;
    }
}

void VTransferQueue::ArmProgressTimer(std::weak_ptr<ITransfer> const& i_rpTransfer, TUInt64 i_CountAtArming)
{
    // Setting a new expiry also cancels a wait still pending, whose handler then gets
    // operation_aborted.
    m_ProgressTimer.expires_after(std::chrono::seconds(s_ProgressTimeoutSeconds));
    // The wait keeps the queue alive but holds the transfer weakly, so a finished transfer is not
    // kept for the timer's sake.
    m_ProgressTimer.async_wait([pQueue = Shared<VTransferQueue>(), pTransfer = i_rpTransfer,
                                i_CountAtArming](boost::system::error_code const& i_rError) {
        pQueue->OnProgressCheck(i_rError, pTransfer, i_CountAtArming);
    });
}

void VTransferQueue::OnProgressCheck(boost::system::error_code const& i_rError,
                                     std::weak_ptr<ITransfer> const& i_rpTransfer, TUInt64 i_CountAtArming)
{
    if (i_rError == boost::asio::error::operation_aborted)
        return;
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    // Cancelling cannot recall a handler that is already due, so a check may arrive after its
    // transfer has ended. It must not end the one now in front.
    if (m_Transfers.empty() || m_Transfers.front().m_pTransfer != i_rpTransfer.lock())
        return;
    // Items only raise the count and do not restart the timer. With the last item 0.1 s after
    // arming, the check at 1 s sees a change and rearms, and the one at 2 s ends the transfer, 1.9
    // s after that item.
    if (m_ProgressCount == i_CountAtArming)
    {
        CompleteActiveTransfer(ZEL::Result::TimedOut);
        SendFrontCommand();
        return;
    }
    ArmProgressTimer(i_rpTransfer, m_ProgressCount);
}
} // namespace KestrixUsb::Detail
