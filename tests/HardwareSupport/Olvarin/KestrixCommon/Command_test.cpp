// Commands: completed exactly once whatever races between a reply, a failure
// and a shutdown, with the completion on the chosen postal service; and the
// SendCommand glue between builders, connections and readers.
#include "ByteFixtures.h"

#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/SendCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <thread>
#include <vector>

using namespace KestrixCommon;
using namespace KestrixCommonTest;

namespace
{
using namespace std::chrono_literals;

// Gives each test its own postal service and the id of the thread that runs its jobs, so that a
// completion can tell where it was called. The tests count on the service running its jobs on one
// thread, in the order they were posted.
class CommandTest : public ::testing::Test
{
protected:
    CommandTest() : m_pService(std::make_shared<NotificationSystem::VAsioPostalService>("CommandTestService"))
    {
        // The job refers to this local promise, so the constructor must not return before the job
        // has run; the get() below waits for it.
        std::promise<std::thread::id> Id;
        m_pService->Post(
            [&Id] {
                Id.set_value(std::this_thread::get_id());
            },
            nullptr);
        m_ServiceThread = Id.get_future().get();
    }

    // Waits until every job posted to the service so far has run.
    void Drain()
    {
        // A marker job goes to the back of the queue. Once it runs, the jobs posted before it have
        // run as well, which holds only because the service works through them in order.
        std::promise<void> Done;
        m_pService->Post(
            [&Done] {
                Done.set_value();
            },
            nullptr);
        Done.get_future().wait();
    }

    static std::shared_ptr<VCommandCompletable> MakeCommand(VCommand::TCompletion const& i_rCompletion)
    {
        return ZEL::MakeShared<VCommandCompletable>(MarshalDeviceStatusCommand(), i_rCompletion);
    }

    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pService;
    // Written once in the constructor and only read afterwards, so the service thread can compare
    // with it without a lock.
    std::thread::id m_ServiceThread;
};
} // namespace

TEST_F(CommandTest, CompletingTwiceKeepsTheFirstOutcomeAndCallsOnce)
{
    // A plain int is enough: with a null service the completion runs inside Complete, on the
    // calling thread.
    int Calls = 0;
    auto pCommand = MakeCommand([&Calls](std::shared_ptr<VCommand> const&) {
        ++Calls;
    });
    auto pReply = ReplyPacket(EMessageType::GET_DEVICE_STATUS_RESULT, 0, Bytes({}));
    pCommand->Complete(ZEL::Result::Ok, pReply, nullptr);
    // This later outcome must be dropped whole: neither the result nor the reply of the first call
    // may change, and the completion is not called again.
    pCommand->Complete(ZEL::Result::TimedOut, nullptr, nullptr);
    EXPECT_EQ(Calls, 1);
    EXPECT_TRUE(pCommand->Ready(0s));
    EXPECT_EQ(pCommand->Result(), ZEL::Result::Ok);
    EXPECT_EQ(pCommand->Reply(), pReply);
}

TEST_F(CommandTest, EmptyCompletionCanStillBeCompletedAndRead)
{
    auto pCommand = MakeCommand(nullptr);
    EXPECT_FALSE(pCommand->Ready(0s));
    pCommand->Complete(ZEL::Result::ShuttingDown, nullptr, m_pService);
    // No Drain is needed before this check. The outcome is set by Complete itself and does not
    // wait for a job on the service.
    EXPECT_TRUE(pCommand->Ready(0s));
    EXPECT_EQ(pCommand->Result(), ZEL::Result::ShuttingDown);
    EXPECT_EQ(pCommand->Reply(), nullptr);
    EXPECT_EQ(Octets(pCommand->Command().Data()), Octets(Bytes({0x02, 0x00, 0x00, 0x00})));
}

TEST_F(CommandTest, PostedCompletionSeesTheCommandAliveAfterItWasDropped)
{
    // The first job blocks the service until Release is set, which holds the completion back in
    // the queue while the test drops its own pointers. The job takes a copy of the shared future,
    // which a plain future would not allow.
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    m_pService->Post(
        [Released] {
            Released.wait();
        },
        nullptr); // keeps the service busy

    std::promise<ZEL::IResult> Seen;
    // A marker for the lifetime of the completion: after the reset below, the copy inside the
    // completion is the only owner left, so the weak pointer expires exactly when the completion
    // is destroyed.
    auto Captured = std::make_shared<int>(0);
    std::weak_ptr<int> CapturedWeak = Captured;
    auto pCommand = MakeCommand([&Seen, Captured](std::shared_ptr<VCommand> const& i_rpCommand) {
        Seen.set_value(i_rpCommand->Result());
    });
    Captured.reset();
    std::weak_ptr<VCommandCompletable> Weak = pCommand;
    pCommand->Complete(ZEL::Result::NetworkFailure, nullptr, m_pService);
    pCommand.reset();
    // The test has given up its pointer and the completion has not run yet, so only the queued job
    // can be keeping the command alive.
    EXPECT_FALSE(Weak.expired());
    Release.set_value();
    EXPECT_EQ(Seen.get_future().get(), ZEL::Result::NetworkFailure);
    // Seen is set from inside the completion, while the job may still hold the command. The drain
    // lets that job end first, so the two checks below do not race with it.
    Drain();
    EXPECT_TRUE(Weak.expired());         // released with the job
    EXPECT_TRUE(CapturedWeak.expired()); // the completion and its captures are gone too
}

TEST_F(CommandTest, RacingCompletionsCompleteExactlyOnceOnTheService)
{
    constexpr int s_Rounds = 300;
    // What one completion saw. The two plain members are written on the service thread and read by
    // the test only after Drain, whose promise orders the two accesses.
    struct IRound
    {
        std::atomic<int> m_Calls{0};
        std::atomic<bool> m_bOnService{false};
        std::optional<ZEL::IResult> m_SeenResult;
        std::shared_ptr<VPacket> m_pSeenReply;
    };
    // Declared outside the loop because completions may still be queued when their round is over,
    // and they write through a reference to their entry. The size is fixed up front, as the
    // atomics make the entries impossible to move.
    std::vector<IRound> Rounds(s_Rounds);
    auto pReply = ReplyPacket(EMessageType::GET_DEVICE_STATUS_RESULT, 0, Bytes({}));

    for (IRound& rRound : Rounds)
    {
        auto pCommand = MakeCommand([&rRound, this](std::shared_ptr<VCommand> const& i_rpCommand) {
            rRound.m_Calls.fetch_add(1);
            rRound.m_bOnService = std::this_thread::get_id() == m_ServiceThread;
            rRound.m_SeenResult = i_rpCommand->Result();
            rRound.m_pSeenReply = i_rpCommand->Reply();
        });
        // A reply, a failure and a shutdown race to complete the command.
        std::barrier Start(3);
        // The barrier lets go of the three threads together, so that their calls to Complete
        // overlap as closely as possible and the winner can differ from round to round.
        std::vector<std::thread> Threads;
        Threads.emplace_back([&] {
            Start.arrive_and_wait();
            pCommand->Complete(ZEL::Result::Ok, pReply, m_pService);
        });
        Threads.emplace_back([&] {
            Start.arrive_and_wait();
            pCommand->Complete(ZEL::Result::NetworkFailure, nullptr, m_pService);
        });
        Threads.emplace_back([&] {
            Start.arrive_and_wait();
            pCommand->Complete(ZEL::Result::ShuttingDown, nullptr, m_pService);
        });
        // The threads use this round's command and barrier by reference, so they must end before
        // the round does. The completion itself may still be waiting on the service.
        for (std::thread& rThread : Threads)
        {
            rThread.join();
        }
    }
    Drain();
    for (IRound const& rRound : Rounds)
    {
        // A count of 0 would mean a lost completion, and 2 that a second caller got through.
        ASSERT_EQ(rRound.m_Calls.load(), 1);
        EXPECT_TRUE(rRound.m_bOnService.load());
        ASSERT_TRUE(rRound.m_SeenResult.has_value());
        // The outcome seen is one of the three, whole: a reply only with Ok.
        EXPECT_EQ(*rRound.m_SeenResult == ZEL::Result::Ok, rRound.m_pSeenReply == pReply);
        // Any of the three may win the race, so the test accepts each of them.
        EXPECT_TRUE(*rRound.m_SeenResult == ZEL::Result::Ok || *rRound.m_SeenResult == ZEL::Result::NetworkFailure ||
                    *rRound.m_SeenResult == ZEL::Result::ShuttingDown);
    }
}

TEST_F(CommandTest, RacingCompletionsWithoutAServiceRunOnceOnTheWinningThread)
{
    for (int Round = 0; Round < 100; ++Round)
    {
        std::atomic<int> Calls{0};
        // Holds the default id, which belongs to no thread, until the completion stores its
        // caller.
        std::atomic<std::thread::id> Caller;
        auto pCommand = MakeCommand([&](std::shared_ptr<VCommand> const&) {
            Calls.fetch_add(1);
            Caller = std::this_thread::get_id();
        });
        std::barrier Start(2);
        // Each thread writes only its own slot, and the slots are read after both joins, so they
        // need no lock.
        std::thread::id Ids[2];
        std::thread First([&] {
            Ids[0] = std::this_thread::get_id();
            Start.arrive_and_wait();
            pCommand->Complete(ZEL::Result::Ok, nullptr, nullptr);
        });
        std::thread Second([&] {
            Ids[1] = std::this_thread::get_id();
            Start.arrive_and_wait();
            pCommand->Complete(ZEL::Result::TimedOut, nullptr, nullptr);
        });
        // Without a service the completion runs inside the winner's Complete, so once both threads
        // are joined it has finished and no drain is needed.
        First.join();
        Second.join();
        ASSERT_EQ(Calls.load(), 1);
        // The result tells who won: Ok comes only from the first thread and TimedOut only from the
        // second. The completion must have run on that same thread.
        std::thread::id const Winner = pCommand->Result() == ZEL::Result::Ok ? Ids[0] : Ids[1];
        EXPECT_EQ(Caller.load(), Winner);
    }
}

namespace
{
// A connection stand-in that keeps the commands it is given.
class VFakeConnection
{
public:
    // Gives the packet the fixed message id 7, which shows up as the second byte in the fixtures
    // below, and returns without completing the command. The test decides when and how it ends
    // through m_pCommand.
    std::shared_ptr<VCommand> SendCommand(VPacket&& i_rPacket, VCommand::TCompletion const& i_rCompletion)
    {
        i_rPacket.SetMessageId(TMessageId(7));
        m_pCommand = ZEL::MakeShared<VCommandCompletable>(std::move(i_rPacket), i_rCompletion);
        m_Completion = i_rCompletion;
        return m_pCommand;
    }

    std::shared_ptr<VCommandCompletable> m_pCommand;
    // A second copy of the completion, so that a test can call it directly with a null command.
    VCommand::TCompletion m_Completion;
};

// Outside any test because the builder is handed over as a plain function, which cannot capture a
// counter. The test that reads it resets it first.
int s_BuilderCalls = 0;

VPacket CountingSessionListBuilder()
{
    ++s_BuilderCalls;
    return MarshalTransferSessionListCommand();
}
} // namespace

TEST_F(CommandTest, SendWithoutConnectionPostsNotConnectedAndBuildsNothing)
{
    s_BuilderCalls = 0;
    // The callback is posted to the service, so the outcome and its thread come back through
    // promises that the test waits on.
    std::promise<std::pair<ZEL::IResult, bool>> Outcome;
    std::promise<std::thread::id> Thread;
    SendCommand(
        std::shared_ptr<VFakeConnection>(), &CountingSessionListBuilder, &MarshalTransferSessionListReply,
        [&](ZEL::IResult i_Result, ZEL::IKestrixSessionListReply i_Reply) {
            Thread.set_value(std::this_thread::get_id());
            Outcome.set_value({i_Result, i_Reply.m_SessionCount == 0 && i_Reply.m_MaximumSessionCount == 0});
        },
        m_pService);
    EXPECT_EQ(Outcome.get_future().get(), std::make_pair(ZEL::Result::NotConnected, true));
    EXPECT_EQ(Thread.get_future().get(), m_ServiceThread);
    EXPECT_EQ(s_BuilderCalls, 0);

    // The reply to this command carries no record, so the callback takes the result alone; the
    // missing connection must be reported in this form too.
    std::promise<ZEL::IResult> NoRecord;
    SendCommand(
        std::shared_ptr<VFakeConnection>(), &MarshalDeleteAllSessionsCommand, &MarshalDeleteAllSessionsReply,
        [&](ZEL::IResult i_Result) {
            NoRecord.set_value(i_Result);
        },
        m_pService);
    EXPECT_EQ(NoRecord.get_future().get(), ZEL::Result::NotConnected);
}

TEST_F(CommandTest, SendReadsTheReplyIntoTheRecord)
{
    auto pConnection = std::make_shared<VFakeConnection>();
    std::optional<ZEL::IResult> Result;
    ZEL::IKestrixSessionListReply Reply;
    SendCommand(
        pConnection, &MarshalTransferSessionListCommand, &MarshalTransferSessionListReply,
        [&](ZEL::IResult i_Result, ZEL::IKestrixSessionListReply i_Reply) {
            Result = i_Result;
            Reply = i_Reply;
        },
        m_pService);
    ASSERT_TRUE(pConnection->m_pCommand);
    EXPECT_EQ(Octets(pConnection->m_pCommand->Command().Data()), Octets(Bytes({0x18, 0x07, 0x00, 0x00})));
    // With a null service the callback runs inside this call, so its results can be read right
    // after it without waiting.
    pConnection->m_pCommand->Complete(
        ZEL::Result::Ok,
        ReplyPacket(EMessageType::GET_SESSION_LIST_RESULT, 7, Bytes({0x03, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})),
        nullptr);
    ASSERT_TRUE(Result.has_value());
    EXPECT_EQ(*Result, ZEL::Result::Ok);
    // The payload holds two little-endian 32-bit numbers: 03 00 00 00 is 3 and 80 00 00 00 is 128.
    EXPECT_EQ(Reply.m_SessionCount, 3);
    EXPECT_EQ(Reply.m_MaximumSessionCount, 128);
}

TEST_F(CommandTest, SendPassesTheCommandsOwnFailureAndBuildsFromTheParameters)
{
    auto pConnection = std::make_shared<VFakeConnection>();
    std::optional<ZEL::IResult> Result;
    // The arguments after the service go to the builder in order: 0xA1B2C3D4 becomes D4 C3 B2 A1,
    // and the bootloader type the final 02, five payload bytes in all.
    SendCommand(
        pConnection, &MarshalFactoryRebootCommand, &MarshalFactoryRebootReply,
        [&](ZEL::IResult i_Result) {
            Result = i_Result;
        },
        m_pService, 0xA1B2C3D4u, ZEL::EKestrixRebootType::EBootloader);
    ASSERT_TRUE(pConnection->m_pCommand);
    EXPECT_EQ(Octets(pConnection->m_pCommand->Command().Data()),
              Octets(Bytes({0x3E, 0x07, 0x05, 0x00, 0xD4, 0xC3, 0xB2, 0xA1, 0x02})));
    // There is no reply to read here; the command's own result has to reach the callback
    // unchanged.
    pConnection->m_pCommand->Complete(ZEL::Result::TimedOut, nullptr, nullptr);
    ASSERT_TRUE(Result.has_value());
    EXPECT_EQ(*Result, ZEL::Result::TimedOut);
}

TEST_F(CommandTest, SendWithoutACommandBackGivesFailedAndADefaultRecord)
{
    auto pConnection = std::make_shared<VFakeConnection>();
    std::optional<ZEL::IResult> Result;
    ZEL::IKestrixSessionListReply Reply;
    // A value that no default record has, so the 0 checked at the end proves that the callback was
    // given a fresh record.
    Reply.m_SessionCount = -9;
    SendCommand(
        pConnection, &MarshalTransferSessionListCommand, &MarshalTransferSessionListReply,
        [&](ZEL::IResult i_Result, ZEL::IKestrixSessionListReply i_Reply) {
            Result = i_Result;
            Reply = i_Reply;
        },
        m_pService);
    ASSERT_TRUE(pConnection->m_Completion);
    // Calls the completion as if no command had come back. There is no result to ask for, so the
    // callback must get Failed and the null pointer must not be followed.
    pConnection->m_Completion(nullptr);
    ASSERT_TRUE(Result.has_value());
    EXPECT_EQ(*Result, ZEL::Result::Failed);
    EXPECT_EQ(Reply.m_SessionCount, 0);
}
