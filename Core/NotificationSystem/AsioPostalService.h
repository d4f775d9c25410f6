// NotificationSystem::VAsioPostalService: a postal service that runs its jobs on a Boost.Asio
// event loop driven by threads of its own, named after the service with their index appended.
// Thread-safe. A job may stop its own service, or release the last reference to it: none of the
// service's threads is then waited for, each drains the queue on its own and ends. What a job must
// not do is call Start or Stop on its own service while another thread may be stopping it: that
// thread holds the service's lock while it waits for the jobs, the calling one included.
#pragma once

#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Utils/UtilsThreading/ThreadUtils.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace NotificationSystem
{
class VAsioPostalService : public ZEL::IAsioPostalService
{
public:
    // Creates the event loop and starts i_ThreadCount threads (none when 0). Threads that cannot
    // be created are logged at Error under "System"; the service then has none until a Start
    // succeeds.
    explicit VAsioPostalService(std::string const& i_rName, unsigned i_ThreadCount = 1,
                                UtilsThreading::EThreadPriority i_Priority = UtilsThreading::EThreadPriority::Default);
    VAsioPostalService(VAsioPostalService const&) = delete;
    VAsioPostalService& operator=(VAsioPostalService const&) = delete;
    // Stops the service: waits until the queue has drained and the threads have ended, unless it
    // runs on one of them (see Stop).
    ~VAsioPostalService() override;

    // Starts i_ThreadCount threads on the event loop. False when the count is 0, the service is
    // started, the threads could not be created, or a thread of an earlier run that was stopped
    // from inside is still draining the queue.
    bool Start(unsigned i_ThreadCount);

    // Lets the queue drain (jobs posted by the draining jobs included) and waits for the threads
    // to end. Called on one of the service's own threads it reports a failed check and waits for
    // none of them: they drain the queue and end by themselves (a Start meanwhile returns false).
    // False when the service was not started.
    bool Stop();

    // Queues the job; with one thread, jobs run one at a time in the order posted. A job whose
    // weak target is gone is skipped. Jobs posted while the service is stopped wait for Start.
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

    boost::asio::io_context& Service() override { return *m_pService; }
    std::shared_ptr<boost::asio::io_context> ServicePointer() override { return m_pService; }

private:
    using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // The body of each thread. It owns what it uses, so it never touches the service object,
    // which may be gone while the thread still drains the queue.
    static void ThreadFunction(std::shared_ptr<boost::asio::io_context> const& i_pService, std::string const& i_rName,
                               UtilsThreading::EThreadPriority i_Priority, unsigned i_Index,
                               std::shared_ptr<std::atomic<unsigned>> const& i_pRunningThreads);

    boost::mutex m_Mutex;
    std::string const m_Name;
    UtilsThreading::EThreadPriority const m_Priority;
    std::shared_ptr<boost::asio::io_context> const m_pService;
    std::optional<TWorkGuard> m_WorkGuard;
    std::vector<boost::thread> m_Threads;
    // The number of threads still inside the event loop, shared with them: a thread left to drain
    // after a stop from its own job counts until it has left, while the service may be gone.
    std::shared_ptr<std::atomic<unsigned>> const m_pRunningThreads;
};
} // namespace NotificationSystem
