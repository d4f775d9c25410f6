#include "Utils/UtilsThreading/AsioServiceWrapper.h"

#include "Core/DebugServices/CrashHandlerForThread.h"
#include "Core/DebugServices/ThreadName.h"
#include "Utils/UtilsThreading/UnhandledException.h"

#include <boost/thread/locks.hpp>

#include <exception>
#include <iostream>

namespace UtilsThreading
{
namespace
{
// The wrapper whose continuous service the calling thread runs, if any.
thread_local VAsioServiceWrapper const* t_pOwnWrapper = nullptr;
} // namespace

VAsioServiceWrapper::VAsioServiceWrapper(std::string const& i_rName)
    : m_Name(i_rName), m_Service(std::make_shared<boost::asio::io_context>())
{
}

VAsioServiceWrapper::~VAsioServiceWrapper()
{
    EndContinuousService();
}

bool VAsioServiceWrapper::RunService()
{
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (m_Work)
        return false;
    JoinEndingThreads(state);
    m_Service->restart(); // after an end from a handler, the loop is still stopped
    RunLoop();
    m_Service->restart();
    return true;
}

bool VAsioServiceWrapper::BeginContinuousService(TUInt32 i_NumThreads)
{
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (i_NumThreads == 0 || m_Work)
        return false;
    JoinEndingThreads(state);
    m_Service->restart(); // after an end from a handler, the loop is still stopped
    m_AllPaused = false;
    m_AllResumed = false;
    m_PauseRequested = false;
    m_StartedThreads = 0;
    m_RunningThreads = i_NumThreads;
    m_Work = std::make_shared<TWorkGuard>(m_Service->get_executor());
    try
    {
        for (; m_StartedThreads < i_NumThreads; ++m_StartedThreads)
        {
            m_Threads.push_back(std::make_shared<boost::thread>([this] {
                t_pOwnWrapper = this;
                ThreadFunction();
                boost::lock_guard<boost::mutex> ended(m_StateMutex);
                --m_LiveThreads;
                m_ThreadEndedCondition.notify_all();
            }));
            ++m_LiveThreads;
        }
        return true;
    }
    catch (std::exception const&)
    {
        std::cout << "Failed to start threads in Service" << std::endl;
    }
    // The threads that did start leave the loop and, finding no work guard, end.
    m_Work.reset();
    m_Service->stop();
    state.unlock();
    JoinThreads();
    m_Service->restart();
    return false;
}

bool VAsioServiceWrapper::ContinuousServiceRunning() const
{
    boost::lock_guard<boost::mutex> state(m_StateMutex);
    return static_cast<bool>(m_Work);
}

bool VAsioServiceWrapper::PauseContinuousService()
{
    if (t_pOwnWrapper == this)
        return false; // its own thread could never leave the loop while it waits here
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (!m_Work || m_PauseRequested)
        return false;
    m_AllPaused = false;
    m_PauseRequested = true;
    m_Service->stop();
    // A handler may end the service meanwhile: its threads then end instead of pausing.
    m_AllPausedCondition.wait(state, [this] { return m_AllPaused || !m_Work; });
    return static_cast<bool>(m_Work);
}

bool VAsioServiceWrapper::ResumeContinuousService()
{
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (!m_Work || !m_PauseRequested)
        return false;
    Resume(state);
    return true;
}

void VAsioServiceWrapper::Resume(boost::unique_lock<boost::mutex>& io_rStateLock)
{
    m_Service->restart();
    m_AllResumed = false;
    m_PauseRequested = false;
    m_ResumeCondition.notify_all();
    // A handler may end the service as soon as its thread is back: the others then end instead of counting in.
    m_ResumeCondition.wait(io_rStateLock, [this] { return m_AllResumed || !m_Work; });
}

bool VAsioServiceWrapper::EndContinuousService()
{
    if (t_pOwnWrapper == this)
        return EndFromOwnThread();
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (m_Work && m_PauseRequested)
        Resume(state); // a handler may end the service meanwhile: that end is the one that ends it
    bool const bEnds = static_cast<bool>(m_Work);
    m_Work.reset();
    state.unlock();
    // Also the threads of a service a handler ended: none of them may outlive this call.
    JoinThreads();
    m_Service->restart();
    return bEnds;
}

bool VAsioServiceWrapper::EndFromOwnThread()
{
    // Takes no control lock: a controller on another thread may hold it while it waits for this thread.
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (!m_Work)
        return false;
    m_Work.reset();
    m_PauseRequested = false;
    m_Service->stop(); // the others would wait for this handler to end before running out of work
    m_ResumeCondition.notify_all();
    m_AllPausedCondition.notify_all();
    // The calling thread ends once its handler returns; the next control operation or the destructor joins it
    // and the others.
    m_ThreadEndedCondition.wait(state, [this] { return m_LiveThreads == 1; });
    return true;
}

void VAsioServiceWrapper::JoinEndingThreads(boost::unique_lock<boost::mutex>& io_rStateLock)
{
    if (m_Threads.empty())
        return;
    io_rStateLock.unlock(); // they take it once more on their way out
    JoinThreads();
    io_rStateLock.lock();
}

void VAsioServiceWrapper::JoinThreads()
{
    for (auto const& rpThread : m_Threads)
        rpThread->join();
    m_Threads.clear();
}

void VAsioServiceWrapper::ThreadFunction()
{
    DebugServices::VCrashHandlerForThread crashHandler;
    DebugServices::SetThreadName(m_Name.c_str());
    for (;;)
    {
        RunLoop();
        boost::unique_lock<boost::mutex> state(m_StateMutex);
        if (!m_Work)
            return; // the service has ended
        if (--m_RunningThreads == 0)
        {
            m_AllPaused = true;
            m_AllPausedCondition.notify_all();
        }
        m_ResumeCondition.wait(state, [this] { return !m_PauseRequested; });
        if (!m_Work)
            return; // ended while paused
        if (++m_RunningThreads == m_StartedThreads)
        {
            m_AllResumed = true;
            m_ResumeCondition.notify_all();
        }
    }
}

void VAsioServiceWrapper::RunLoop()
{
    while (!RunLoggingExceptions("Asio service wrapper", m_Name, [this] { m_Service->run(); }))
    {
    }
}
} // namespace UtilsThreading
