#include "Core/NotificationSystem/PostAndWait.h"

#include "Core/DebugServices/Assert.h"

#include <boost/thread/locks.hpp>

namespace NotificationSystem
{
// One post's completion flag, read by its poster.
struct VPostAndWait::VCompletion
{
    bool m_bDone = false;
};


std::shared_ptr<VPostAndWait> VPostAndWait::Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
{
    ASSERT_FAIL(i_rpTarget);
    return std::shared_ptr<VPostAndWait>(new VPostAndWait(i_rpTarget));
}

VPostAndWait::VPostAndWait(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget) : m_pTarget(i_rpTarget) {}

void VPostAndWait::Complete(VCompletion& io_rCompletion)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    io_rCompletion.m_bDone = true;
    m_Condition.notify_all();
}

void VPostAndWait::Post(std::function<void()> const& i_rJob, char const* i_pName)
{
    if (!m_pTarget)
        return;
    // Shared by the copies of the job: completes the post when the last copy goes, so a job that the
    // target destroys without running it releases its poster too.
    struct VJobGuard
    {
        std::shared_ptr<VPostAndWait> m_pOwner;
        std::shared_ptr<VCompletion> m_pCompletion;
        ~VJobGuard() { m_pOwner->Complete(*m_pCompletion); }
    };
    auto const pCompletion = std::make_shared<VCompletion>();
    std::shared_ptr<VJobGuard> pGuard(new VJobGuard{shared_from_this(), pCompletion});
    m_pTarget->Post(
        [pGuard, i_rJob] {
            // Completes on every way out of the job, an exception included.
            struct VOnExit
            {
                VJobGuard& m_rGuard;
                ~VOnExit() { m_rGuard.m_pOwner->Complete(*m_rGuard.m_pCompletion); }
            } const OnExit{*pGuard};
            i_rJob();
        },
        i_pName);
    pGuard.reset();

    boost::unique_lock<boost::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [&pCompletion] { return pCompletion->m_bDone; });
}
} // namespace NotificationSystem
