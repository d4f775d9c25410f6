/*
 * Runs queued jobs on worker threads, or on the caller's thread when there are no workers. Each
 * worker loops between waiting on the shared manager, taking a share of jobs, processing them and
 * handing them back. Workers reach the manager through a raw pointer, so it must outlast their
 * loops.
 */
#include "Utils/UtilsThreading/JobBasedThreadPool.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Utils/UtilsThreading/ThreadUtils.h"

#include <algorithm>
#include <exception>

namespace UtilsThreading
{
namespace Detail
{
// m_pThread is declared last, so the ID and manager are already set when the new thread enters
// Run.
VWorkerThread::VWorkerThread(TUInt32 i_WorkerID, VJobManager* i_pManager)
    : m_WorkerID(i_WorkerID), m_pManager(i_pManager), m_pThread(std::make_shared<boost::thread>([this] { Run(); }))
{
}

VWorkerThread::~VWorkerThread()
{
    m_pThread->join();
}

void VWorkerThread::Run()
{
    TJobs jobs;
    while (m_pManager->WaitForMoreJobs())
    {
        // Another worker may have emptied the queue since the wait ended.
        if (!m_pManager->GetJobs(jobs))
            continue;
        for (VJob* pJob : jobs)
            pJob->Process(m_WorkerID);
        // Must precede the next wait, which counts this worker as idle: WaitForJobs relies on idle
        // workers having delivered their results.
        m_pManager->AddResults(jobs);
    }
}
} // namespace Detail

VJobBasedThreadPool::VJobBasedThreadPool(TUInt32 i_NumThreads, TUInt32 i_JobsPerFetch, char const*)
    : m_NumThreads(i_NumThreads), m_JobsPerFetch(std::max<TUInt32>(i_JobsPerFetch, 1)),
      m_pManager(std::make_shared<Detail::VJobManager>(m_NumThreads, m_JobsPerFetch))
{
    TUInt32 const workers = MapOneToZero(m_NumThreads);
    try
    {
        for (TUInt32 id = 0; id < workers; ++id)
        {
            m_Workers.push_back(std::make_shared<Detail::VWorkerThread>(id, m_pManager.get()));
            m_pManager->WorkerStarted();
        }
    }
    catch (std::exception const& rException)
    {
        LOG_FORMAT("System", Error, "Job-based thread pool could start only %1% of its %2% workers: %3%",
                   m_Workers.size(), workers, rException.what());
    }
}

VJobBasedThreadPool::~VJobBasedThreadPool()
{
    // The manager's destructor makes the workers leave their loops; joining them first would wait
    // forever.
    m_pManager.reset();
    m_Workers.clear();
}

void VJobBasedThreadPool::WaitForJobs()
{
    if (!m_Workers.empty())
    {
        m_pManager->WaitForIdle();
        return;
    }
    TSize const JobStackSize = m_pManager->JobStackSize();
    Detail::TJobs Jobs;
    m_pManager->GetJobs(Jobs, static_cast<TUInt32>(JobStackSize));
    ASSERT_WARN(Jobs.size() == JobStackSize);
    for (VJob* pJob : Jobs)
        pJob->Process(0);
    m_pManager->AddResults(Jobs);
}
} // namespace UtilsThreading
