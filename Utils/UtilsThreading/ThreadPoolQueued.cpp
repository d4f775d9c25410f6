/*
 * Runs tasks from a queue of shared pointers whose length may be bounded. AddTask appends a task
 * and then trims the queue by the drop policy; each thread pops the front task and runs it with
 * m_Mutex released, so a task can add further tasks. Counts of waiting threads, running tasks and
 * completion waiters, kept under m_Mutex, decide whether a notification is sent.
 */
#include "Utils/UtilsThreading/ThreadPoolQueued.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/ThreadName.h"
#include "Utils/UtilsThreading/UnhandledException.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <exception>

namespace UtilsThreading
{
VThreadPoolQueued::VThreadPoolQueued(std::string const& i_rName, int i_NumThreads) : m_Name(i_rName)
{
    ASSERT_FAIL(i_NumThreads > 0 && i_NumThreads <= 256);
    int const count = std::max(i_NumThreads, 1);
    int started = 0;
    try
    {
        for (; started < count; ++started)
        {
            std::string const threadName = (boost::format("%1% thread %2%") % m_Name % started).str();
            // The closure owns its copy of the name, so the reference given to ThreadLoop stays
            // valid while the thread runs.
            m_Threads.create_thread([this, threadName] { ThreadLoop(threadName); });
        }
    }
    catch (std::exception const& rException)
    {
        LOG_FORMAT("System", Error, "Thread pool '%1%' could start only %2% of its %3% threads: %4%", m_Name, started,
                   count, rException.what());
    }
}

VThreadPoolQueued::~VThreadPoolQueued()
{
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_TaskAdded.notify_all();
    m_Threads.join_all();
}

void VThreadPoolQueued::AddTask(std::function<void()> const& i_rTask)
{
    // The task is copied before the lock is taken, so just a pointer moves under it.
    auto pTask = std::make_shared<std::function<void()>>(i_rTask);
    bool bWake = false;
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
        m_Tasks.push_back(std::move(pTask));
        ApplyDropPolicy();
        bWake = m_WaitingThreads != 0; // a busy thread looks at the queue again before it waits
    }
    if (bWake)
        m_TaskAdded.notify_one();
}

void VThreadPoolQueued::SetMaximumQueueSize(int i_MaximumQueueSize)
{
    ASSERT_FAIL(i_MaximumQueueSize >= 0);
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    m_MaximumQueueSize = i_MaximumQueueSize;
    ApplyDropPolicy();
}

void VThreadPoolQueued::SetDropPolicy(EDropPolicy i_DropPolicy)
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    m_DropPolicy = i_DropPolicy;
}

void VThreadPoolQueued::WaitForCompletion()
{
    boost::unique_lock<boost::recursive_mutex> lock(m_Mutex);
    ++m_CompletionWaiters;
    // A task of this pool must not wait here: it counts as running itself, so the condition would
    // not become true.
    m_TaskDone.wait(lock, [this] { return m_Tasks.empty() && m_RunningTasks == 0; });
    --m_CompletionWaiters;
}

void VThreadPoolQueued::NotifyIfComplete()
{
    if (m_CompletionWaiters != 0 && m_Tasks.empty() && m_RunningTasks == 0)
        m_TaskDone.notify_all();
}

void VThreadPoolQueued::ApplyDropPolicy()
{
    if (m_MaximumQueueSize <= 0 || m_Tasks.size() <= static_cast<std::size_t>(m_MaximumQueueSize))
        return;
    // Caught before the loop, whose else branch would treat an unknown policy as DropNewest.
    if (m_DropPolicy != DropOldest && m_DropPolicy != DropNewest)
    {
        ASSERT_FAIL(!"Unhandled drop policy case");
        return;
    }
    while (m_Tasks.size() > static_cast<std::size_t>(m_MaximumQueueSize))
    {
        // With a bound of 2 and tasks 1 to 5 queued, DropOldest leaves 4 and 5, and DropNewest
        // leaves 1 and 2.
        if (m_DropPolicy == DropOldest)
            m_Tasks.pop_front();
        else
            m_Tasks.pop_back();
    }
    NotifyIfComplete();
}

void VThreadPoolQueued::ThreadLoop(std::string const& i_rThreadName)
{
    DebugServices::SetThreadName(i_rThreadName.c_str());
    boost::unique_lock<boost::recursive_mutex> lock(m_Mutex);
    for (;;)
    {
        // Tested again after each wake, since another thread may have taken the task first.
        while (!m_Stop && m_Tasks.empty())
        {
            ++m_WaitingThreads;
            m_TaskAdded.wait(lock);
            --m_WaitingThreads;
        }
        if (m_Stop)
            return; // queued tasks are abandoned
        TTask pTask = std::move(m_Tasks.front());
        m_Tasks.pop_front();
        // Counted under the same lock hold as the pop, so WaitForCompletion cannot find the queue
        // empty and nothing running between the two.
        ++m_RunningTasks;
        lock.unlock();
        RunLoggingExceptions("thread pool", m_Name, *pTask);
        pTask.reset(); // the task's captures go before it counts as done
        lock.lock();
        --m_RunningTasks;
        NotifyIfComplete();
    }
}
} // namespace UtilsThreading
