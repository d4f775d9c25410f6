/*
 * Each post overwrites one shared pending job and sends the target a small closure that carries
 * only its post number. Dispatch compares that number with the current count, so the newest
 * closure alone takes the job out and runs it.
 */
#include "Core/NotificationSystem/DispatchCollapserDontDispatchIfAnotherQueued.h"

#include "Core/DebugServices/Assert.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>

#include <utility>

namespace NotificationSystem
{
std::shared_ptr<VDispatchCollapserDontDispatchIfAnotherQueued>
VDispatchCollapserDontDispatchIfAnotherQueued::Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
{
    if (!i_rpTarget)
        return {};
    return std::shared_ptr<VDispatchCollapserDontDispatchIfAnotherQueued>(
        new VDispatchCollapserDontDispatchIfAnotherQueued(i_rpTarget));
}

VDispatchCollapserDontDispatchIfAnotherQueued::VDispatchCollapserDontDispatchIfAnotherQueued(
    std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
    : m_pTarget(i_rpTarget)
{
}

void VDispatchCollapserDontDispatchIfAnotherQueued::Post(std::function<void()> const& i_rJob, char const* i_pName)
{
    std::function<void()> Replaced;
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    Replaced = std::exchange(m_PendingJob, i_rJob);
    TUInt32 const PostCount = ++m_PostCount;
    // Posting under the lock hands closures to the target in number order. The target must queue
    // them, not run them inside Post, since Dispatch takes this same non-recursive mutex.
    m_pTarget->Post([pThis = shared_from_this(), PostCount] { pThis->Dispatch(PostCount); }, i_pName);
    // Declared before the lock: the replaced job is destroyed after the lock is released.
}

void VDispatchCollapserDontDispatchIfAnotherQueued::Dispatch(TUInt32 i_PostCount)
{
    std::function<void()> Job;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        // With posts 1, 2 and 3 queued, dispatches 1 and 2 return here and dispatch 3 runs the
        // third job.
        if (i_PostCount != m_PostCount)
            return;
        if (!m_PendingJob)
        {
            ASSERT_WARN(!"Dispatch requested without queued function, this should never happen");
            return;
        }
        // Taken out under the lock but run after it, so the job may itself post to this collapser.
        Job = std::exchange(m_PendingJob, nullptr);
    }
    ZEL::WeakCallbackSafeCall(Job);
}
} // namespace NotificationSystem
