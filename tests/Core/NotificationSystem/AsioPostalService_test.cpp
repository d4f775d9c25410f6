#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using NotificationSystem::VAsioPostalService;
using NotificationTest::Drain;
using NotificationTest::VCallLog;
using NotificationTest::VSubscriber;
using TStrings = std::vector<std::string>;

std::string CurrentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// A gate that holds a service's thread inside a job until the test opens it.
class VGate
{
public:
    std::function<void()> Job()
    {
        return [future = m_Future] { future.wait(); };
    }
    void Open() { m_Promise.set_value(); }

private:
    std::promise<void> m_Promise;
    std::shared_future<void> m_Future = m_Promise.get_future().share();
};

// Records the failed checks reported while it is installed.
class VCheckRecorder : public IAssertHandler
{
public:
    VCheckRecorder() : m_pPrevious(DebugServices::SetAssertWarnHandler(this)) {}
    ~VCheckRecorder() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
    void HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line) override
    {
        m_Log.Add(std::string(i_pMessage) + " " + i_pFile + ":" + std::to_string(i_Line));
    }
    VCallLog m_Log;

private:
    IAssertHandler* m_pPrevious;
};

// Records the log records of one category while it is installed as the log's sink.
class VLogRecorder : public ZEL::ILogHandler
{
public:
    explicit VLogRecorder(std::string i_Category) : m_Category(std::move(i_Category)) {}
    void Log(char const* i_pMessage, ZEL::ILogCategorised::ICategory const* i_pCategory,
             ZEL::ILogCategorised::ELogLevel i_Level, char const*, unsigned int) override
    {
        if (i_pCategory != nullptr && i_pMessage != nullptr && m_Category == i_pCategory->Name())
            m_Log.Add(std::to_string(static_cast<int>(i_Level)) + " " + i_pMessage);
    }
    void Flush() override {}
    void Close(char const*) override {}
    VCallLog m_Log;

private:
    std::string const m_Category;
};

struct VNameCase
{
    char const* m_pServiceName;
    char const* m_pThreadName;
};

class PostalServiceNames : public ::testing::TestWithParam<VNameCase>
{
};

TEST_P(PostalServiceNames, OneNamedThreadRunsTheJobsInPostingOrder)
{
    VAsioPostalService service(GetParam().m_pServiceName);
    VCallLog log;
    std::vector<std::thread::id> threads(3);
    for (int i = 0; i < 3; ++i)
        service.Post(
            [&, i] {
                threads[i] = std::this_thread::get_id();
                log.Add(std::to_string(i) + " " + CurrentThreadName());
            },
            nullptr);
    Drain(service);
    std::string const name = GetParam().m_pThreadName;
    EXPECT_EQ(log.Entries(), (TStrings{"0 " + name, "1 " + name, "2 " + name}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

// The thread bears the service's name and its index, cut by the kernel to 15 bytes.
INSTANTIATE_TEST_SUITE_P(, PostalServiceNames,
                         ::testing::Values(VNameCase{"Svc", "Svc0"}, VNameCase{"ImuJob 12", "ImuJob 120"},
                                           VNameCase{"CallbackPostalService", "CallbackPostalS"},
                                           VNameCase{"DeviceManagerPostalService", "DeviceManagerPo"}));

TEST(AsioPostalService, JobPostedByAJobRunsAfterItReturns)
{
    VAsioPostalService service("Nested");
    VCallLog log;
    std::promise<void> done;
    service.Post(
        [&] {
            service.Post(
                [&] {
                    log.Add("inner");
                    done.set_value();
                },
                nullptr);
            log.Add("outer end");
        },
        nullptr);
    done.get_future().wait();
    EXPECT_EQ(log.Entries(), (TStrings{"outer end", "inner"}));
}

TEST(AsioPostalService, DestructorRunsEveryQueuedJobBeforeReturning)
{
    int ran = 0;
    {
        VGate gate;
        VAsioPostalService service("Drain");
        service.Post(gate.Job(), nullptr);
        for (int i = 0; i < 10; ++i)
            service.Post([&ran] { ++ran; }, nullptr);
        gate.Open();
    }
    EXPECT_EQ(ran, 10);
}

TEST(AsioPostalService, JobOfAGoneTargetIsSkipped)
{
    VAsioPostalService service("Weak");
    VCallLog log;
    auto pSubscriber = ZEL::MakeShared<VSubscriber>(log, "gone");
    VGate gate;
    service.Post(gate.Job(), nullptr);
    service.Post(std::bind(&VSubscriber::OnValue, ZEL::WeakCallback(pSubscriber), 1), nullptr);
    service.Post([&] { log.Add("next"); }, nullptr);
    pSubscriber.reset();
    gate.Open();
    Drain(service);
    EXPECT_EQ(log.Entries(), TStrings{"next"});
}

TEST(AsioPostalService, StartAndStopFollowTheServiceState)
{
    VAsioPostalService service("State");
    EXPECT_FALSE(service.Start(1)) << "already started";
    EXPECT_TRUE(service.Stop());
    EXPECT_FALSE(service.Stop()) << "already stopped";

    int ran = 0;
    service.Post([&ran] { ++ran; }, nullptr); // no thread: it waits
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(service.Start(0));
    EXPECT_TRUE(service.Start(1));
    Drain(service);
    EXPECT_EQ(ran, 1);
}

TEST(AsioPostalService, TimerOnTheEventLoopFiresOnTheServiceThread)
{
    VAsioPostalService service("Timer");
    std::promise<std::thread::id> fired;
    boost::asio::steady_timer timer(service.Service());
    timer.expires_after(std::chrono::milliseconds(0));
    timer.async_wait([&](boost::system::error_code const&) { fired.set_value(std::this_thread::get_id()); });
    std::thread::id const timerThread = fired.get_future().get();
    std::promise<std::thread::id> job;
    service.Post([&] { job.set_value(std::this_thread::get_id()); }, nullptr);
    EXPECT_EQ(timerThread, job.get_future().get());
}

// An exception escaping a job is logged and the service goes on; a timer handler bound weakly to a
// gone target (which throws the dead-target signal outside any job wrapper) is silently ignored.
TEST(AsioPostalService, EscapingExceptionsDoNotEndTheThread)
{
    auto pRecorder = std::make_shared<VLogRecorder>("System");
    ZEL::GlobalLog()->InstallLogSinkOnce(pRecorder);
    {
        VAsioPostalService service("Thrower");
        VCallLog log;
        auto pSubscriber = ZEL::MakeShared<VSubscriber>(log, "gone");
        std::function<void()> deadHandler = std::bind(&VSubscriber::OnNothing, ZEL::WeakCallback(pSubscriber));
        pSubscriber.reset();
        boost::asio::steady_timer timer(service.Service());
        timer.expires_after(std::chrono::milliseconds(0));
        timer.async_wait([deadHandler](boost::system::error_code const&) { deadHandler(); });
        service.Post([] { throw std::runtime_error("boom"); }, nullptr);
        service.Post([] { throw 42; }, nullptr);
        service.Post([&] { log.Add("next"); }, nullptr);
        Drain(service);
        EXPECT_EQ(log.Entries(), TStrings{"next"});
        // The timer may fire before or after the jobs; wait for it by a second timer behind it.
        std::promise<void> later;
        boost::asio::steady_timer after(service.Service());
        after.expires_after(std::chrono::milliseconds(1));
        after.async_wait([&](boost::system::error_code const&) { later.set_value(); });
        later.get_future().wait();
        Drain(service);
    }
    ZEL::GlobalLog()->InstallLogSinkOnce(std::weak_ptr<ZEL::ILogHandler>());
    EXPECT_EQ(pRecorder->m_Log.Entries(),
              (TStrings{"2 Unhandled exception in postal service 'Thrower': boom",
                        "2 Unhandled exception in postal service 'Thrower': unknown exception"}));
}

// Stopped from one of its own jobs, the service leaves that thread to drain the queue; it cannot be
// started again until that thread has left the event loop, and then runs jobs as before.
TEST(AsioPostalService, StoppedFromItsOwnJobDrainsThenStartsAgain)
{
    VCheckRecorder checks;
    VAsioPostalService service("SelfStop");
    VCallLog log;
    VGate gate;
    service.Post(
        [&] {
            log.Add(service.Stop() ? "stopped" : "not stopped");
            log.Add(service.Start(1) ? "restarted early" : "still draining");
        },
        nullptr);
    service.Post(gate.Job(), nullptr);
    service.Post([&] { log.Add("drained"); }, nullptr);
    gate.Open();
    while (!service.Start(1)) // true once the stopped thread has left the event loop
        std::this_thread::yield();
    Drain(service);
    EXPECT_EQ(log.Entries(), (TStrings{"stopped", "still draining", "drained"}));
    EXPECT_EQ(checks.m_Log.Entries().size(), 1u);
}

// A shared object that owns its postal service and is subscribed on it, as download jobs are.
class VServiceOwner : public ZEL::VShared
{
public:
    VServiceOwner(std::promise<void>& o_rDestroyed, unsigned i_ThreadCount)
        : m_rDestroyed(o_rDestroyed), m_pService(std::make_shared<VAsioPostalService>("Owner", i_ThreadCount))
    {
    }
    ~VServiceOwner() override
    {
        m_pService.reset(); // last reference: stops the service, from its own thread here
        m_rDestroyed.set_value();
    }
    void OnCall(std::function<void()> const& i_rDuringCall) { i_rDuringCall(); }

    std::promise<void>& m_rDestroyed;
    std::shared_ptr<VAsioPostalService> m_pService;
};

// The last owner of a service let go while a weak callback on that service holds its target: the
// target, and with it the service, dies on the service's own thread. No thread of the service is
// joined (one check reports it): the other threads, idle in the event loop, could not leave it while
// the releasing job runs. Every thread drains the queue and touches nothing of the freed service.
TEST(AsioPostalService, ServiceReleasedOnItsOwnThreadDrainsAndEnds)
{
    for (unsigned const threadCount : {1u, 2u})
    {
        SCOPED_TRACE(std::to_string(threadCount) + " thread(s)");
        VCheckRecorder checks;
        std::promise<void> destroyed;
        auto pOwner = ZEL::MakeShared<VServiceOwner>(destroyed, threadCount);
        std::weak_ptr<boost::asio::io_context> pLoop = pOwner->m_pService->ServicePointer();
        VCallLog log;
        VGate gate;
        std::promise<void> started;
        std::promise<void> drained;
        std::function<void()> const duringCall = [&] {
            started.set_value();
            gate.Job()();
        };
        pOwner->m_pService->Post(std::bind(&VServiceOwner::OnCall, ZEL::WeakCallback(pOwner), duringCall), nullptr);
        pOwner->m_pService->Post([&] { log.Add("queued behind"); }, nullptr);
        pOwner->m_pService->Post([&] { drained.set_value(); }, nullptr);
        started.get_future().wait();
        pOwner.reset(); // the running call now holds the only reference
        gate.Open();
        // Bounded, so that a release that waits for the service's other threads fails instead of hanging.
        ASSERT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the release from the service's own thread waits for its other threads";
        drained.get_future().wait();
        while (!pLoop.expired()) // the threads let the event loop go as they end
            std::this_thread::yield();
        EXPECT_EQ(log.Entries(), TStrings{"queued behind"});
        EXPECT_EQ(checks.m_Log.Entries(),
                  TStrings{"!\"Service thread won't be joined\" Core/NotificationSystem/AsioPostalService:89"});
    }
}
} // namespace
