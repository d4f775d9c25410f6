#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"

#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include <algorithm>
#include <chrono>
#include <utility>

namespace KestrixUsb
{
std::shared_ptr<VTransferSessionListHandler> VTransferSessionListHandler::StartTransfer(VKestrixUsbDevice& io_rDevice,
                                                                                       TCallback i_Completion,
                                                                                       TCallback i_Progress)
{
    std::shared_ptr<VTransferSessionListHandler> const pHandler =
        ZEL::MakeShared<VTransferSessionListHandler>(std::move(i_Completion), std::move(i_Progress));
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
        if (i_rReply.m_SessionCount > 0)
        {
            m_Items.reserve(static_cast<std::size_t>(std::min(i_rReply.m_SessionCount, s_MaximumReservedSessions)));
        }
        m_MaximumSessionCount = i_rReply.m_MaximumSessionCount;
    }
    m_Condition.notify_all();
    Notify(m_Progress);
}

void VTransferSessionListHandler::SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Items.push_back(i_rInfo);
    }
    Notify(m_Progress);
}

void VTransferSessionListHandler::SessionListEnd(ZEL::IResult i_Result)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        ZEL::IResult Result = i_Result;
        if (Result && (!m_Reply || m_Reply->m_SessionCount < 0 ||
                       m_Items.size() < static_cast<std::size_t>(m_Reply->m_SessionCount)))
        {
            Result = ZEL::Result::Failed;
        }
        m_EndResult = Result;
    }
    m_Condition.notify_all();
    Notify(m_Completion);
}

TTransferId VTransferSessionListHandler::TransferId() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_TransferId;
}

bool VTransferSessionListHandler::Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    if (!m_Condition.wait_for(Lock, std::chrono::milliseconds(i_Milliseconds),
                              [this] { return m_EndResult.has_value(); }))
    {
        return false;
    }
    o_rResult = *m_EndResult;
    return true;
}

bool VTransferSessionListHandler::TransferInfo(TInt32& o_rSessionCount, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    m_Condition.wait_for(Lock, std::chrono::milliseconds(i_Milliseconds),
                         [this] { return m_Reply.has_value() || m_EndResult.has_value(); });
    if (!m_Reply)
    {
        return false;
    }
    o_rSessionCount = m_Reply->m_SessionCount;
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
    return m_Items;
}

TInt32 VTransferSessionListHandler::MaximumSessionCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_MaximumSessionCount;
}

void VTransferSessionListHandler::Notify(TCallback const& i_rCallback)
{
    if (i_rCallback)
    {
        i_rCallback(ZEL::Shared(this));
    }
}
} // namespace KestrixUsb
