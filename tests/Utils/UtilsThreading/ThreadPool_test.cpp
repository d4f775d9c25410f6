#include "Utils/UtilsThreading/ThreadPool.h"
#include "Utils/UtilsThreading/ThreadPoolQueued.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VThreadPool;
using UtilsThreading::VThreadPoolQueued;

// The two pools behind one set of verbs, so that the behaviours they share are tested once for both.
struct VPlainPool
{
    explicit VPlainPool(int i_Threads) : m_Pool(i_Threads) {}
    void Add(std::function<void()> const& i_rTask) { m_Pool.Submit(i_rTask); }
    void Wait() { m_Pool.WaitForIdle(); }
    VThreadPool m_Pool;
};
struct VQueuedPool
{
    explicit VQueuedPool(int i_Threads) : m_Pool("Queue", i_Threads) {}
    void Add(std::function<void()> const& i_rTask) { m_Pool.AddTask(i_rTask); }
    void Wait() { m_Pool.WaitForCompletion(); }
    VThreadPoolQueued m_Pool;
};

template <class Pool>
class BothPools : public ::testing::Test
{
};
using TPools = ::testing::Types<VPlainPool, VQueuedPool>;
TYPED_TEST_SUITE(BothPools, TPools, );

// Tasks submitted from several threads all run once; the wait returns only after the last one.
TYPED_TEST(BothPools, TasksFromManyThreadsAllRunBeforeTheWaitReturns)
{
    TypeParam pool(3);
    std::atomic<int> ran{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                pool.Add([&] { ++ran; });
        });
    for (std::thread& rThread : submitters)
        rThread.join();
    pool.Wait();
    EXPECT_EQ(ran, 2000);
}

TYPED_TEST(BothPools, OneThreadRunsTasksInSubmissionOrder)
{
    TypeParam pool(1);
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        pool.Add([&order, i] { order.push_back(i); });
    pool.Wait();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

TYPED_TEST(BothPools, WaitDoesNotReturnWhileATaskRuns)
{
    TypeParam pool(2);
    VHold hold;
    pool.Add(hold.Task());
    hold.WaitUntilHeld();
    VBlockingCall wait([&] { pool.Wait(); });
    wait.WaitUntilBlocked();
    EXPECT_FALSE(wait.Returned());
    hold.Release();
    wait.Join();
    EXPECT_TRUE(wait.Returned());
}

// A task that throws is logged and its thread serves the next task.
TYPED_TEST(BothPools, ThrowingTaskIsLoggedAndTheThreadGoesOn)
{
    VSystemLogRecorder log;
    TypeParam pool(1);
    bool bNextRan = false;
    pool.Add([] { throw std::runtime_error("boom"); });
    pool.Add([] { throw 7; });
    pool.Add([&] { bNextRan = true; });
    pool.Wait();
    EXPECT_TRUE(bNextRan);
    std::string const where = std::is_same_v<TypeParam, VPlainPool> ? "'Pool Thread 1 of 1'" : "'Queue'";
    EXPECT_EQ(log.Lines(), (TStrings{"2 Unhandled exception in thread pool " + where + ": boom",
                                     "2 Unhandled exception in thread pool " + where + ": unknown exception"}));
}

// Destroyed while its thread is busy and tasks wait, the pool finishes the running task, runs none of the
// waiting ones and destroys them.
TYPED_TEST(BothPools, DestructionRunsNoneOfTheQueuedTasks)
{
    auto pPool = std::make_unique<TypeParam>(1);
    VHold hold;
    std::atomic<int> ran{0};
    auto pCapture = std::make_shared<int>(0);
    pPool->Add(hold.Task());
    hold.WaitUntilHeld();
    for (int i = 0; i < 3; ++i)
        pPool->Add([&ran, pCapture] { ++ran; });
    VBlockingCall destroy([&] { pPool.reset(); });
    destroy.WaitUntilBlocked(); // in the join, the stop set
    hold.Release();
    destroy.Join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(pCapture.use_count(), 1) << "the queued tasks are destroyed with the pool";
}

// A pool asked for no thread reports the failing check and, when the handler returns, runs one thread.
TYPED_TEST(BothPools, NoThreadsAskedReportsAndRunsOne)
{
    VCheckRecorder checks;
    TypeParam pool(0);
    bool bRan = false;
    pool.Add([&] { bRan = true; });
    pool.Wait();
    EXPECT_TRUE(bRan);
    EXPECT_EQ(checks.Checks(), TStrings{"i_NumThreads > 0 && i_NumThreads <= 256"});
}

TEST(ThreadPool, ThreadsAreNamedByTheirPlaceInThePool)
{
    VThreadPool pool(4);
    pool.WaitForIdle(); // every thread has started, and named itself
    TStrings names = ThreadNames();
    names.erase(std::remove_if(names.begin(), names.end(), [](std::string const& i_rName) {
                    return i_rName.rfind("Pool Thread", 0) != 0;
                }),
                names.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (TStrings{"Pool Thread 1 o", "Pool Thread 2 o", "Pool Thread 3 o", "Pool Thread 4 o"}));
}

// With every thread busy, a blocking submit waits until one of them finishes its task.
TEST(ThreadPool, BlockingSubmitWaitsForAnIdleThread)
{
    VThreadPool pool(1);
    VHold hold;
    pool.Submit(hold.Task());
    hold.WaitUntilHeld();
    std::atomic<bool> bRan{false};
    VBlockingCall submit([&] { pool.BlockingSubmit([&] { bRan = true; }); });
    submit.WaitUntilBlocked();
    EXPECT_FALSE(submit.Returned());
    hold.Release();
    submit.Join();
    pool.WaitForIdle();
    EXPECT_TRUE(bRan);
}

TEST(ThreadPoolQueued, ThreadsAreNamedAfterThePool)
{
    VThreadPoolQueued pool("Decoder", 2);
    VThreadPoolQueued other("Fit", 1);
    VHold hold(3);
    pool.AddTask(hold.Task()); // holds every thread, so each has named itself
    pool.AddTask(hold.Task());
    other.AddTask(hold.Task());
    hold.WaitUntilHeld();
    TStrings names = ThreadNames();
    hold.Release();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](std::string const& i_rName) { return i_rName.find(" thread ") == std::string::npos; }),
                names.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (TStrings{"Decoder thread ", "Decoder thread ", "Fit thread 0"})); // cut to 15 bytes
}

// While the only thread is busy, tasks A, B, C... are queued under a bound and a drop policy, and the bound
// may change afterwards; what runs once the thread is free is what the policy kept.
TEST(ThreadPoolQueued, DropPolicyKeepsTheBound)
{
    using EDrop = VThreadPoolQueued::EDropPolicy;
    struct VCase
    {
        EDrop m_Policy;
        int m_Bound;
        std::string m_Tasks;
        int m_LaterBound; // -1: unchanged
        std::string m_Ran;
    };
    for (VCase const& rCase : {VCase{VThreadPoolQueued::DropOldest, 2, "ABC", -1, "BC"},
                               VCase{VThreadPoolQueued::DropNewest, 2, "ABC", -1, "AB"},
                               VCase{VThreadPoolQueued::DropOldest, 0, "ABCD", 1, "D"},
                               VCase{VThreadPoolQueued::DropNewest, 0, "ABCD", 3, "ABC"},
                               VCase{VThreadPoolQueued::DropOldest, 3, "AB", 0, "AB"},
                               VCase{VThreadPoolQueued::DropOldest, 0, "ABCDE", -1, "ABCDE"}})
    {
        VThreadPoolQueued pool("Drop", 1);
        VHold hold;
        pool.AddTask(hold.Task());
        hold.WaitUntilHeld();
        pool.SetDropPolicy(rCase.m_Policy);
        pool.SetMaximumQueueSize(rCase.m_Bound);
        std::string ran;
        for (char task : rCase.m_Tasks)
            pool.AddTask([&ran, task] { ran += task; });
        if (rCase.m_LaterBound >= 0)
            pool.SetMaximumQueueSize(rCase.m_LaterBound);
        hold.Release();
        pool.WaitForCompletion();
        EXPECT_EQ(ran, rCase.m_Ran) << rCase.m_Policy << " " << rCase.m_Bound << " " << rCase.m_Tasks;
    }
}

TEST(ThreadPoolQueued, InvalidBoundOrPolicyIsReportedAndDropsNothing)
{
    VCheckRecorder checks;
    VThreadPoolQueued pool("Misuse", 1);
    VHold hold;
    pool.AddTask(hold.Task());
    hold.WaitUntilHeld();
    std::atomic<int> ran{0};
    pool.SetMaximumQueueSize(-1); // unbounded
    pool.AddTask([&] { ++ran; });
    pool.AddTask([&] { ++ran; });
    pool.SetDropPolicy(static_cast<VThreadPoolQueued::EDropPolicy>(7));
    pool.SetMaximumQueueSize(1);
    hold.Release();
    pool.WaitForCompletion();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(checks.Checks(), (TStrings{"i_MaximumQueueSize >= 0", "!\"Unhandled drop policy case\""}));
}
} // namespace
