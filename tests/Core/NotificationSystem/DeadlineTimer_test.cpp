#include "Core/NotificationSystem/AsioDeadlineTimer.h"
#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/DispatchQueue.h"
#include "Core/NotificationSystem/DispatchThreadAdapterASIOService.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace DeadlineTimerTest
{
using namespace NotificationSystem;
using NotificationTest::Drain;
using NotificationTest::VCallLog;
using TEntries = std::vector<std::string>;

class DeadlineTimerTest : public NotificationTest::VRecordingTest
{
protected:
    // The thread id of the service's thread.
    std::thread::id ServiceThread()
    {
        std::promise<std::thread::id> Id;
        m_pService->Post([&Id] { Id.set_value(std::this_thread::get_id()); }, nullptr);
        return Id.get_future().get();
    }

    std::shared_ptr<VAsioPostalService> m_pService = std::make_shared<VAsioPostalService>("TimerService");
};

TEST_F(DeadlineTimerTest, AsyncWaitRunsOnTheServiceThread)
{
    std::promise<std::thread::id> Ran;
    VAsioDeadlineTimer::AsyncWait(m_pService, [&Ran] { Ran.set_value(std::this_thread::get_id()); }, 0);
    EXPECT_EQ(Ran.get_future().get(), ServiceThread());
}

TEST_F(DeadlineTimerTest, AsyncWaitOrCancelRunsOnceWhileHeld)
{
    std::atomic<int> Runs{0};
    std::promise<void> Ran;
    auto pTimer = VAsioDeadlineTimer::AsyncWaitOrCancel(
        m_pService,
        [&] {
            ++Runs;
            Ran.set_value();
        },
        1);
    Ran.get_future().wait();
    Drain(*m_pService);
    EXPECT_EQ(Runs, 1);
    pTimer.reset();
    Drain(*m_pService);
    EXPECT_EQ(Runs, 1);
}

TEST_F(DeadlineTimerTest, ReleasedCancellableTimerNeverRuns)
{
    std::atomic<bool> bRan{false};
    // An hour away: only the release can end the wait.
    auto pTimer = VAsioDeadlineTimer::AsyncWaitOrCancel(m_pService, [&] { bRan = true; }, 3600 * 1000);
    std::weak_ptr<VAsioDeadlineTimer> const pWeak = pTimer;
    pTimer.reset();
    EXPECT_TRUE(pWeak.expired());
    Drain(*m_pService); // the cancelled handler has run by now
    EXPECT_FALSE(bRan);
}

// The postal service's stop waits for the pending deadline; the caller releases the timer only after
// the service, and with it the service's hold on the event loop, is gone.
TEST_F(DeadlineTimerTest, CancellableTimerOutlivesItsPostalService)
{
    std::atomic<int> Runs{0};
    auto pTimer = VAsioDeadlineTimer::AsyncWaitOrCancel(m_pService, [&] { ++Runs; }, 1);
    m_pService.reset();
    EXPECT_EQ(Runs, 1);
    pTimer.reset(); // touches the event loop, which the timer kept alive
}

TEST_F(DeadlineTimerTest, FunctionWithAGoneTargetIsSkipped)
{
    auto pSubscriber = Subscriber("gone");
    auto Gone = std::bind(&NotificationTest::VSubscriber::OnNothing, ZEL::WeakCallback(pSubscriber));
    pSubscriber.reset();
    VAsioDeadlineTimer::AsyncWait(m_pService, Gone, 0);
    auto pTimer = VAsioDeadlineTimer::AsyncWaitOrCancel(m_pService, Gone, 0);
    std::promise<void> After;
    VAsioDeadlineTimer::AsyncWait(m_pService, [&] { After.set_value(); }, 1);
    After.get_future().wait();
    EXPECT_TRUE(m_Log.Entries().empty());
}

TEST_F(DeadlineTimerTest, BoundQueueRunsPostsOnTheServiceThreadInOrder)
{
    VDispatchQueue Queue;
    VDispatchThreadAdapterASIOService::BindAdapter(m_pService->Service(), Queue);
    std::thread::id const Expected = ServiceThread();
    std::vector<std::thread::id> Threads; // written on the service thread only
    std::promise<void> Done;
    std::thread Poster([&] {
        for (char const* pTag : {"1", "2", "3"})
            Queue.Post(
                [&, pTag] {
                    m_Log.Add(pTag);
                    Threads.push_back(std::this_thread::get_id());
                },
                "tag");
        Queue.Post([&] { Done.set_value(); }, nullptr);
    });
    Poster.join();
    Done.get_future().wait();
    EXPECT_EQ(m_Log.Entries(), (TEntries{"1", "2", "3"}));
    EXPECT_EQ(Threads, (std::vector<std::thread::id>{Expected, Expected, Expected}));
}

TEST(DispatchThreadAdapter, HandlerOfADestroyedQueueDoesNothing)
{
    boost::asio::io_context Loop;
    bool bRan = false;
    {
        VDispatchQueue Queue;
        VDispatchThreadAdapterASIOService::BindAdapter(Loop, Queue);
        Queue.Post([&] { bRan = true; }, nullptr);
    }
    EXPECT_EQ(Loop.run(), 1u); // the dispatch handler ran, and touched no destroyed queue
    EXPECT_FALSE(bRan);
}

TEST_F(DeadlineTimerTest, DestroyingABoundQueueWaitsForItsRunningDispatch)
{
    auto pQueue = std::make_unique<VDispatchQueue>();
    VDispatchThreadAdapterASIOService::BindAdapter(m_pService->Service(), *pQueue);
    std::promise<void> Started;
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bJobEnded{false};
    pQueue->Post(
        [&] {
            Started.set_value();
            while (!bRelease)
                std::this_thread::yield();
            bJobEnded = true;
        },
        nullptr);
    pQueue->Post([] {}, nullptr); // still to run in the same dispatch after the first job
    Started.get_future().wait();
    std::thread Destroyer([&] {
        bRelease = true;
        pQueue.reset();
        EXPECT_TRUE(bJobEnded);
    });
    Destroyer.join();
    Drain(*m_pService);
}
} // namespace DeadlineTimerTest
