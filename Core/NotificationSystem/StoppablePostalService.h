// NotificationSystem::VStoppablePostalService: a postal service in front of a target that forwards
// every job until it is stopped; once stopped it runs no further job, and Stop returns only when the
// jobs already running have ended, so an owner can silence its notifications before it goes away.
// Post and Stop: any thread, Stop from one of this service's own jobs included. Jobs run on the
// target's thread and keep the service alive.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace NotificationSystem
{
class VStoppablePostalService : public ZEL::IPostalService,
                                public std::enable_shared_from_this<VStoppablePostalService>
{
public:
    // A service in front of the target, which must not be empty.
    static std::shared_ptr<VStoppablePostalService> Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    // Posts the job to the target, with an empty name; it runs unless the service is stopped first.
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

    // On the target's thread: runs the job (a gone weak target is skipped) unless stopped.
    virtual void Dispatch(std::function<void()> const& i_rJob);

    // Stops for good: no job starts any more, and the call returns once the running jobs have ended.
    // Called from a running job of this service, it waits only for the other running jobs that have not
    // called Stop themselves, so jobs that stop the service at once on several threads never wait for
    // each other.
    void Stop();

protected:
    explicit VStoppablePostalService(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

private:
    struct VRunningJob
    {
        std::thread::id m_Thread;
        bool m_bStopping; // it has called Stop
    };

    // Whether a Stop on the calling thread must still wait: a job runs on another thread and, when the
    // caller is a job itself, has not called Stop. Under the mutex.
    bool MustWait(std::thread::id i_Self, bool i_bFromJob) const;

    boost::mutex m_Mutex;
    boost::condition_variable m_Condition;
    std::shared_ptr<ZEL::IPostalService> const m_pTarget;
    bool m_bStopped = false;
    // One entry per running job, in the order they began: their number is the running count.
    std::vector<VRunningJob> m_RunningJobs;
};
} // namespace NotificationSystem
