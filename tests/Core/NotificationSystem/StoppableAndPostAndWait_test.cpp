/*
 * Checks two postal-service wrappers: one whose Stop drops jobs that have not started and waits
 * for running ones, and one whose Post blocks the caller until its job has run or been dropped.
 * Manual and test-made targets put the order of events in the test's hands, while real services
 * supply the second thread that blocking cases need. To prove a wait, a test holds a job, sees the
 * waiting call blocked, and only then releases the job.
 */
#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/PostAndWait.h"
#include "Core/NotificationSystem/StoppablePostalService.h"

#include "TestSupport.h"
#include "tests/Utils/UtilsThreading/ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace StoppableAndPostAndWaitTest
{
using namespace NotificationSystem;
using NotificationTest::Drain;
using NotificationTest::VCallLog;
using NotificationTest::VManualPostalService;
using TEntries = std::vector<std::string>;
using ThreadingTest::ExpectNoDeadlock;
using ThreadingTest::VBlockingCall;
using ThreadingTest::VHold;
using ThreadingTest::VLatch;
using ThreadingTest::WaitUntilBlocked;

TEST(StoppablePostalService, StopDropsJobsNotStartedAndReturnsAtOnceWhenIdle)
{
    auto pTarget = std::make_shared<VManualPostalService>();
    auto pStoppable = VStoppablePostalService::Create(pTarget);
    VCallLog Log;
    pStoppable->Post([&] { Log.Add("before"); }, "name");
    pStoppable->Post([&] { Log.Add("before too"); }, "name");
    pTarget->RunAll();
    pStoppable->Post([&] { Log.Add("queued"); }, "name");
    // No job is running, so Stop has nothing to wait for. On this single thread nothing could end
    // a wait.
    pStoppable->Stop();
    pStoppable->Post([&] { Log.Add("after"); }, "name");
    // The two jobs are "queued" and "after". Both reach the target and count as run, but the
    // stopped service skips their work.
    EXPECT_EQ(pTarget->RunAll(), 2u);
    EXPECT_EQ(Log.Entries(), (TEntries{"before", "before too"}));
}

TEST(StoppablePostalService, TheTargetSeesAnEmptyName)
{
    struct VNameTarget : ZEL::IPostalService
    {
        // Assigning to a std::string needs a valid pointer, so the wrapper has to pass an empty
        // string, not null. The initial "unset" tells an empty name from a Post that never came.
        void Post(std::function<void()> const&, char const* i_pName) override { m_Name = i_pName; }
        std::string m_Name = "unset";
    };
    auto pTarget = std::make_shared<VNameTarget>();
    VStoppablePostalService::Create(pTarget)->Post([] {}, "job name");
    EXPECT_EQ(pTarget->m_Name, "");
}

// The running job is held until Stop has blocked: Stop cannot return before the job ends.
TEST(StoppablePostalService, StopWaitsForTheRunningJob)
{
    VHold Hold;
    auto pTarget = std::make_shared<VAsioPostalService>("StoppableTarget");
    auto pStoppable = VStoppablePostalService::Create(pTarget);
    pStoppable->Post(Hold.Task(), nullptr);
    Hold.WaitUntilHeld();
    // Stop gets a thread of its own, which leaves this one free to release the job that Stop waits
    // for.
    VBlockingCall Stop([&] { pStoppable->Stop(); });
    Stop.WaitUntilBlocked();
    EXPECT_FALSE(Stop.Returned());
    Hold.Release();
    Stop.Join();
    EXPECT_TRUE(Stop.Returned());
}

// Two jobs that run at once on a target of several threads and both stop the service wait for the job
// that does not stop, never for each other.
TEST(StoppablePostalService, JobsStoppingAtOnceWaitOnlyForTheJobsThatDoNotStop)
{
    VHold Plain;
    // The latch keeps both stopping jobs back until each is running, so that their stops overlap.
    // With the held job that takes three threads, the number given to the target.
    VLatch BothRunning(2);
    std::promise<TInt64> StopperIds[2];
    std::atomic<int> Returned{0};
    // Made after what its jobs use, so that its threads have ended before those go.
    auto pTarget = std::make_shared<VAsioPostalService>("StoppableTarget", 3);
    auto pStoppable = VStoppablePostalService::Create(pTarget);
    pStoppable->Post(Plain.Task(), nullptr);
    Plain.WaitUntilHeld();
    for (std::promise<TInt64>& rId : StopperIds)
        pStoppable->Post(
            [&] {
                // Capturing rId by reference binds to the array element, which outlives the loop.
                // The id lets the test watch for this thread to block.
                rId.set_value(UtilsThreading::ThreadId());
                BothRunning.CountDown();
                BothRunning.Wait();
                pStoppable->Stop();
                ++Returned;
            },
            nullptr);
    BothRunning.Wait();
    // Both stopping threads must be seen blocked before the held job is released; otherwise a
    // count of 0 could merely mean that they had not got that far.
    for (std::promise<TInt64>& rId : StopperIds)
        WaitUntilBlocked(rId.get_future().get());
    EXPECT_EQ(Returned, 0) << "the job that does not stop still runs";
    Plain.Release();
    // Returns once every job has ended.
    ExpectNoDeadlock("the two jobs stopping the service wait for each other", [&] { pTarget->Stop(); });
    EXPECT_EQ(Returned, 2);
}

TEST(StoppablePostalService, StopFromItsOwnJobDoesNotWaitForItself)
{
    auto pTarget = std::make_shared<VAsioPostalService>("StoppableTarget");
    auto pStoppable = VStoppablePostalService::Create(pTarget);
    VCallLog Log;
    pStoppable->Post(
        [&] {
            // The calling job is itself running, so Stop must leave it out of the jobs it waits
            // for.
            pStoppable->Stop();
            Log.Add("stopped from the job");
            pStoppable->Post([&] { Log.Add("after"); }, nullptr);
        },
        nullptr);
    Drain(*pTarget);
    // The job posts again while it runs, and that post may land behind the first drain. The second
    // drain gives it the chance to run before the log is checked.
    Drain(*pTarget);
    EXPECT_EQ(Log.Entries(), (TEntries{"stopped from the job"}));
}

TEST(StoppablePostalService, AThrowingJobStillEnds)
{
    auto pTarget = std::make_shared<VManualPostalService>();
    auto pStoppable = VStoppablePostalService::Create(pTarget);
    pStoppable->Post([] { throw std::runtime_error("job failed"); }, nullptr);
    // The exception passes through the wrapper to whoever runs the target, and the job must be
    // counted as ended on that path too.
    EXPECT_THROW(pTarget->RunAll(), std::runtime_error);
    ExpectNoDeadlock("the stop waits for the job that threw, still counted as running", [&] { pStoppable->Stop(); });
}

TEST(PostAndWait, EffectsAreVisibleWhenPostReturns)
{
    auto pTarget = std::make_shared<VAsioPostalService>("WaitTarget");
    auto pWait = VPostAndWait::Create(pTarget);
    int Value = 0; // written on the target's thread, read here without further synchronisation
    std::thread::id JobThread;
    pWait->Post(
        [&] {
            Value = 42;
            JobThread = std::this_thread::get_id();
        },
        "set");
    // There is no join or lock before this read: the return from Post must itself order the job's
    // writes ahead of it.
    EXPECT_EQ(Value, 42);
    EXPECT_NE(JobThread, std::this_thread::get_id());
}

TEST(PostAndWait, AThrowingJobReleasesItsPoster)
{
    auto pTarget = std::make_shared<VAsioPostalService>("WaitTarget");
    auto pWait = VPostAndWait::Create(pTarget);
    ExpectNoDeadlock("the poster waits for the job that threw, never marked complete",
                     [&] { pWait->Post([] { throw std::runtime_error("job failed"); }, nullptr); });
    bool bRan = false;
    // A second post shows that the wrapper and the service's thread still work after the
    // exception.
    pWait->Post([&] { bRan = true; }, nullptr);
    EXPECT_TRUE(bRan);
}

TEST(PostAndWait, AJobDroppedUnrunReleasesItsPoster)
{
    struct VDroppingTarget : ZEL::IPostalService
    {
        // Keeps no copy of the job, so the job is released without having run. That release has to
        // wake the poster.
        void Post(std::function<void()> const&, char const*) override {}
    };
    auto pWait = VPostAndWait::Create(std::make_shared<VDroppingTarget>());
    bool bRan = false;
    pWait->Post([&] { bRan = true; }, nullptr);
    EXPECT_FALSE(bRan);

    // A stopped postal service in between drops the job too.
    auto pTarget = std::make_shared<VManualPostalService>();
    auto pStoppable = VStoppablePostalService::Create(pTarget);
    pStoppable->Stop();
    // The main thread blocks in Post, so another thread has to run the target. It waits until the
    // job has arrived, because a RunAll on an empty queue would come too early and leave the
    // poster waiting.
    std::thread Runner([&] {
        while (pTarget->Pending() == 0)
            std::this_thread::yield();
        pTarget->RunAll();
    });
    VPostAndWait::Create(pStoppable)->Post([&] { bRan = true; }, nullptr);
    Runner.join();
    EXPECT_FALSE(bRan);
}

// A target whose jobs the test runs one at a time.
class VOneByOneTarget : public ZEL::IPostalService
{
public:
    void Post(std::function<void()> const& i_rJob, char const*) override
    {
        // Two posting threads and the test's own thread use the list at the same time.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Jobs.push_back(i_rJob);
    }
    // Waits for a job and runs the oldest.
    void RunOne()
    {
        std::function<void()> Job;
        // Polls, taking the lock afresh each round so that a poster can add its job between two
        // looks.
        while (!Job)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_Jobs.empty())
            {
                Job = std::move(m_Jobs.front());
                m_Jobs.erase(m_Jobs.begin());
            }
        }
        // The lock was released with the loop's scope, so the job runs without blocking other
        // posters.
        Job();
    }

private:
    std::mutex m_Mutex;
    std::vector<std::function<void()>> m_Jobs;
};

TEST(PostAndWait, TwoPostersEachReturnAfterTheirOwnJob)
{
    auto pTarget = std::make_shared<VOneByOneTarget>();
    auto pWait = VPostAndWait::Create(pTarget);
    std::atomic<int> Ran[2] = {0, 0};
    std::atomic<bool> bReturned[2] = {false, false};
    // Runs are numbered from 1, so a Ran entry of 0 means that the job has not run.
    std::atomic<int> Order{0};
    std::vector<std::thread> Posters;
    for (int i = 0; i < 2; ++i)
        Posters.emplace_back([&, i] {
            pWait->Post([&, i] { Ran[i] = ++Order; }, nullptr);
            // Returning means this poster's own job ran.
            EXPECT_NE(Ran[i].load(), 0) << i;
            bReturned[i] = true;
        });
    pTarget->RunOne();
    // Which poster queued first is left to chance. One job has run by now, so one entry is set:
    // Ran of {0, 1} gives First = 1.
    int const First = Ran[0] != 0 ? 0 : 1;
    while (!bReturned[First])
        std::this_thread::yield();
    // The other poster's job is still queued, so it must go on waiting even though the target has
    // completed a job.
    EXPECT_FALSE(bReturned[1 - First]);
    pTarget->RunOne();
    for (std::thread& rPoster : Posters)
        rPoster.join();
    EXPECT_TRUE(bReturned[1 - First]);
}
} // namespace StoppableAndPostAndWaitTest
