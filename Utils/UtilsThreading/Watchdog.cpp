#include "Utils/UtilsThreading/Watchdog.h"

#include "Utils/UtilsThreading/UnhandledException.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace UtilsThreading
{
class VWatchdogService::VImpl
{
public:
    VImpl()
        : m_pIoContext(std::make_shared<boost::asio::io_context>()),
          m_pWork(std::make_shared<TWorkGuard>(m_pIoContext->get_executor()))
    {
        // The thread holds the event loop itself, so that it may outlive this object when the service is
        // destroyed from one of its own watchdog functions.
        m_pThread = std::make_shared<boost::thread>([pIoContext = m_pIoContext] {
            while (!RunLoggingExceptions("watchdog service", "", [&] { pIoContext->run(); }))
            {
            }
        });
    }
    ~VImpl() { Shutdown(); }

    // False once shut down.
    bool AddWatchdog(VWatchdog* i_pWatchdog)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_pWork)
            return false;
        m_Watchdogs.insert(i_pWatchdog);
        return true;
    }
    void RemoveWatchdog(VWatchdog* i_pWatchdog)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Watchdogs.erase(i_pWatchdog);
    }
    boost::asio::io_context& Service() { return *m_pIoContext; }

    void Shutdown()
    {
        std::shared_ptr<boost::thread> pThread;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (VWatchdog* pWatchdog : m_Watchdogs)
                pWatchdog->Shutdown();
            m_Watchdogs.clear();
            m_pWork.reset();
            pThread.swap(m_pThread);
        }
        if (!pThread)
            return;
        if (pThread->get_id() == boost::this_thread::get_id())
        {
            // From a watchdog function: this thread cannot wait for itself. It leaves the loop once the
            // function returns and ends by itself, holding the event loop as long as it needs it.
            m_pIoContext->stop();
            pThread->detach();
        }
        else
            pThread->join();
    }

private:
    using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::mutex m_Mutex; // guards the work guard, the thread and the set
    std::shared_ptr<boost::asio::io_context> const m_pIoContext;
    std::shared_ptr<TWorkGuard> m_pWork; // empty once shut down
    std::shared_ptr<boost::thread> m_pThread;
    std::set<VWatchdog*> m_Watchdogs; // not owned
};

VWatchdogService::VWatchdogService() : m_pImpl(std::make_shared<VImpl>()) {}

VWatchdogService::~VWatchdogService()
{
    m_pImpl->Shutdown();
}

void VWatchdogService::Shutdown()
{
    m_pImpl->Shutdown();
}

// Each arming has a number; a handler calls the function only while the arming it was made for is the
// current one, so a re-arm, cancel or shutdown that races the expiry (the handler queued already) wins.
struct VWatchdog::VArming
{
    std::mutex m_Mutex; // guards the members below and the watchdog's timer
    std::condition_variable m_CallEnded;
    TUInt64 m_Current = 0;
    bool m_bShutDown = false;
    bool m_bCalling = false;
    std::thread::id m_CallingThread;

    // The timer's handler, on the service's thread.
    static void Woof(std::shared_ptr<VArming> const& i_pArming, TUInt64 i_Arming,
                     std::function<void()> const& i_rFunction, boost::system::error_code const& i_rError)
    {
        if (i_rError || !i_rFunction)
            return;
        {
            std::lock_guard<std::mutex> lock(i_pArming->m_Mutex);
            if (i_pArming->m_bShutDown || i_pArming->m_Current != i_Arming)
                return;
            ++i_pArming->m_Current; // this arming has ended
            i_pArming->m_bCalling = true;
            i_pArming->m_CallingThread = std::this_thread::get_id();
        }
        RunLoggingExceptions("watchdog", "", i_rFunction);
        std::lock_guard<std::mutex> lock(i_pArming->m_Mutex);
        i_pArming->m_bCalling = false;
        i_pArming->m_CallEnded.notify_all();
    }
};

VWatchdog::VWatchdog(VWatchdogService& i_rService)
    : m_pService(i_rService.Impl()), m_pArming(std::make_shared<VArming>()), m_Timer(m_pService->Service())
{
    m_pArming->m_bShutDown = !m_pService->AddWatchdog(this);
}

VWatchdog::VWatchdog(VWatchdogService& i_rService, TUInt32 i_Milliseconds, std::function<void()> const& i_rFunction)
    : VWatchdog(i_rService)
{
    BeginWatch(i_Milliseconds, i_rFunction);
}

VWatchdog::~VWatchdog()
{
    {
        std::unique_lock<std::mutex> lock(m_pArming->m_Mutex);
        m_pArming->m_bShutDown = true;
        ++m_pArming->m_Current;
        m_Timer.cancel();
        m_pArming->m_CallEnded.wait(lock, [this] {
            return !m_pArming->m_bCalling || m_pArming->m_CallingThread == std::this_thread::get_id();
        });
    }
    m_pService->RemoveWatchdog(this);
}

void VWatchdog::BeginWatch(TUInt32 i_Milliseconds, std::function<void()> const& i_rFunction)
{
    std::lock_guard<std::mutex> lock(m_pArming->m_Mutex);
    if (m_pArming->m_bShutDown)
        return;
    TUInt64 const arming = ++m_pArming->m_Current;
    m_Timer.expires_after(std::chrono::milliseconds(i_Milliseconds));
    m_Timer.async_wait([pArming = m_pArming, arming, i_rFunction](boost::system::error_code const& i_rError) {
        VArming::Woof(pArming, arming, i_rFunction, i_rError);
    });
}

void VWatchdog::CancelWatch()
{
    std::lock_guard<std::mutex> lock(m_pArming->m_Mutex);
    ++m_pArming->m_Current;
    m_Timer.cancel();
}

void VWatchdog::Shutdown()
{
    std::lock_guard<std::mutex> lock(m_pArming->m_Mutex);
    m_pArming->m_bShutDown = true;
    ++m_pArming->m_Current;
    m_Timer.cancel();
}
} // namespace UtilsThreading
