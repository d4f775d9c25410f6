// NotificationSystem::VDispatchCollapserDontPostTooFrequently: a postal service in front of a
// target that forwards at most one job per interval: a post sooner than the interval after the last
// forwarded one is dropped (there is no trailing run). The first post always passes.
// Post: any thread; the jobs run on the target's thread. Jobs in flight keep the collapser alive.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"

#include <boost/thread/mutex.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace NotificationSystem
{
class VDispatchCollapserDontPostTooFrequently
    : public ZEL::IPostalService,
      public std::enable_shared_from_this<VDispatchCollapserDontPostTooFrequently>
{
public:
    // The clock of the interval, in seconds; the monotonic wall timer unless a test replaces it.
    using TClock = std::function<double()>;

    // A collapser in front of the target that forwards at most one job per i_MinimumInterval
    // seconds; empty when the target is empty. An empty clock means the wall timer.
    static std::shared_ptr<VDispatchCollapserDontPostTooFrequently>
    Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget, double i_MinimumInterval, TClock i_Clock = {});

    // Forwards the job, with its name, unless the last forwarded one is less than the interval ago.
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

private:
    VDispatchCollapserDontPostTooFrequently(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget,
                                            double i_MinimumInterval, TClock i_Clock);

    boost::mutex m_Mutex;
    std::shared_ptr<ZEL::IPostalService> const m_pTarget;
    double const m_MinimumInterval;
    TClock const m_Clock;
    std::optional<double> m_LastPostTime; // empty until the first forwarded post
};
} // namespace NotificationSystem
