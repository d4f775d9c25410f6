// NotificationSystem::VPostAndWait: a postal service in front of a target whose Post returns only
// after the job has run on the target's thread, so its effects are visible to the poster.
// Post: any thread but the target's own (the job could never run while its poster waits). Several
// threads may post at once; each returns after its own job.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <functional>
#include <memory>

namespace NotificationSystem
{
class VPostAndWait : public ZEL::IPostalService, public std::enable_shared_from_this<VPostAndWait>
{
public:
    // A service in front of the target, which must not be empty.
    static std::shared_ptr<VPostAndWait> Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    // Posts the job, with the name, and waits until it has run, also when it ended by an exception
    // (which passes to the target). Returns as well when the target destroys the job without running
    // it (a stopped or destroyed target).
    void Post(std::function<void()> const& i_rJob, char const* i_pName) override;

private:
    explicit VPostAndWait(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget);

    struct VCompletion;

    // Marks one post complete and wakes the posters.
    void Complete(VCompletion& io_rCompletion);

    boost::mutex m_Mutex;
    std::shared_ptr<ZEL::IPostalService> const m_pTarget;
    boost::condition_variable m_Condition;
};
} // namespace NotificationSystem
