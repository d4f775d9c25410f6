// UtilsThreading::Detail::VJobManager: the queue of waiting jobs, the stack of finished ones and the workers'
// coordination behind VJobBasedThreadPool. Thread-safe: the caller's thread and the workers share it.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsThreading/Job.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <deque>
#include <vector>

namespace UtilsThreading::Detail
{
using TJobs = std::vector<VJob*>;

// Orders job pointers by ascending size.
struct VSortJobPtrsBySize
{
    bool operator()(VJob const* i_pA, VJob const* i_pB) const { return i_pA->Size() < i_pB->Size(); }
};

class VJobManager
{
public:
    // A jobs-per-fetch of 0 is taken as 1 (a worker fetching no job would spin while jobs wait).
    VJobManager(TUInt32 i_NumThreads, TUInt32 i_JobsPerFetch);
    VJobManager(VJobManager const&) = delete;
    VJobManager& operator=(VJobManager const&) = delete;
    // With 2 threads or more: stops the workers and waits until each started one has seen the stop.
    ~VJobManager();

    // Queues the job (reported by the check "!i_pJob->Completed()" when it is completed already, and queued).
    void AddJob(VJob* i_pJob);
    // Queues the jobs to be taken in list order, or with i_bProcessBigJobsFirst biggest first (after any jobs
    // queued before). With i_bSpreadEvenly the workers fetch batches of (all queued jobs / threads) rounded up
    // until the queue runs empty; it is not meant with big first ("!i_bProcessBigJobsFirst").
    void AddJobs(TJobs const& i_rJobs, bool i_bSpreadEvenly, bool i_bProcessBigJobsFirst);
    // Takes the next job; false when none waits.
    bool GetJob(VJob*& o_rpJob);
    // Takes up to i_Maximum jobs in order; false when none waited.
    bool GetJobs(TJobs& o_rJobs, TUInt32 i_Maximum);
    // Takes a worker's share: the batch size of an even spread, otherwise the jobs-per-fetch.
    bool GetJobs(TJobs& o_rJobs);
    // Counts a worker whose thread has started (before it first waits); idling and stopping wait for the
    // workers counted.
    void WorkerStarted();
    // For a worker: waits until a job waits (true) or the manager stops (false).
    bool WaitForMoreJobs();

    // Hands back finished jobs. Jobs neither completed nor failed are reported by the check
    // "i_pResult->Completed()" / "i_rResults[i]->Completed()" and kept.
    void AddResult(VJob* i_pResult);
    void AddResults(TJobs const& i_rResults);
    // Takes the oldest result; false when there is none.
    bool GetResult(VJob*& o_rpResult);
    // Takes up to i_Maximum results, oldest first; false when there were none.
    bool GetResults(TJobs& o_rResults, TUInt32 i_Maximum);

    TSize JobStackSize() const;
    TSize ResultStackSize() const;
    void ClearResultStack();

    // With 2 threads or more: returns once no job waits and every started worker waits for more, so every job
    // added before has been handed back. With fewer returns at once.
    void WaitForIdle();
    // Returns once no job waits (the last ones may still run).
    void WaitForEmptyQueue();

    // The batch size of an even spread; 0 when none is in force.
    TUInt32 BatchSize() const;

private:
    bool TakeJobs(TJobs& o_rJobs, TUInt32 i_Maximum);

    std::deque<VJob*> m_Jobs;    // added at the front, taken from the back
    std::deque<VJob*> m_Results; // added at the front, taken from the back
    bool m_Stop = false;
    TUInt32 m_WaitingWorkers = 0;
    TUInt32 m_ExitedWorkers = 0;
    TUInt32 m_StartedWorkers = 0;
    mutable boost::mutex m_JobsMutex;
    mutable boost::mutex m_ResultsMutex;
    boost::condition_variable_any m_Changed;
    TUInt32 const m_NumThreads;
    TUInt32 const m_JobsPerFetch;
    TUInt32 m_BatchSize = 0;
};
} // namespace UtilsThreading::Detail
