// KestrixUsb::VTransferSessionListHandler: collects a list transfer's session records in memory. Interface
// operations: one thread at a time (the transfer's postal service); queries and waits: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KestrixUsb
{
class VKestrixUsbDevice;

class VTransferSessionListHandler : public ITransferSessionListHandler, public ZEL::VShared
{
public:
    // Called with the handler after the reply and each item (progress) or after the end (completion), on
    // the thread that delivered the operation, with no lock of the handler held.
    using TCallback = std::function<void(std::shared_ptr<VTransferSessionListHandler> const&)>;

    // The item vector reserves room for at most this many of the sessions a reply announces.
    static constexpr TInt32 s_MaximumReservedSessions = 256;

    // Creates a handler and starts its list transfer on the device; the transfer id is stored before any
    // query can see the handler.
    static std::shared_ptr<VTransferSessionListHandler> StartTransfer(VKestrixUsbDevice& io_rDevice,
                                                                      TCallback i_Completion, TCallback i_Progress);

    VTransferSessionListHandler(TCallback i_Completion, TCallback i_Progress);

    void SessionListReply(ZEL::IKestrixSessionListReply const& i_rReply) override;
    void SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo) override;
    // The end result is i_Result when it is a failure; a success becomes Failed when no reply came, the reply
    // announced a negative count or fewer items arrived than it announced.
    void SessionListEnd(ZEL::IResult i_Result) override;

    TTransferId TransferId() const;
    // Waits up to i_Milliseconds for the end: true with its result, false on time-out.
    bool Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const;
    // Waits up to i_Milliseconds for the reply or the end: true with the reply's session count when a reply
    // came, else false.
    bool TransferInfo(TInt32& o_rSessionCount, TUInt32 i_Milliseconds) const;
    TInt32 TransferredItemCount() const;
    // A copy of the session records in arrival order.
    std::vector<ZEL::IKestrixSessionInfo> TransferredItems() const;
    // The reply's maximum session count; -1 before the reply.
    TInt32 MaximumSessionCount() const;

private:
    TCallback const m_Completion;
    TCallback const m_Progress;
    mutable std::mutex m_Mutex; // guards every member below
    mutable std::condition_variable m_Condition; // the reply or the end arrived
    TTransferId m_TransferId;
    std::optional<ZEL::IKestrixSessionListReply> m_Reply;
    std::vector<ZEL::IKestrixSessionInfo> m_Items;
    TInt32 m_MaximumSessionCount = -1;
    std::optional<ZEL::IResult> m_EndResult;
};
} // namespace KestrixUsb
