// A command sent to a sensor: the command packet, its one-shot outcome (the
// result and the reply packet) and the completion function called once when
// the outcome is known. Made only through ZEL::MakeShared. Every member may be
// called from any thread; Result() and Reply() block until completion.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace ZEL
{
class IPostalService;
}

namespace KestrixCommon
{
class VCommand : public ZEL::VShared
{
public:
    using TCompletion = std::function<void(std::shared_ptr<VCommand> const&)>;
    using TOutcome = std::pair<ZEL::IResult, std::shared_ptr<VPacket>>;

    // Takes the command packet; the completion may be empty.
    VCommand(VPacket&& i_rCommandPacket, TCompletion const& i_rCompletion);

    VPacket const& Command() const { return m_CommandPacket; }

    // Waits at most i_Timeout for the outcome; true when it is there.
    bool Ready(std::chrono::duration<double> i_Timeout) const;

    // The outcome and the reply packet (empty when the command ended
    // without a reply). Both block until the command has completed.
    ZEL::IResult Result() const;
    std::shared_ptr<VPacket> Reply() const;

    // Whether the command packet went out whole to the sensor (its USB send completed): a command that fails
    // after that has reached the sensor all the same. Known when the command completes.
    bool RequestWritten() const { return m_bRequestWritten.load(); }

protected:
    void MarkRequestWritten() { m_bRequestWritten = true; }

    // The first call stores the outcome and runs the completion function
    // once: posted to i_rpService when given, else at once on the caller's
    // thread. Every later call is ignored.
    void CompleteOnce(ZEL::IResult i_Result, std::shared_ptr<VPacket> i_pReply,
                      std::shared_ptr<ZEL::IPostalService> const& i_rpService);

private:
    VPacket m_CommandPacket;
    std::promise<TOutcome> m_Promise;
    std::shared_future<TOutcome> m_Future;
    TCompletion m_Completion;
    std::atomic<bool> m_bRequestWritten{false};
};

// The form of a command that its connection completes.
class VCommandCompletable : public VCommand
{
public:
    VCommandCompletable(VPacket&& i_rCommandPacket, TCompletion const& i_rCompletion);

    // Completes the command with the outcome and reply (possibly empty); the
    // completion function runs on i_rpService when given, else at once.
    // Only the first call of any thread has an effect.
    void Complete(ZEL::IResult i_Result, std::shared_ptr<VPacket> i_pReply,
                  std::shared_ptr<ZEL::IPostalService> const& i_rpService);

    // The connection's, once the command packet has gone out whole, and before it completes the command.
    using VCommand::MarkRequestWritten;
};
} // namespace KestrixCommon
