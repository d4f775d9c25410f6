#include "Utils/UtilsThreading/Watchdog.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VWatchdog;
using UtilsThreading::VWatchdogService;
using TClock = std::chrono::steady_clock;

// Counts the calls of a watchdog function and the threads they ran on.
struct VFiring
{
    std::function<void()> Function()
    {
        return [this] {
            m_Thread = std::this_thread::get_id();
            ++m_Calls;
        };
    }
    std::atomic<int> m_Calls{0};
    std::thread::id m_Thread;
};

// Returns once a watchdog armed now with that time-out has fired; everything the service's thread had to do
// before then has been done.
void WaitForProbe(VWatchdogService& io_rService, TUInt32 i_Milliseconds)
{
    std::promise<void> fired;
    VWatchdog probe(io_rService, i_Milliseconds, [&] { fired.set_value(); });
    fired.get_future().wait();
}

TEST(Watchdog, UnrearmedWatchdogFiresOnceOnTheServiceThread)
{
    VWatchdogService service;
    VFiring firing;
    std::promise<TClock::time_point> fired;
    TClock::time_point const armed = TClock::now();
    VWatchdog watchdog(service, 100, [&] {
        firing.Function()();
        fired.set_value(TClock::now());
    });
    EXPECT_GE(fired.get_future().get() - armed, std::chrono::milliseconds(100));
    VFiring other;
    VWatchdog second(service, 1, other.Function());
    WaitForProbe(service, 20);
    EXPECT_EQ(firing.m_Calls, 1);
    EXPECT_EQ(other.m_Calls, 1);
    EXPECT_NE(firing.m_Thread, std::this_thread::get_id());
    EXPECT_EQ(firing.m_Thread, other.m_Thread) << "one thread for every watchdog";
}

// Every re-arm ends the arming before it, even one whose deadline has passed: the service's thread is held
// while the watchdog is re-armed twenty times, each arming's deadline passing before the next re-arm, and the
// last arming's deadline lies a minute ahead. Released, the thread takes the old expiries, and none fires.
TEST(Watchdog, RearmedInTimeNeverFires)
{
    VWatchdogService service;
    VHold hold;
    VWatchdog blocker(service, 0, hold.Task());
    hold.WaitUntilHeld();
    VFiring firing;
    VWatchdog watchdog(service);
    for (int i = 0; i < 20; ++i)
    {
        TClock::time_point const armed = TClock::now();
        watchdog.BeginWatch(1, firing.Function());
        while (TClock::now() - armed <= std::chrono::milliseconds(1)) // its deadline passes
            std::this_thread::yield();
    }
    watchdog.BeginWatch(60000, firing.Function());
    hold.Release();
    WaitForProbe(service, 1);
    EXPECT_EQ(firing.m_Calls, 0);
    watchdog.CancelWatch();
}

// A cancelled or shut-down watch never fires. The service's thread is held while they are armed and ended, so
// no deadline can pass first; a probe with a later deadline then fires after they would have.
TEST(Watchdog, CancelledOrShutDownWatchdogDoesNotFire)
{
    VWatchdogService service;
    VHold hold;
    VWatchdog blocker(service, 0, hold.Task());
    hold.WaitUntilHeld();
    VFiring cancelled, shutDown;
    VWatchdog first(service, 1, cancelled.Function());
    first.CancelWatch();
    VWatchdog second(service, 1, shutDown.Function());
    second.Shutdown();
    second.BeginWatch(1, shutDown.Function()); // shut down: nothing
    hold.Release();
    WaitForProbe(service, 20);
    EXPECT_EQ(cancelled.m_Calls, 0);
    EXPECT_EQ(shutDown.m_Calls, 0);
    first.BeginWatch(1, cancelled.Function()); // cancelled is not shut down: arms again
    WaitForProbe(service, 20);
    EXPECT_EQ(cancelled.m_Calls, 1);
}

// The expiry of watchdog W is already queued, with success, while the service's thread is busy in another
// watchdog's function; a re-arm, cancel, shutdown or destruction of W meanwhile still ends that arming.
TEST(Watchdog, ArmingEndedWhileItsExpiryIsQueuedDoesNotFire)
{
    enum class EEnd { Rearm, Cancel, Shutdown, Destroy };
    for (EEnd end : {EEnd::Rearm, EEnd::Cancel, EEnd::Shutdown, EEnd::Destroy})
    {
        VWatchdogService service;
        VGate releaseBlocker, releaseFirst;
        VLatch blocking(1), firstRunning(1);
        VFiring stale;
        VWatchdog blocker(service, 0, [&] {
            blocking.CountDown();
            releaseBlocker.Wait();
        });
        blocking.Wait(); // the service's thread is held: no expiry is taken in meanwhile
        VWatchdog first(service, 1, [&] {
            firstRunning.CountDown();
            releaseFirst.Wait();
        });
        std::optional<VWatchdog> target(std::in_place, service, 2, stale.Function());
        TClock::time_point const armed = TClock::now();
        while (TClock::now() - armed < std::chrono::milliseconds(5)) // both deadlines pass
            std::this_thread::yield();
        releaseBlocker.Open(); // both expiries are taken together; the first one's function runs first
        firstRunning.Wait();
        switch (end)
        {
        case EEnd::Rearm: target->BeginWatch(60000, stale.Function()); break;
        case EEnd::Cancel: target->CancelWatch(); break;
        case EEnd::Shutdown: target->Shutdown(); break;
        case EEnd::Destroy: target.reset(); break;
        }
        releaseFirst.Open();
        WaitForProbe(service, 1);
        EXPECT_EQ(stale.m_Calls, 0) << static_cast<int>(end);
    }
}

TEST(Watchdog, ThrowingFunctionIsLoggedAndTheServiceGoesOn)
{
    VSystemLogRecorder log;
    VWatchdogService service;
    VWatchdog thrower(service, 0, [] { throw std::runtime_error("bark"); });
    WaitForProbe(service, 5);
    EXPECT_EQ(log.Lines(), TStrings{"2 Unhandled exception in watchdog: bark"});
}

// Destroying the service shuts its watchdogs down at once and ends its thread; watchdogs made afterwards, or
// kept beyond it, never arm.
TEST(Watchdog, ServiceShutdownEndsEveryWatchAndTheThread)
{
    VFiring late, kept;
    std::promise<TInt64> serviceThread;
    auto pService = std::make_unique<VWatchdogService>();
    VWatchdog probe(*pService, 0, [&] { serviceThread.set_value(UtilsThreading::ThreadId()); });
    TInt64 const threadId = serviceThread.get_future().get();
    auto pKept = std::make_unique<VWatchdog>(*pService, 60000, kept.Function());
    pService->Shutdown(); // does not wait a minute
    WaitUntilGone(threadId); // the thread has ended: one still in the loop would keep this waiting
    VWatchdog made(*pService, 0, late.Function());
    pKept->BeginWatch(0, kept.Function());
    pService->Shutdown(); // a second time: nothing
    pService.reset();
    pKept.reset(); // outlives the service object
    EXPECT_EQ(late.m_Calls + kept.m_Calls, 0);
}

// Destroyed from one of its own watchdog functions, the service does not wait for its own thread: that
// thread leaves the loop and ends by itself. A watchdog may be destroyed from its own function too.
TEST(Watchdog, ServiceAndWatchdogDestroyedFromTheirOwnFunction)
{
    std::atomic<bool> bEnded{false};
    auto pService = std::make_unique<VWatchdogService>();
    auto pWatchdog = std::make_unique<VWatchdog>(*pService);
    std::promise<void> done;
    pWatchdog->BeginWatch(0, [&] {
        VThreadEndMarker::MarkEnd(bEnded);
        pWatchdog.reset();
        pService.reset();
        done.set_value();
    });
    done.get_future().wait();
    while (!bEnded)
        std::this_thread::yield();
}

// The owner re-arms its watchdog while the service shuts it down from another thread: the watchdog's timer is
// never used by both at once (ThreadSanitizer watches).
TEST(Watchdog, RearmRacingTheServiceShutdown)
{
    for (int round = 0; round < 20; ++round)
    {
        auto pService = std::make_unique<VWatchdogService>();
        VWatchdog watchdog(*pService);
        VLatch started(1);
        std::thread owner([&] {
            for (int i = 0; i < 200; ++i)
            {
                watchdog.BeginWatch(60000, [] {});
                if (i == 0)
                    started.CountDown();
            }
        });
        started.Wait();
        pService.reset();
        owner.join();
    }
}
} // namespace
