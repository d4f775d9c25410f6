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
    boost::lock_guard<boost::mutex> state(m_StateMutex);
    if (m_Work || m_LiveThreads != 0)
        return false;
    m_Service->restart(); // after an end from a handler, the loop is still stopped
    RunLoop();
    m_Service->restart();
    return true;
}

bool VAsioServiceWrapper::BeginContinuousService(TUInt32 i_NumThreads)
{
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (i_NumThreads == 0 || m_Work || m_LiveThreads != 0)
        return false;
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
    for (auto const& rpThread : m_Threads)
        rpThread->join();
    m_Threads.clear();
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
    m_AllPausedCondition.wait(state, [this] { return m_AllPaused; });
    return true;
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
    m_ResumeCondition.wait(io_rStateLock, [this] { return m_AllResumed; });
}

bool VAsioServiceWrapper::EndContinuousService()
{
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> state(m_StateMutex);
    if (!m_Work)
        return false;
    if (m_PauseRequested)
        Resume(state);
    m_Work.reset();
    bool const bOnOwnThread = t_pOwnWrapper == this;
    if (bOnOwnThread)
        m_Service->stop(); // the others would wait for this handler to end before running out of work
    state.unlock();
    for (auto const& rpThread : m_Threads)
    {
        if (rpThread->get_id() == boost::this_thread::get_id())
            rpThread->detach(); // it leaves the loop once this handler returns
        else
            rpThread->join();
    }
    m_Threads.clear();
    if (!bOnOwnThread) // otherwise the calling thread is still inside the loop
        m_Service->restart();
    return true;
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
