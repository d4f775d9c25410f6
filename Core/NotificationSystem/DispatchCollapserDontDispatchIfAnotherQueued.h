// NotificationSystem::VDispatchCollapserDontDispatchIfAnotherQueued: a postal service in front of a
// target that keeps the last job of a burst: every post reaches the target, but only the job of the
// latest post runs, once; the jobs it superseded do nothing.
// Post: any thread; the jobs run on the target's thread. Jobs in flight keep the collapser alive.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/thread/mutex.hpp>

#include <functional>
#include <memory>

namespace NotificationSystem
{
class VDispatchCollapserDontDispatchIfAnotherQueued
    : public ZEL::IPostalService,
      public std::enable_shared_from_this<VDispatchCollapserDontDispatchIfAnotherQueued>
{
public:
    // A collapser in front of the target; empty when the target is empty.
    static std::shared_ptr<VDispatchCollapserDontDispatchIfAnotherQueued>
    Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    // Makes the job the pending one (dropping the one it replaces) and posts a dispatch of it, with
    // the name, to the target.
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

private:
    explicit VDispatchCollapserDontDispatchIfAnotherQueued(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    // On the target: runs the pending job when i_PostCount is still the latest post (a gone weak
    // target is skipped); a superseded dispatch does nothing.
    void Dispatch(TUInt32 i_PostCount);

    boost::mutex m_Mutex;
    std::shared_ptr<ZEL::IPostalService> const m_pTarget;
    TUInt32 m_PostCount = 0; // wraps around after 2^32 posts
    std::function<void()> m_PendingJob;
};
} // namespace NotificationSystem
