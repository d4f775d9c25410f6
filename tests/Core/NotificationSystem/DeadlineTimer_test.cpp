#include "Core/NotificationSystem/AsioDeadlineTimer.h"
#include "Core/NotificationSystem/AsioPostalService.h"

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
    std::thread::id ServiceThread() { return NotificationTest::ThreadOf(*m_pService); }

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
} // namespace DeadlineTimerTest
