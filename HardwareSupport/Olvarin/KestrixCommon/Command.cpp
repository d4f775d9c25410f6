/*
 * Keeps a command's one-shot outcome in a promise that several threads can wait on through a
 * shared future. Complete passes into CompleteOnce, which stores the outcome first and then runs
 * or posts the completion function, so that function can read Result and Reply without blocking.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"

#include "Core/NotificationSystem/ZELPostalService.h"

namespace KestrixCommon
{
// The future is taken from m_Promise, so m_Promise must stay declared before it.
VCommand::VCommand(VPacket&& i_rCommandPacket, TCompletion const& i_rCompletion)
    : m_CommandPacket(std::move(i_rCommandPacket)), m_Promise(), m_Future(m_Promise.get_future().share()),
      m_Completion(i_rCompletion)
{
}

bool VCommand::Ready(std::chrono::duration<double> i_Timeout) const
{
    return m_Future.wait_for(i_Timeout) == std::future_status::ready;
}

ZEL::IResult VCommand::Result() const
{
    return m_Future.get().first;
}

std::shared_ptr<VPacket> VCommand::Reply() const
{
    return m_Future.get().second;
}

void VCommand::CompleteOnce(ZEL::IResult i_Result, std::shared_ptr<VPacket> i_pReply,
                            std::shared_ptr<ZEL::IPostalService> const& i_rpService)
{
    try
    {
        // set_value throws when an outcome is already stored, and that exception is the gate
        // between racing callers; no lock is needed.
        m_Promise.set_value(TOutcome(i_Result, std::move(i_pReply)));
    }
    catch (std::future_error const&)
    {
        // Completed already: the first completion wins.
        return;
    }
    // Only the call that stored the outcome gets here, so the completion
    // function is touched by one thread only.
    if (!m_Completion)
    {
        return;
    }
    TCompletion Completion = std::move(m_Completion);
    m_Completion = nullptr;
    // This strong reference keeps the command alive until a posted completion has run, even if
    // every other owner lets go.
    std::shared_ptr<VCommand> pThis = Shared<VCommand>();
    if (i_rpService)
    {
        i_rpService->Post(
            [Completion = std::move(Completion), pThis = std::move(pThis)]() {
                Completion(pThis);
            },
            nullptr);
    }
    else
    {
        Completion(pThis);
    }
}

VCommandCompletable::VCommandCompletable(VPacket&& i_rCommandPacket, TCompletion const& i_rCompletion)
    : VCommand(std::move(i_rCommandPacket), i_rCompletion)
{
}

void VCommandCompletable::Complete(ZEL::IResult i_Result, std::shared_ptr<VPacket> i_pReply,
                                   std::shared_ptr<ZEL::IPostalService> const& i_rpService)
{
    CompleteOnce(i_Result, std::move(i_pReply), i_rpService);
}
} // namespace KestrixCommon
