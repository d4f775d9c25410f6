#include "Core/NotificationSystem/AsioPostalService.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/CrashHandlerForThread.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/ThreadName.h"
#include "Core/NotificationSystem/ZELWeakCallbackDispatcher.h"

#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace NotificationSystem
{
VAsioPostalService::VAsioPostalService(std::string const& i_rName, unsigned i_ThreadCount,
                                       UtilsThreading::EThreadPriority i_Priority)
    : m_Name(i_rName), m_Priority(i_Priority), m_pService(std::make_shared<boost::asio::io_context>()),
      m_pRunningThreads(std::make_shared<std::atomic<unsigned>>(0))
{
    // Nothing may throw out of a constructor across a component boundary: a service whose threads
    // could not start is logged and stays usable (posted jobs wait for a Start that succeeds).
    if (i_ThreadCount != 0 && !Start(i_ThreadCount))
        LOG_FORMAT("System", Error, "Postal service '%1%' could not start its %2% thread(s)", m_Name, i_ThreadCount);
}

VAsioPostalService::~VAsioPostalService()
{
    Stop();
}

bool VAsioPostalService::Start(unsigned i_ThreadCount)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (i_ThreadCount == 0 || m_WorkGuard || m_pRunningThreads->load(std::memory_order_acquire) != 0)
        return false;
    // No thread is inside the event loop now, so clearing its stopped state is safe.
    m_pService->restart();
    m_WorkGuard.emplace(m_pService->get_executor());
    try
    {
        for (unsigned index = 0; index < i_ThreadCount; ++index)
        {
            m_pRunningThreads->fetch_add(1, std::memory_order_relaxed);
            m_Threads.emplace_back(&VAsioPostalService::ThreadFunction, m_pService, m_Name, m_Priority, index,
                                   m_pRunningThreads);
        }
    }
    catch (std::exception const&)
    {
        m_pRunningThreads->fetch_sub(1, std::memory_order_relaxed); // the thread that did not start
        m_WorkGuard.reset();
        for (boost::thread& rThread : m_Threads)
            rThread.join();
        m_Threads.clear();
        return false;
    }
    return true;
}

bool VAsioPostalService::Stop()
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (!m_WorkGuard)
        return false;
    m_WorkGuard.reset();
    boost::thread::id const self = boost::this_thread::get_id();
    bool const bOnOwnThread = std::any_of(m_Threads.begin(), m_Threads.end(),
                                          [self](boost::thread const& i_rThread) { return i_rThread.get_id() == self; });
    if (bOnOwnThread)
    {
        // Stopped from one of its own jobs: this thread cannot wait for itself, and no other thread
        // of the service can leave the event loop while this job runs, so none is waited for. Each
        // goes on draining the queue and ends by itself, holding its own reference to the event
        // loop and to the running count.
        static DebugServices::VAssertSite s_NotJoinedSite;
        DebugServices::CallAssertWarnHandlerLogged(s_NotJoinedSite, "AssertWarn", "!\"Service thread won't be joined\"",
                                                   "Core/NotificationSystem/AsioPostalService", 89);
        for (boost::thread& rThread : m_Threads)
            rThread.detach();
    }
    else
    {
        for (boost::thread& rThread : m_Threads)
            rThread.join();
    }
    m_Threads.clear();
    return true;
}

void VAsioPostalService::Post(std::function<void()> const& i_rJob, char const* i_pName)
{
    boost::asio::post(*m_pService, ZEL::VWeakCallbackDispatcher(i_rJob, i_pName));
}

void VAsioPostalService::ThreadFunction(std::shared_ptr<boost::asio::io_context> const& i_pService,
                                        std::string const& i_rName, UtilsThreading::EThreadPriority i_Priority,
                                        unsigned i_Index,
                                        std::shared_ptr<std::atomic<unsigned>> const& i_pRunningThreads)
{
    DebugServices::VCrashHandlerForThread crashHandler;
    DebugServices::SetThreadName((i_rName + std::to_string(i_Index)).c_str());
    UtilsThreading::SetThreadPriority(i_Priority);
    for (;;)
    {
        // A handler that throws leaves run(); the loop is entered again and goes on with the
        // next job. Timer handlers bound weakly to a dead target signal it here, harmlessly.
        try
        {
            i_pService->run();
            break;
        }
        catch (ZEL::VDeregisterWeakCallbackException const&)
        {
        }
        catch (std::exception const& rException)
        {
            LOG_FORMAT("System", Error, "Unhandled exception in postal service '%1%': %2%", i_rName, rException.what());
        }
        catch (...)
        {
            LOG_FORMAT("System", Error, "Unhandled exception in postal service '%1%': %2%", i_rName,
                       "unknown exception");
        }
    }
    i_pRunningThreads->fetch_sub(1, std::memory_order_release);
}
} // namespace NotificationSystem
