// UtilsThreading::VThreadPoolQueued: a named pool whose task queue may be bounded; when the bound is exceeded a
// drop policy removes tasks without running them. Threads are started by the constructor and joined by the
// destructor. Thread-safe, but a task must not destroy its own pool.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace UtilsThreading
{
class VThreadPoolQueued
{
public:
    enum EDropPolicy : TInt32
    {
        DropOldest = 0, // the task at the front of the queue goes
        DropNewest = 1, // the task just added goes
    };

    // Starts the threads, named "<name> thread <i>" from 0. A count outside 1 to 256 is reported through the
    // failing check "i_NumThreads > 0 && i_NumThreads <= 256"; when the handler returns, a count below 1 runs
    // one thread. Threads that cannot be started are logged at Error under "System".
    VThreadPoolQueued(std::string const& i_rName, int i_NumThreads);
    VThreadPoolQueued(VThreadPoolQueued const&) = delete;
    VThreadPoolQueued& operator=(VThreadPoolQueued const&) = delete;
    // Lets the running tasks finish and joins the threads; tasks still queued are destroyed without running.
    ~VThreadPoolQueued();

    // Queues the task at the back and applies the drop policy. An exception escaping a task is logged at Error
    // under "System"; its thread goes on.
    void AddTask(std::function<void()> const& i_rTask);
    // Bounds the queue (0: unbounded) and applies the drop policy at once. A negative size is reported through
    // the failing check "i_MaximumQueueSize >= 0" and then leaves the queue unbounded.
    void SetMaximumQueueSize(int i_MaximumQueueSize);
    // Takes effect at the next add or change of the bound.
    void SetDropPolicy(EDropPolicy i_DropPolicy);
    // Returns once the queue is empty and no task is running.
    void WaitForCompletion();

private:
    using TTask = std::shared_ptr<std::function<void()>>;

    void ThreadLoop(std::string const& i_rThreadName);
    // Removes tasks by the policy until the bound holds; under m_Mutex.
    void ApplyDropPolicy();
    // Wakes the completion waiters once nothing is queued or running; under m_Mutex.
    void NotifyIfComplete();

    std::string const m_Name;
    boost::thread_group m_Threads;
    boost::recursive_mutex m_Mutex;
    boost::condition_variable_any m_TaskAdded;
    boost::condition_variable_any m_TaskDone; // nothing is queued or running any more
    bool m_Stop = false;
    int m_MaximumQueueSize = 0;
    EDropPolicy m_DropPolicy = DropOldest;
    std::deque<TTask> m_Tasks;
    int m_RunningTasks = 0;
    int m_WaitingThreads = 0;    // threads waiting for a task
    int m_CompletionWaiters = 0; // callers in WaitForCompletion
};
} // namespace UtilsThreading
