/*
 * Runs one job's computation for a worker and records the outcome in the job, so an exception
 * fails that job without ending the worker's loop.
 */
#include "Utils/UtilsThreading/Job.h"

#include "Utils/UtilsThreading/UnhandledException.h"

#include <string>

namespace UtilsThreading
{
void VJob::Process(TUInt32 i_WorkerID)
{
    if (!RunLoggingExceptions("job-based thread pool", "job " + std::to_string(m_ID) + " on worker " +
                                                        std::to_string(i_WorkerID),
                              [&] { DoWork(i_WorkerID); }))
    {
        m_Failed = true;
        return;
    }
    m_Completed = true;
    m_ThreadID = i_WorkerID;
}
} // namespace UtilsThreading
