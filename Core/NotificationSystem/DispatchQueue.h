// NotificationSystem::VDispatchQueue: a postal service without a thread of its own. Post queues the
// job under the next ticket and asks, through the request callback, to be dispatched up to it;
// whoever dispatches runs the jobs one at a time, in ticket order, on its own thread.
// Post: any thread. Dispatch, DispatchAll: the thread that is to run the jobs; a second thread that
// dispatches at the same time runs nothing (the running dispatch picks the jobs up).
// The queue must not be destroyed from one of its own jobs.
#pragma once

#include "Core/NotificationSystem/Callback.h"
#include "Core/NotificationSystem/ZELDispatchLifetime.h"
#include "Core/NotificationSystem/ZELDispatchThreadHook.h"
#include "Core/NotificationSystem/ZELPostalService.h"

#include <boost/thread/mutex.hpp>

#include <deque>
#include <functional>
#include <memory>

namespace NotificationSystem
{
class VDispatchQueue : public ZEL::IDispatchThreadHook, public ZEL::IPostalService
{
public:
    VDispatchQueue();
    VDispatchQueue(VDispatchQueue const&) = delete;
    VDispatchQueue& operator=(VDispatchQueue const&) = delete;
    // Clears the request callback, waits for dispatches entered through Lifetime() on other
    // threads, and drops the queued jobs without running them.
    ~VDispatchQueue() override;

    // Queues the job with the next ticket (the first is 1), then calls the request callback with
    // it. Never runs the job. The name (may be null) must outlive the job.
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

    ZEL::ICallback<void(TUInt64)>& DispatchRequestCallback() override { return m_DispatchRequest; }

    // Releases the jobs up to the ticket (at most the last posted) and runs every released job not
    // run yet, in ticket order; a job whose weak target is gone counts as run. Returns how many ran;
    // 0 when called from inside one of this queue's jobs, whose dispatch then runs the newly released
    // jobs after the current one. An exception of a job other than the weak-target signal passes to
    // the caller; the queue stays usable and the released jobs not run yet run at the next dispatch.
    TUInt32 Dispatch(TUInt64 i_UpToTicket) override;

    // Dispatches everything posted until a pass runs no job; returns the total.
    TUInt32 DispatchAll() override;

    std::weak_ptr<ZEL::VDispatchLifetime> Lifetime() override { return m_pLifetime; }

private:
    struct VDispatchItem
    {
        TUInt64 m_Ticket;
        std::function<void()> m_Job;
        char const* m_pName;
    };

    boost::mutex m_Mutex;
    TUInt64 m_LastTicket = 0;
    TUInt64 m_DispatchedUpTo = 0;
    bool m_bDispatching = false;
    std::deque<std::shared_ptr<VDispatchItem>> m_Items;
    VCallback<void(TUInt64)> m_DispatchRequest;
    std::shared_ptr<ZEL::VDispatchLifetime> const m_pLifetime;
};
} // namespace NotificationSystem
