// UtilsThreading::VAsioServiceWrapper: owns one Asio event loop and runs it either once on the caller's thread or
// continuously on named threads of its own, which can be paused (every thread leaves the loop and waits) and
// resumed. Control operations are thread-safe and serialised. A handler on the wrapper's threads may call
// EndContinuousService or PauseContinuousService (which refuses) but no other control operation of its wrapper,
// and must not destroy it.
//
// State, all under m_StateMutex (m_ControlMutex, taken first, serialises the control operations from outside and
// guards m_Threads; the wrapper's threads and an end from a handler never take it):
//
//   state      m_Work  m_PauseRequested  the threads                         m_RunningThreads
//   stopped    none    false             none, or ending and not joined yet  -
//   running    held    false             in the event loop                   m_StartedThreads
//   pausing    held    true              leaving the loop                    down to 0, then m_AllPaused
//   paused     held    true              waiting on m_ResumeCondition        0
//   resuming   held    false             back into the loop                  up to m_StartedThreads, then m_AllResumed
//
// An end from outside releases m_Work after resuming a pause; an end from a handler releases it at once (running,
// pausing or resuming: no handler runs while paused), and the threads then end instead of pausing or counting
// back in. m_LiveThreads counts the
// threads not ended yet (down as each ends); an end from a handler waits until its own is the only one left.
// The conditions: m_AllPausedCondition (m_AllPaused set, or m_Work gone) wakes a pause; m_ResumeCondition wakes
// the paused threads (m_PauseRequested cleared) and a resume or an end from outside (m_AllResumed set, or m_Work
// gone); m_ThreadEndedCondition (m_LiveThreads down) wakes an end from a handler.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <list>
#include <memory>
#include <string>

namespace UtilsThreading
{
class VAsioServiceWrapper
{
public:
    explicit VAsioServiceWrapper(std::string const& i_rName);
    VAsioServiceWrapper(VAsioServiceWrapper const&) = delete;
    VAsioServiceWrapper& operator=(VAsioServiceWrapper const&) = delete;
    // Ends the continuous service. A derived class that replaces ThreadFunction ends it in its own destructor.
    virtual ~VAsioServiceWrapper();

    boost::asio::io_context& Service() { return *m_Service; }
    boost::asio::io_context const& Service() const { return *m_Service; }
    std::shared_ptr<boost::asio::io_context> ServicePointer() { return m_Service; }
    std::shared_ptr<boost::asio::io_context const> ServicePointer() const { return m_Service; }

    // Runs the event loop on the calling thread until it runs out of work, then makes it ready to run again.
    // False (nothing run) while the continuous service runs. The threads of a service that a handler ended are
    // joined first. A handler must not call a control operation.
    bool RunService();

    // Starts that many threads, each named after the wrapper, running the event loop until the service ends.
    // False for 0 threads or while it runs; false too when a thread cannot be started ("Failed to start threads
    // in Service" on standard output): the threads that did start are stopped and joined, and the service is
    // stopped. The threads of a service that a handler ended are joined first.
    bool BeginContinuousService(TUInt32 i_NumThreads);
    bool ContinuousServiceRunning() const;

    // Makes every thread leave the event loop and waits until all have; queued handlers wait for the resume.
    // False when the service does not run, is paused already, when called on one of its own threads, or when a
    // handler ended the service meanwhile.
    bool PauseContinuousService();
    // Lets the threads back into the event loop and waits until all are in. False unless paused.
    bool ResumeContinuousService();
    // Resumes a pause, lets the queued handlers run, and joins the threads. False when the service did not run;
    // the threads of a service that a handler ended are joined all the same, so none outlives this call (or the
    // destructor). Called from a handler on one of its threads, it takes no control lock, so it never waits for
    // a pause, end or destruction on another thread, nor they for it: it stops the event loop instead (the
    // queued handlers wait for the next run), waits until the other threads have ended and leaves the calling
    // one to end once the handler returns (a pause in progress then returns false); false when the service
    // was ending already. True only for the end that ended the service: when an end from a handler meets one
    // from outside (which resumes a pause first, letting the handler run), exactly one of them returns true.
    bool EndContinuousService();

protected:
    // The body of every continuous-service thread. A handler that throws is logged at Error under "System" and
    // the thread goes back into the event loop.
    virtual void ThreadFunction();

private:
    using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // Runs the event loop until it returns without an exception.
    void RunLoop();
    // Lets paused threads back into the event loop and waits until all are in (or a handler ended the service);
    // under both mutexes.
    void Resume(boost::unique_lock<boost::mutex>& io_rStateLock);
    // EndContinuousService on one of the wrapper's own threads; under no lock.
    bool EndFromOwnThread();
    // Joins the threads of a service that a handler ended, which are on their way out; under both mutexes,
    // the state mutex released meanwhile.
    void JoinEndingThreads(boost::unique_lock<boost::mutex>& io_rStateLock);
    // Joins every thread and empties the list; under the control mutex.
    void JoinThreads();

    std::string const m_Name;
    boost::mutex m_ControlMutex; // taken before m_StateMutex
    mutable boost::mutex m_StateMutex;
    boost::condition_variable_any m_AllPausedCondition;
    boost::condition_variable_any m_ResumeCondition;
    boost::condition_variable_any m_ThreadEndedCondition; // signalled when a thread has ended
    bool m_AllPaused = false;
    bool m_AllResumed = false;
    bool m_PauseRequested = false;
    TUInt32 m_StartedThreads = 0;
    TUInt32 m_RunningThreads = 0;
    TUInt32 m_LiveThreads = 0; // continuous-service threads that have not ended yet
    std::shared_ptr<boost::asio::io_context> const m_Service;
    std::shared_ptr<TWorkGuard> m_Work;
    std::list<std::shared_ptr<boost::thread>> m_Threads; // under m_ControlMutex
};
} // namespace UtilsThreading
