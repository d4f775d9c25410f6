// UtilsThreading::VJobBasedThreadPool: processes batches of caller-owned jobs on worker threads and hands the
// finished jobs back through a result stack the caller drains. A pool of one thread has no worker: it processes
// the jobs on the caller's thread in WaitForJobs. Thread-safe, but a job must not wait for its own pool.
//
//   VJobBasedThreadPool pool(4, 1, "Fit");
//   pool.AddJobs(jobs, true, false);
//   pool.WaitForJobs();
//   while (pool.GetResult(pJob)) ...       // pJob->Completed(), or Failed() when its DoWork threw
#pragma once

#include "Utils/UtilsThreading/JobManager.h"

#include <boost/thread/thread.hpp>

#include <memory>
#include <vector>

namespace UtilsThreading
{
namespace Detail
{
// One worker: a thread that takes its share of jobs from the manager, processes them and hands them back,
// until the manager stops.
class VWorkerThread
{
public:
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    VWorkerThread(TUInt32 i_WorkerID, VJobManager* i_pManager);
    VWorkerThread(VWorkerThread const&) = delete;
    VWorkerThread& operator=(VWorkerThread const&) = delete;
    // Joins the thread: the manager must have stopped.
    ~VWorkerThread();

private:
    void Run();

    TUInt32 const m_WorkerID;
    VJobManager* const m_pManager;
    std::shared_ptr<boost::thread> m_pThread;
};
} // namespace Detail

class VJobBasedThreadPool
{
public:
    // Starts MapOneToZero(i_NumThreads) workers. A jobs-per-fetch of 0 is taken as 1. Workers that cannot be
    // started are logged at Error under "System"; the pool runs with the others, and when none started it
    // works as a pool of one thread. The name is not used.
    VJobBasedThreadPool(TUInt32 i_NumThreads, TUInt32 i_JobsPerFetch, char const* i_pName = "");
    VJobBasedThreadPool(VJobBasedThreadPool const&) = delete;
    VJobBasedThreadPool& operator=(VJobBasedThreadPool const&) = delete;
    // The workers finish the jobs in hand and end; jobs still queued are neither processed nor handed back.
    ~VJobBasedThreadPool();

    TUInt32 NumThreads() const { return m_NumThreads; }

    // See Detail::VJobManager.
    void AddJob(VJob* i_pJob) { m_pManager->AddJob(i_pJob); }
    void AddJobs(Detail::TJobs const& i_rJobs, bool i_bSpreadEvenly, bool i_bProcessBigJobsFirst)
    {
        m_pManager->AddJobs(i_rJobs, i_bSpreadEvenly, i_bProcessBigJobsFirst);
    }
    TSize JobStackSize() const { return m_pManager->JobStackSize(); }
    bool GetResult(VJob*& o_rpResult) { return m_pManager->GetResult(o_rpResult); }
    bool GetResults(Detail::TJobs& o_rResults, TUInt32 i_Maximum) { return m_pManager->GetResults(o_rResults, i_Maximum); }
    TSize ResultStackSize() const { return m_pManager->ResultStackSize(); }
    void ClearResultStack() { m_pManager->ClearResultStack(); }

    // Returns once every job added before is in the result stack: with workers, once they are all idle; without
    // (one thread asked, or no worker could start), after processing every queued job on the calling thread
    // (worker id 0) in order.
    void WaitForJobs();

private:
    TUInt32 const m_NumThreads;
    TUInt32 const m_JobsPerFetch;
    std::shared_ptr<Detail::VJobManager> m_pManager;
    std::vector<std::shared_ptr<Detail::VWorkerThread>> m_Workers;
};
} // namespace UtilsThreading
