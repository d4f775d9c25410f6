// UtilsThreading::VThreadPool: runs submitted tasks on a fixed set of threads, started by the constructor and
// joined by the destructor; tasks are taken oldest first. Thread-safe, but a task must not destroy its own pool.
#pragma once

#include "Utils/UtilsThreading/ThreadUtils.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <deque>
#include <functional>

namespace UtilsThreading
{
class VThreadPool
{
public:
    // Starts the threads, named "Pool Thread <i> of <n>" from 1. A count below 1 is reported through the
    // failing check "i_NumThreads > 0 && i_NumThreads <= 256" and, when the check handler returns, one thread
    // runs. Threads that cannot be started are logged at Error under "System"; the pool runs with the others.
    VThreadPool(int i_NumThreads, EThreadPriority i_Priority = EThreadPriority::Default);
    VThreadPool(VThreadPool const&) = delete;
    VThreadPool& operator=(VThreadPool const&) = delete;
    // Lets the running tasks finish and joins the threads; tasks still queued are destroyed without running.
    ~VThreadPool();

    // Queues the task. An exception escaping a task is logged at Error under "System"; its thread goes on.
    void Submit(std::function<void()> const& i_rTask);
    // Waits until some thread is idle, then queues the task. The idle thread is not reserved: several blocking
    // submits may pass on one idle thread.
    void BlockingSubmit(std::function<void()> const& i_rTask);
    // Returns once the queue is empty and every thread is idle, so every task submitted before has run.
    void WaitForIdle();

private:
    void ThreadLoop(int i_Index, int i_Count, EThreadPriority i_Priority);

    boost::thread_group m_Threads;
    int m_NumThreads = 0; // the threads running; guarded by m_Mutex once they run
    bool m_Stop = false;
    int m_IdleThreads = 0;
    std::deque<std::function<void()>> m_Tasks;
    boost::mutex m_Mutex;
    boost::condition_variable_any m_WorkAvailable;
    boost::condition_variable_any m_StateChanged;
};
} // namespace UtilsThreading
