/*
 * One flag, raised by Post and lowered by Dispatch under the mutex, decides whether a job is
 * forwarded. The job travels inside the closure given to the target, so a dropped one is never
 * copied.
 */
#include "Core/NotificationSystem/DispatchCollapserDontPostIfAnotherQueued.h"

#include "Core/DebugServices/Assert.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>

namespace NotificationSystem
{
std::shared_ptr<VDispatchCollapserDontPostIfAnotherQueued>
VDispatchCollapserDontPostIfAnotherQueued::Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
{
    if (!i_rpTarget)
        return {};
    return std::shared_ptr<VDispatchCollapserDontPostIfAnotherQueued>(
        new VDispatchCollapserDontPostIfAnotherQueued(i_rpTarget));
}

VDispatchCollapserDontPostIfAnotherQueued::VDispatchCollapserDontPostIfAnotherQueued(
    std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
    : m_pTarget(i_rpTarget)
{
}

void VDispatchCollapserDontPostIfAnotherQueued::Post(std::function<void()> const& i_rJob, char const* i_pName)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_bFunctionQueued)
        return;
    m_bFunctionQueued = true;
    // The target must not run the closure inside this call: the mutex is still held and Dispatch
    // locks it.
    m_pTarget->Post([pThis = shared_from_this(), i_rJob] { pThis->Dispatch(i_rJob); }, i_pName);
}

void VDispatchCollapserDontPostIfAnotherQueued::Dispatch(std::function<void()> const& i_rJob)
{
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        ASSERT_WARN(m_bFunctionQueued);
        // Lowered before the job runs, so that a post made by the job itself is forwarded.
        m_bFunctionQueued = false;
    }
    ZEL::WeakCallbackSafeCall(i_rJob);
}
} // namespace NotificationSystem
