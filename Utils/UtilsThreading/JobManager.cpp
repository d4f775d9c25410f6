/*
 * Holds the job queue and the result queue between the callers and the workers, each under its own
 * mutex; no method holds both. Entries go in at the front and come out at the back, so both queues
 * run oldest first unless a batch is sorted by size. One condition, m_Changed, serves waiting
 * workers, callers waiting for an idle or empty queue, and the destructor, which is why every
 * signal wakes all waiters and each rechecks its own condition.
 */
#include "Utils/UtilsThreading/JobManager.h"

#include "Core/DebugServices/Assert.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

namespace UtilsThreading::Detail
{
namespace
{
// Reports a result that was neither completed nor failed, under the given check text.
void CheckFinished(VJob const* i_pJob, DebugServices::VAssertSite& io_rSite, char const* i_pCheck, int i_Line)
{
    if (!i_pJob->Completed() && !i_pJob->Failed())
        DebugServices::CallAssertWarnHandlerLogged(io_rSite, "AssertWarn", i_pCheck, __FILE__, i_Line);
}
} // namespace

VJobManager::VJobManager(TUInt32 i_NumThreads, TUInt32 i_JobsPerFetch)
    : m_NumThreads(i_NumThreads), m_JobsPerFetch(std::max<TUInt32>(i_JobsPerFetch, 1))
{
}

// Waits until every started worker has left WaitForMoreJobs for good, since they use this object's
// mutex and condition until then. Jobs still queued are dropped.
VJobManager::~VJobManager()
{
    if (m_NumThreads < 2)
        return;
    boost::unique_lock<boost::mutex> lock(m_JobsMutex);
    m_Stop = true;
    m_Changed.notify_all();
    m_Changed.wait(lock, [this] { return m_ExitedWorkers >= m_StartedWorkers; });
}

void VJobManager::AddJob(VJob* i_pJob)
{
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    ASSERT_WARN(!i_pJob->Completed());
    m_Jobs.push_front(i_pJob);
    m_Changed.notify_all();
}

void VJobManager::AddJobs(TJobs const& i_rJobs, bool i_bSpreadEvenly, bool i_bProcessBigJobsFirst)
{
    if (i_rJobs.empty())
        return;
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    for (TSize i = 0; i < i_rJobs.size(); ++i)
    {
        ASSERT_WARN(!i_rJobs[i]->Completed());
        m_Jobs.push_front(i_rJobs[i]);
    }
    // Only the new jobs at the front are sorted; those queued earlier stay at the back and are
    // still taken first. The stable sort keeps new jobs of equal size in the order they were
    // added.
    if (i_bProcessBigJobsFirst) // ascending from the front: the biggest new job is taken first
        std::stable_sort(m_Jobs.begin(), m_Jobs.begin() + static_cast<std::ptrdiff_t>(i_rJobs.size()),
                         VSortJobPtrsBySize());
    if (i_bSpreadEvenly)
    {
        ASSERT_WARN(!i_bProcessBigJobsFirst);
        // Counts jobs left from earlier calls too. With 10 queued and 4 threads the batch is (10 +
        // 3) / 4 = 3, so the fetches take 3, 3, 3 and 1.
        TUInt32 const queued = static_cast<TUInt32>(m_Jobs.size());
        if (m_NumThreads == 0)
            m_BatchSize = queued;
        else if (m_NumThreads < queued)
            m_BatchSize = (queued + m_NumThreads - 1) / m_NumThreads; // every thread gets one batch
        else
            m_BatchSize = 1;
    }
    m_Changed.notify_all();
}

bool VJobManager::GetJob(VJob*& o_rpJob)
{
    TJobs jobs;
    if (!GetJobs(jobs, 1))
        return false;
    o_rpJob = jobs.front();
    return true;
}

bool VJobManager::GetJobs(TJobs& o_rJobs, TUInt32 i_Maximum)
{
    o_rJobs.clear();
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    return TakeJobs(o_rJobs, i_Maximum);
}

bool VJobManager::GetJobs(TJobs& o_rJobs)
{
    o_rJobs.clear();
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    // A batch size of 0 means no even spread is in force, so the fixed fetch size applies.
    return TakeJobs(o_rJobs, m_BatchSize != 0 ? m_BatchSize : m_JobsPerFetch);
}

// Moves up to the maximum from the back of the queue; the caller holds m_JobsMutex. False only
// when the queue was empty on entry.
bool VJobManager::TakeJobs(TJobs& o_rJobs, TUInt32 i_Maximum)
{
    if (m_Jobs.empty())
        return false;
    while (!m_Jobs.empty() && o_rJobs.size() < i_Maximum)
    {
        o_rJobs.push_back(m_Jobs.back());
        m_Jobs.pop_back();
    }
    // The spread ends with the queue it was computed for, so later jobs go back to the normal
    // fetch size. The signal is for WaitForEmptyQueue.
    if (m_Jobs.empty())
    {
        m_BatchSize = 0;
        m_Changed.notify_all();
    }
    return true;
}

void VJobManager::WorkerStarted()
{
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    ++m_StartedWorkers;
}

bool VJobManager::WaitForMoreJobs()
{
    boost::unique_lock<boost::mutex> lock(m_JobsMutex);
    // A worker counts as waiting from here until it leaves with work to fetch; the signal lets
    // WaitForIdle see the new count.
    ++m_WaitingWorkers;
    m_Changed.notify_all();
    // Stop is tested before the queue, so a stopping worker leaves remaining jobs untouched.
    while (!m_Stop)
    {
        if (!m_Jobs.empty())
        {
            --m_WaitingWorkers;
            return true;
        }
        m_Changed.wait(lock);
    }
    ++m_ExitedWorkers; // still counted waiting
    m_Changed.notify_all();
    return false;
}

void VJobManager::AddResult(VJob* i_pResult)
{
    boost::lock_guard<boost::mutex> lock(m_ResultsMutex);
    static DebugServices::VAssertSite s_Site;
    CheckFinished(i_pResult, s_Site, "i_pResult->Completed()", __LINE__);
    m_Results.push_front(i_pResult);
}

void VJobManager::AddResults(TJobs const& i_rResults)
{
    boost::lock_guard<boost::mutex> lock(m_ResultsMutex);
    for (TSize i = 0; i < i_rResults.size(); ++i)
    {
        static DebugServices::VAssertSite s_Site;
        CheckFinished(i_rResults[i], s_Site, "i_rResults[i]->Completed()", __LINE__);
        m_Results.push_front(i_rResults[i]);
    }
}

// Leaves the output pointer unchanged when there is no result.
bool VJobManager::GetResult(VJob*& o_rpResult)
{
    boost::lock_guard<boost::mutex> lock(m_ResultsMutex);
    if (m_Results.empty())
        return false;
    o_rpResult = m_Results.back();
    m_Results.pop_back();
    static DebugServices::VAssertSite s_Site;
    CheckFinished(o_rpResult, s_Site, "o_rpResult->Completed()", __LINE__);
    return true;
}

bool VJobManager::GetResults(TJobs& o_rResults, TUInt32 i_Maximum)
{
    o_rResults.clear();
    boost::lock_guard<boost::mutex> lock(m_ResultsMutex);
    if (m_Results.empty())
        return false;
    while (!m_Results.empty() && o_rResults.size() < i_Maximum)
    {
        static DebugServices::VAssertSite s_Site;
        CheckFinished(m_Results.back(), s_Site, "m_Results.back()->Completed()", __LINE__);
        o_rResults.push_back(m_Results.back());
        m_Results.pop_back();
    }
    return true;
}

TSize VJobManager::JobStackSize() const
{
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    return m_Jobs.size();
}

TSize VJobManager::ResultStackSize() const
{
    boost::lock_guard<boost::mutex> lock(m_ResultsMutex);
    return m_Results.size();
}

void VJobManager::ClearResultStack()
{
    boost::lock_guard<boost::mutex> lock(m_ResultsMutex);
    m_Results.clear();
}

void VJobManager::WaitForIdle()
{
    // Returns at once even if jobs are queued, as no worker would take them.
    if (m_NumThreads < 2)
        return;
    boost::unique_lock<boost::mutex> lock(m_JobsMutex);
    // Both tests are needed: an empty queue may leave jobs still in a worker's hands, and a worker
    // just signalled still counts as waiting while jobs are queued.
    m_Changed.wait(lock, [this] { return m_Jobs.empty() && m_WaitingWorkers >= m_StartedWorkers; });
}

// Returns once the last job has been taken, which may be before it is processed.
void VJobManager::WaitForEmptyQueue()
{
    boost::unique_lock<boost::mutex> lock(m_JobsMutex);
    m_Changed.wait(lock, [this] { return m_Jobs.empty(); });
}

TUInt32 VJobManager::BatchSize() const
{
    boost::lock_guard<boost::mutex> lock(m_JobsMutex);
    return m_BatchSize;
}
} // namespace UtilsThreading::Detail
