/*
 * Post is a rate gate: it reads the clock and compares it with the time of the last forwarded job,
 * both under the mutex, then forwards or drops at once. No timer or pending job is kept.
 */
#include "Core/NotificationSystem/DispatchCollapserDontPostTooFrequently.h"

#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "Utils/UtilsTiming/WallTimer.h"

#include <boost/thread/locks.hpp>

#include <utility>

namespace NotificationSystem
{
std::shared_ptr<VDispatchCollapserDontPostTooFrequently>
VDispatchCollapserDontPostTooFrequently::Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget,
                                                double i_MinimumInterval, TClock i_Clock)
{
    if (!i_rpTarget)
        return {};
    if (!i_Clock)
        i_Clock = &UtilsTiming::WallTimer::Seconds;
    return std::shared_ptr<VDispatchCollapserDontPostTooFrequently>(
        new VDispatchCollapserDontPostTooFrequently(i_rpTarget, i_MinimumInterval, std::move(i_Clock)));
}

VDispatchCollapserDontPostTooFrequently::VDispatchCollapserDontPostTooFrequently(
    std::shared_ptr<ZEL::IPostalService> const& i_rpTarget, double i_MinimumInterval, TClock i_Clock)
    : m_pTarget(i_rpTarget), m_MinimumInterval(i_MinimumInterval), m_Clock(std::move(i_Clock))
{
}

void VDispatchCollapserDontPostTooFrequently::Post(std::function<void()> const& i_rJob, char const* i_pName)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    double const Now = m_Clock();
    // With an interval of 0.5 and a last forward at 10.0, a post at 10.4 is dropped and one at
    // 10.5 passes.
    if (m_LastPostTime && Now < *m_LastPostTime + m_MinimumInterval)
        return;
    // Dropped posts leave this time alone, so a steady stream of them cannot delay the next
    // forward.
    m_LastPostTime = Now;
    m_pTarget->Post([pThis = shared_from_this(), i_rJob] { ZEL::WeakCallbackSafeCall(i_rJob); }, i_pName);
}
} // namespace NotificationSystem
