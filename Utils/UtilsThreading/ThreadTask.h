// UtilsThreading::VThreadTask: a task that runs on a thread of its own through overridable stages (initialise,
// a loop called while it asks for more, finish) and stops cooperatively. The controlling operations (start,
// stop, wait, destruction) belong to one controlling thread; the stages run on the task's thread.
#pragma once

#include <boost/thread/thread.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace UtilsThreading
{
class VThreadTask
{
public:
    enum EThreadTaskState
    {
        ERunning = 0,       // the thread runs its loop
        EStopRequested = 1, // a stop was asked for
        EStopped = 2,       // no thread, or the thread has been joined
    };

    VThreadTask() = default;
    VThreadTask(VThreadTask const&) = delete;
    VThreadTask& operator=(VThreadTask const&) = delete;
    // Owners stop and wait before the task is destroyed: a derived class is gone by the time this runs. A task
    // still running is reported through the check "EStopped == m_ThreadTaskState", asked to stop and joined.
    virtual ~VThreadTask();

    // Starts a thread named i_rName running the stages. False (nothing started) unless the task is stopped.
    bool StartThread(std::string const& i_rName);

    // When running: asks the loop to end after its current pass and calls OnStopThreadRequested on the calling
    // thread. With i_bWait, then waits for the thread as WaitForThread does. Nothing when stopped.
    void StopThread(bool i_bWait);

    // Joins the thread (while still running, that waits for the loop to end by itself) and marks the task
    // stopped; returns at once when it is stopped already.
    void WaitForThread();

    // Whether a stop was asked for; the loop may poll it.
    bool StopThreadRequested() const { return m_ThreadTaskState == EStopRequested; }
    EThreadTaskState ThreadTaskState() const { return m_ThreadTaskState; }

protected:
    // The stages, on the task's thread. An exception escaping one is logged at Error under "System"; the loop
    // then ends, and ThreadFinish still runs.
    virtual void ThreadInitialise() {}
    // Called again while it returns true and no stop was asked for.
    virtual bool ThreadLoop() { return false; }
    virtual void ThreadFinish() {}
    // Called on the thread that asks for the stop.
    virtual void OnStopThreadRequested() {}

private:
    void ThreadBody(std::string const& i_rName);

    std::atomic<EThreadTaskState> m_ThreadTaskState{EStopped};
    std::unique_ptr<boost::thread> m_pThread;
};
} // namespace UtilsThreading
