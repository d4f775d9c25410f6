/*
 * Runs queued tasks on threads that share one queue, one stop flag and one idle count, all guarded
 * by m_Mutex. Each thread counts itself idle, waits for work, takes the front task and runs it
 * with the mutex released. m_WorkAvailable wakes threads for a task or the stop, while
 * m_StateChanged wakes callers waiting on the idle count.
 */
#include "Utils/UtilsThreading/ThreadPool.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/ThreadName.h"
#include "Utils/UtilsThreading/UnhandledException.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace UtilsThreading
{
VThreadPool::VThreadPool(int i_NumThreads, EThreadPriority i_Priority)
{
    ASSERT_FAIL(i_NumThreads > 0 && i_NumThreads <= 256);
    int const count = std::max(i_NumThreads, 1);
    // Set before the first thread starts, because ThreadLoop compares the idle count with it.
    m_NumThreads = count;
    int started = 0;
    try
    {
        for (; started < count; ++started)
            m_Threads.create_thread([this, started, count, i_Priority] { ThreadLoop(started, count, i_Priority); });
    }
    catch (std::exception const& rException)
    {
        LOG_FORMAT("System", Error, "Thread pool could start only %1% of its %2% threads: %3%", started, count,
                   rException.what());
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        // WaitForIdle would otherwise wait for threads that never started: with 8 wanted and 5
        // started, 5 idle threads now count as all.
        m_NumThreads = started;
    }
}

VThreadPool::~VThreadPool()
{
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_WorkAvailable.notify_all();
    m_Threads.join_all();
}

void VThreadPool::Submit(std::function<void()> const& i_rTask)
{
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Tasks.push_back(i_rTask);
    }
    m_WorkAvailable.notify_one();
}

void VThreadPool::BlockingSubmit(std::function<void()> const& i_rTask)
{
    {
        boost::unique_lock<boost::mutex> lock(m_Mutex);
        m_StateChanged.wait(lock, [this] { return m_IdleThreads != 0; });
        m_Tasks.push_back(i_rTask);
    }
    m_WorkAvailable.notify_one();
}

void VThreadPool::WaitForIdle()
{
    boost::unique_lock<boost::mutex> lock(m_Mutex);
    m_StateChanged.wait(lock, [this] { return m_IdleThreads == m_NumThreads && m_Tasks.empty(); });
}

void VThreadPool::ThreadLoop(int i_Index, int i_Count, EThreadPriority i_Priority)
{
    std::string const name = (boost::format("Pool Thread %d of %d") % (i_Index + 1) % i_Count).str();
    DebugServices::SetThreadName(name.c_str());
    SetThreadPriority(i_Priority);
    for (;;)
    {
        // Local to the round, so the task's captures are destroyed before the thread counts as
        // idle again.
        std::function<void()> task;
        {
            boost::unique_lock<boost::mutex> lock(m_Mutex);
            ++m_IdleThreads;
            // These are the changes callers wait for: all threads idle for WaitForIdle, and the
            // step from 0 to 1 for BlockingSubmit.
            if (m_IdleThreads == m_NumThreads || m_IdleThreads == 1)
                m_StateChanged.notify_all();
            m_WorkAvailable.wait(lock, [this] { return m_Stop || !m_Tasks.empty(); });
            if (m_Stop)
                return; // still counted idle
            // Leaving the idle count and popping the task under one lock hold keeps WaitForIdle
            // from returning while a taken task has yet to run.
            --m_IdleThreads;
            task = std::move(m_Tasks.front());
            m_Tasks.pop_front();
        }
        m_StateChanged.notify_all();
        RunLoggingExceptions("thread pool", name, task);
    }
}
} // namespace UtilsThreading
