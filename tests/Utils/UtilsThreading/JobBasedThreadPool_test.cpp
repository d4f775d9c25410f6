#include "Utils/UtilsThreading/JobBasedThreadPool.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using namespace ThreadingTest;
using UtilsThreading::VJob;
using UtilsThreading::VJobBasedThreadPool;
using UtilsThreading::Detail::TJobs;
using UtilsThreading::Detail::VJobManager;

// A job that records the thread it ran on; it may wait at a gate first, or throw.
class VTestJob : public VJob
{
public:
    explicit VTestJob(TUInt32 i_ID, double i_Size = 0.0) : VJob(i_ID, i_Size) {}

    std::thread::id m_RanOn;
    VGate* m_pGate = nullptr;
    VLatch* m_pStarted = nullptr;
    bool m_bThrow = false;

protected:
    void DoWork(TUInt32) override
    {
        m_RanOn = std::this_thread::get_id();
        if (m_pStarted != nullptr)
            m_pStarted->CountDown();
        if (m_pGate != nullptr)
            m_pGate->Wait();
        if (m_bThrow)
            throw std::runtime_error("diverged");
    }
};

using TJobStore = std::vector<std::unique_ptr<VTestJob>>;

TJobStore MakeJobs(int i_Count, TUInt32 i_FirstID = 0)
{
    TJobStore jobs;
    for (int i = 0; i < i_Count; ++i)
        jobs.push_back(std::make_unique<VTestJob>(i_FirstID + static_cast<TUInt32>(i)));
    return jobs;
}

TJobs Pointers(TJobStore const& i_rJobs)
{
    TJobs pointers;
    for (auto const& rpJob : i_rJobs)
        pointers.push_back(rpJob.get());
    return pointers;
}

std::vector<TUInt32> IDs(TJobs const& i_rJobs)
{
    std::vector<TUInt32> ids;
    for (VJob const* pJob : i_rJobs)
        ids.push_back(pJob->ID());
    return ids;
}

// Every result, oldest first.
TJobs DrainResults(VJobBasedThreadPool& io_rPool)
{
    TJobs all, some;
    while (io_rPool.GetResults(some, 7))
        all.insert(all.end(), some.begin(), some.end());
    return all;
}

TEST(JobBasedThreadPool, OneThreadProcessesOnTheCallerInOrderWithoutAWorker)
{
    std::size_t const threadsBefore = ThreadNames().size();
    VJobBasedThreadPool pool(1, 1, "Single");
    EXPECT_EQ(ThreadNames().size(), threadsBefore) << "no worker thread";
    TJobStore jobs = MakeJobs(5);
    pool.AddJob(jobs[0].get());
    pool.AddJobs(Pointers(TJobStore()), false, false); // empty: nothing
    pool.AddJobs(TJobs{jobs[1].get(), jobs[2].get(), jobs[3].get(), jobs[4].get()}, false, false);
    EXPECT_EQ(pool.JobStackSize(), 5u);
    pool.WaitForJobs();
    EXPECT_EQ(pool.JobStackSize(), 0u);
    TJobs const results = DrainResults(pool);
    EXPECT_EQ(IDs(results), (std::vector<TUInt32>{0, 1, 2, 3, 4}));
    for (auto const& rpJob : jobs)
    {
        EXPECT_TRUE(rpJob->Completed());
        EXPECT_EQ(rpJob->ThreadID(), 0u);
        EXPECT_EQ(rpJob->m_RanOn, std::this_thread::get_id());
    }
}

// A pool of several threads of which none could start processes the jobs on the caller's thread in WaitForJobs,
// in the order added, as a pool of one thread does, instead of waiting for workers that never come.
TEST(JobBasedThreadPool, WithNoWorkerStartedTheJobsRunOnTheCaller)
{
    VSystemLogRecorder log;
    std::unique_ptr<VJobBasedThreadPool> pPool;
    {
        VThreadStartFailure noThreads;
        pPool = std::make_unique<VJobBasedThreadPool>(4, 1, "Unstartable");
    }
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind("2 Job-based thread pool could start only 0 of its 4 workers: ", 0), 0u)
        << log.Lines()[0];
    TJobStore jobs = MakeJobs(3);
    pPool->AddJobs(Pointers(jobs), true, false);
    std::thread::id waiter;
    ExpectNoDeadlock("WaitForJobs waits for workers that never started", [&] {
        waiter = std::this_thread::get_id();
        pPool->WaitForJobs();
    });
    EXPECT_EQ(IDs(DrainResults(*pPool)), (std::vector<TUInt32>{0, 1, 2}));
    for (auto const& rpJob : jobs)
    {
        EXPECT_TRUE(rpJob->Completed());
        EXPECT_EQ(rpJob->ThreadID(), 0u);
        EXPECT_EQ(rpJob->m_RanOn, waiter);
    }
}

// Jobs added from several threads on four workers: once WaitForJobs returns, every job is in the result stack,
// completed by one of the workers.
TEST(JobBasedThreadPool, WaitForJobsReturnsWithEveryResultIn)
{
    VJobBasedThreadPool pool(4, 3, "Many");
    TJobStore jobs = MakeJobs(800);
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&, t] {
            for (int i = t * 200; i < t * 200 + 100; ++i)
                pool.AddJob(jobs[i].get());
            TJobs batch;
            for (int i = t * 200 + 100; i < t * 200 + 200; ++i)
                batch.push_back(jobs[i].get());
            pool.AddJobs(batch, t % 2 == 0, false);
        });
    for (std::thread& rThread : adders)
        rThread.join();
    pool.WaitForJobs();
    EXPECT_EQ(pool.ResultStackSize(), 800u);
    std::vector<TUInt32> ids = IDs(DrainResults(pool));
    std::sort(ids.begin(), ids.end());
    for (TUInt32 i = 0; i < 800; ++i)
        ASSERT_EQ(ids[i], i);
    for (auto const& rpJob : jobs)
    {
        EXPECT_TRUE(rpJob->Completed());
        EXPECT_LT(rpJob->ThreadID(), 4u);
        EXPECT_NE(rpJob->m_RanOn, std::this_thread::get_id());
    }
}

// A job whose work throws is logged and handed back failed, not completed, without the results' check firing;
// the other jobs complete. On workers and on the caller's thread alike.
TEST(JobBasedThreadPool, ThrowingJobIsHandedBackFailed)
{
    for (TUInt32 threads : {1u, 2u})
    {
        VCheckRecorder checks;
        VSystemLogRecorder log;
        VJobBasedThreadPool pool(threads, 1, "Throw");
        TJobStore jobs = MakeJobs(3, 10);
        jobs[1]->m_bThrow = true;
        pool.AddJobs(Pointers(jobs), false, false);
        pool.WaitForJobs();
        TJobs const results = DrainResults(pool);
        EXPECT_EQ(results.size(), 3u) << threads;
        EXPECT_TRUE(jobs[0]->Completed() && jobs[2]->Completed()) << threads;
        EXPECT_FALSE(jobs[1]->Completed()) << threads;
        EXPECT_TRUE(jobs[1]->Failed()) << threads;
        EXPECT_EQ(jobs[1]->ThreadID(), VJob::s_NoThread) << threads;
        EXPECT_EQ(checks.Checks(), TStrings{}) << threads;
        ASSERT_EQ(log.Lines().size(), 1u) << threads;
        EXPECT_EQ(log.Lines()[0].rfind("2 Unhandled exception in job-based thread pool 'job 11 on worker ", 0), 0u)
            << log.Lines()[0];
        jobs[1]->Reset();
        EXPECT_FALSE(jobs[1]->Failed());
    }
}

// Destroyed while its workers are busy and jobs wait, the pool lets the workers finish the jobs in hand and
// processes none of the waiting ones.
TEST(JobBasedThreadPool, DestructionProcessesNoneOfTheQueuedJobs)
{
    auto pPool = std::make_unique<VJobBasedThreadPool>(2, 1, "Stop");
    TJobStore busy = MakeJobs(2);
    VGate gate;
    VLatch started(2);
    for (auto& rpJob : busy)
    {
        rpJob->m_pGate = &gate;
        rpJob->m_pStarted = &started;
        pPool->AddJob(rpJob.get());
    }
    started.Wait();
    TJobStore waiting = MakeJobs(5, 100);
    pPool->AddJobs(Pointers(waiting), false, false);
    VBlockingCall destroy([&] { pPool.reset(); });
    destroy.WaitUntilBlocked(); // waiting for the workers, the stop set
    gate.Open();
    destroy.Join();
    for (auto const& rpJob : busy)
        EXPECT_TRUE(rpJob->Completed());
    for (auto const& rpJob : waiting)
        EXPECT_FALSE(rpJob->Completed() || rpJob->Failed());
}

// A jobs-per-fetch of 0 is taken as 1: the workers take the jobs one by one instead of spinning on none.
TEST(JobBasedThreadPool, ZeroJobsPerFetchTakesOneAtATime)
{
    VJobManager manager(4, 0);
    TJobStore jobs = MakeJobs(3);
    manager.AddJobs(Pointers(jobs), false, false);
    TJobs taken;
    EXPECT_TRUE(manager.GetJobs(taken));
    EXPECT_EQ(IDs(taken), std::vector<TUInt32>{0});

    VJobBasedThreadPool pool(2, 0, "Zero");
    TJobStore more = MakeJobs(10);
    pool.AddJobs(Pointers(more), false, false);
    pool.WaitForJobs();
    EXPECT_EQ(pool.ResultStackSize(), 10u);
}

// An even spread sets a batch of all queued jobs over the threads, rounded up, until the queue runs empty.
TEST(JobManager, EvenSpreadBatchesEveryQueuedJobOverTheThreads)
{
    struct VCase
    {
        TUInt32 m_Threads;
        int m_Jobs;
        TUInt32 m_Batch;
    };
    for (VCase const& rCase : {VCase{4, 10, 3}, VCase{4, 8, 2}, VCase{4, 3, 1}, VCase{4, 4, 1}, VCase{3, 10, 4},
                               VCase{0, 5, 5}})
    {
        VJobManager manager(rCase.m_Threads, 2);
        TJobStore jobs = MakeJobs(rCase.m_Jobs);
        manager.AddJobs(Pointers(jobs), true, false);
        EXPECT_EQ(manager.BatchSize(), rCase.m_Batch) << rCase.m_Threads << " threads, " << rCase.m_Jobs << " jobs";
    }
    VJobManager manager(4, 2);
    TJobStore jobs = MakeJobs(10);
    manager.AddJobs(Pointers(jobs), true, false);
    TJobs taken;
    std::vector<TSize> batches;
    while (manager.GetJobs(taken))
        batches.push_back(taken.size());
    EXPECT_EQ(batches, (std::vector<TSize>{3, 3, 3, 1}));
    EXPECT_EQ(manager.BatchSize(), 0u) << "back to the jobs-per-fetch";
    TJobStore more = MakeJobs(5);
    manager.AddJobs(Pointers(more), false, false);
    EXPECT_TRUE(manager.GetJobs(taken));
    EXPECT_EQ(taken.size(), 2u);
}

// Jobs are taken in the order added, a big-first add reordering only its own jobs, after the older ones.
TEST(JobManager, BigFirstReordersOnlyItsOwnJobs)
{
    VCheckRecorder checks;
    VJobManager manager(4, 10);
    VTestJob old(0, 9.0), one(1, 1.0), five(5, 5.0), three(3, 3.0), alsoFive(6, 5.0);
    manager.AddJob(&old);
    manager.AddJobs(TJobs{&one, &five, &three, &alsoFive}, false, true);
    TJobs taken;
    EXPECT_TRUE(manager.GetJobs(taken));
    EXPECT_EQ(IDs(taken), (std::vector<TUInt32>{0, 5, 6, 3, 1}));
    manager.AddJobs(TJobs{&one}, true, true); // both: reported
    EXPECT_EQ(checks.Checks(), TStrings{"!i_bProcessBigJobsFirst"});
}

TEST(JobManager, ResultsComeOutOldestFirst)
{
    VCheckRecorder checks;
    VJobManager manager(2, 1);
    TJobStore jobs = MakeJobs(5);
    for (auto& rpJob : jobs)
        rpJob->Process(0);
    TJobs results;
    EXPECT_FALSE(manager.GetResults(results, 2));
    EXPECT_TRUE(results.empty());
    VJob* pResult = nullptr;
    EXPECT_FALSE(manager.GetResult(pResult));
    manager.AddResults(TJobs{jobs[0].get(), jobs[1].get(), jobs[2].get()});
    manager.AddResult(jobs[3].get());
    manager.AddResult(jobs[4].get());
    EXPECT_TRUE(manager.GetResults(results, 2));
    EXPECT_EQ(IDs(results), (std::vector<TUInt32>{0, 1}));
    EXPECT_TRUE(manager.GetResult(pResult));
    EXPECT_EQ(pResult->ID(), 2u);
    EXPECT_EQ(manager.ResultStackSize(), 2u);
    manager.ClearResultStack();
    EXPECT_EQ(manager.ResultStackSize(), 0u);
    EXPECT_EQ(checks.Checks(), TStrings{});

    VTestJob unprocessed(9);
    manager.AddJob(jobs[0].get()); // completed already: reported, still queued
    EXPECT_EQ(manager.JobStackSize(), 1u);
    manager.AddResult(&unprocessed);
    manager.AddResults(TJobs{&unprocessed});
    EXPECT_TRUE(manager.GetResult(pResult));
    EXPECT_TRUE(manager.GetResults(results, 5));
    EXPECT_EQ(checks.Checks(), (TStrings{"!i_pJob->Completed()", "i_pResult->Completed()",
                                         "i_rResults[i]->Completed()", "o_rpResult->Completed()",
                                         "m_Results.back()->Completed()"}));
}
} // namespace
