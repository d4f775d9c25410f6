/*
 * Runs the overridable stages on a boost::thread and steers them through one atomic state.
 * StartThread moves it from EStopped to ERunning, StopThread on to EStopRequested, which ends the
 * loop in ThreadBody after its current pass, and WaitForThread back to EStopped after the join. A
 * loop that ends by itself leaves ERunning, so StartThread refuses until the join.
 */
#include "Utils/UtilsThreading/ThreadTask.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/ThreadName.h"
#include "Utils/UtilsThreading/UnhandledException.h"

namespace UtilsThreading
{
namespace
{
char const* const s_pKind = "thread task";
}

VThreadTask::~VThreadTask()
{
    if (m_ThreadTaskState != EStopped)
    {
        ASSERT_WARN(EStopped == m_ThreadTaskState);
        // Left running, the thread would go on calling the stages of a freed object.
        m_ThreadTaskState = EStopRequested;
        WaitForThread();
    }
}

bool VThreadTask::StartThread(std::string const& i_rName)
{
    if (m_ThreadTaskState != EStopped)
        return false;
    // Set before the thread exists: ThreadBody's loop tests it and might otherwise end without a
    // single pass.
    m_ThreadTaskState = ERunning;
    m_pThread = std::make_unique<boost::thread>([this, i_rName] { ThreadBody(i_rName); });
    return true;
}

void VThreadTask::StopThread(bool i_bWait)
{
    if (m_ThreadTaskState == EStopped)
        return;
    if (m_ThreadTaskState == ERunning)
    {
        // Set before the hook is called, so a loop that the hook wakes already sees the request.
        m_ThreadTaskState = EStopRequested;
        OnStopThreadRequested();
    }
    if (i_bWait)
        WaitForThread();
}

void VThreadTask::WaitForThread()
{
    if (m_ThreadTaskState == EStopped)
        return;
    if (m_pThread)
        m_pThread->join();
    m_ThreadTaskState = EStopped;
}

void VThreadTask::ThreadBody(std::string const& i_rName)
{
    DebugServices::SetThreadName(i_rName.c_str());
    bool bGoOn = RunLoggingExceptions(s_pKind, i_rName, [this] { ThreadInitialise(); });
    bool bAgain = true;
    while (bGoOn && m_ThreadTaskState == ERunning)
        bGoOn = RunLoggingExceptions(s_pKind, i_rName, [this, &bAgain] { bAgain = ThreadLoop(); }) && bAgain;
    RunLoggingExceptions(s_pKind, i_rName, [this] { ThreadFinish(); });
}
} // namespace UtilsThreading
