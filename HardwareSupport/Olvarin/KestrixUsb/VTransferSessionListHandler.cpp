/*
 * Collects the session records of one list transfer in memory and lets other threads wait for the
 * outcome. The reply, each item and the end change the state under m_Mutex, release it and then
 * run a callback, so the callback can query the handler without locking itself out. The reply and
 * the end also wake the waiting queries. The end compares the stored items with the announced
 * count to settle the result that Complete hands out.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"

#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferHandlerSupport.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace KestrixUsb
{
std::shared_ptr<VTransferSessionListHandler> VTransferSessionListHandler::StartTransfer(VKestrixUsbDevice& io_rDevice,
                                                                                       TCallback i_Completion,
                                                                                       TCallback i_Progress)
{
    std::shared_ptr<VTransferSessionListHandler> const pHandler =
        ZEL::MakeShared<VTransferSessionListHandler>(std::move(i_Completion), std::move(i_Progress));
    // Holding the lock across the device call makes an operation delivered on another thread wait
    // until m_TransferId is stored. The device must not deliver an operation on this thread inside
    // the call, because m_Mutex is not recursive.
    std::lock_guard<std::mutex> const Lock(pHandler->m_Mutex);
    pHandler->m_TransferId = io_rDevice.TransferSessionList(pHandler);
    return pHandler;
}

VTransferSessionListHandler::VTransferSessionListHandler(TCallback i_Completion, TCallback i_Progress)
    : m_Completion(std::move(i_Completion)), m_Progress(std::move(i_Progress))
{
}

void VTransferSessionListHandler::SessionListReply(ZEL::IKestrixSessionListReply const& i_rReply)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Reply = i_rReply;
        // A negative count would turn into a huge size_t and make reserve throw. The cap bounds
        // memory taken on the reply's word alone: 10000 announced sessions reserve 256 places, and
        // the vector grows as items arrive.
        if (i_rReply.m_SessionCount > 0)
        {
            m_Items.reserve(static_cast<std::size_t>(std::min(i_rReply.m_SessionCount, s_MaximumReservedSessions)));
        }
        m_MaximumSessionCount = i_rReply.m_MaximumSessionCount;
    }
    m_Condition.notify_all();
    Detail::CallBack(m_Progress, *this);
}

void VTransferSessionListHandler::SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Items.push_back(i_rInfo);
    }
    // Nothing is notified here, since the waits end only on the reply or the end.
    Detail::CallBack(m_Progress, *this);
}

void VTransferSessionListHandler::SessionListEnd(ZEL::IResult i_Result)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // A negative session count counts as more sessions than any number of items.
        std::optional<TInt64> Announced;
        // Announced stays empty without a reply, which keeps that case apart from a reply
        // announcing 0 sessions, where no items is a success. A count of -1 becomes the largest
        // TInt64, which no item count reaches.
        if (m_Reply)
        {
            Announced = m_Reply->m_SessionCount >= 0 ? m_Reply->m_SessionCount : std::numeric_limits<TInt64>::max();
        }
        m_EndResult =
            Detail::TransferEndResult(i_Result, ZEL::Result::Ok, Announced, static_cast<TInt64>(m_Items.size()));
    }
    m_Condition.notify_all();
    Detail::CallBack(m_Completion, *this);
}

TTransferId VTransferSessionListHandler::TransferId() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_TransferId;
}

bool VTransferSessionListHandler::Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    return Detail::WaitForEnd(Lock, m_Condition, m_EndResult, o_rResult, i_Milliseconds);
}

bool VTransferSessionListHandler::TransferInfo(TInt32& o_rSessionCount, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    ZEL::IKestrixSessionListReply const* const pReply =
        Detail::WaitForReply(Lock, m_Condition, m_Reply, m_EndResult, std::optional(i_Milliseconds));
    // On time-out, or an end without a reply, o_rSessionCount keeps the caller's value.
    if (pReply == nullptr)
    {
        return false;
    }
    o_rSessionCount = pReply->m_SessionCount;
    return true;
}

TInt32 VTransferSessionListHandler::TransferredItemCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return static_cast<TInt32>(m_Items.size());
}

std::vector<ZEL::IKestrixSessionInfo> VTransferSessionListHandler::TransferredItems() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    // The copy is finished before Lock is released, so an item arriving later cannot disturb it.
    return m_Items;
}

TInt32 VTransferSessionListHandler::MaximumSessionCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_MaximumSessionCount;
}
} // namespace KestrixUsb
