// NotificationSystem::VDispatchCollapserDontPostIfAnotherQueued: a postal service in front of a
// target that keeps the first job of a burst: while one forwarded job waits to start on the target,
// further posts are dropped. A post made once the job has started is forwarded again.
// Post: any thread; the jobs run on the target's thread. Jobs in flight keep the collapser alive.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"

#include <boost/thread/mutex.hpp>

#include <functional>
#include <memory>

namespace NotificationSystem
{
class VDispatchCollapserDontPostIfAnotherQueued
    : public ZEL::IPostalService,
      public std::enable_shared_from_this<VDispatchCollapserDontPostIfAnotherQueued>
{
public:
    // A collapser in front of the target; empty when the target is empty.
    static std::shared_ptr<VDispatchCollapserDontPostIfAnotherQueued>
    Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    // Forwards the job, with its name, unless a forwarded job has not started yet.
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

private:
    explicit VDispatchCollapserDontPostIfAnotherQueued(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    // On the target: marks the job started, then runs it (a gone weak target is skipped).
    void Dispatch(std::function<void()> const& i_rJob);

    boost::mutex m_Mutex;
    std::shared_ptr<ZEL::IPostalService> const m_pTarget;
    bool m_bFunctionQueued = false;
};
} // namespace NotificationSystem
