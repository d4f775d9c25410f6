/*
 * Wraps each posted job so that the target runs it through Dispatch, which lists it in
 * m_RunningJobs while it runs. Stop sets m_bStopped and sleeps on m_Condition until MustWait finds
 * no entry left to wait for. One mutex guards the flag and the list, and is not held while a job
 * runs.
 */
#include "Core/NotificationSystem/StoppablePostalService.h"

#include "Core/DebugServices/Assert.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <iterator>

namespace NotificationSystem
{
std::shared_ptr<VStoppablePostalService>
VStoppablePostalService::Create(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
{
    ASSERT_FAIL(i_rpTarget);
    return std::shared_ptr<VStoppablePostalService>(new VStoppablePostalService(i_rpTarget));
}

VStoppablePostalService::VStoppablePostalService(std::shared_ptr<ZEL::IPostalService> const& i_rpTarget)
    : m_pTarget(i_rpTarget)
{
}

void VStoppablePostalService::Post(std::function<void()> const& i_rJob, char const*)
{
    if (!m_pTarget)
        return;
    // The captured shared pointer keeps the service alive while the job is queued. Whether it is
    // stopped is decided in Dispatch, so a job queued before Stop can still be dropped.
    m_pTarget->Post([pThis = shared_from_this(), i_rJob] { pThis->Dispatch(i_rJob); }, "");
}

void VStoppablePostalService::Dispatch(std::function<void()> const& i_rJob)
{
    std::thread::id const Self = std::this_thread::get_id();
    {
        // Testing the flag and adding the entry under one lock leaves no gap: either Stop sees
        // this job's entry, or this job sees the flag.
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (m_bStopped)
            return;
        m_RunningJobs.push_back({Self, false});
    }
    // Ends the job's entry on every way out, an exception included. The innermost job of the thread is its
    // last entry.
    struct VRunning
    {
        VStoppablePostalService& m_rService;
        std::thread::id m_Self;
        ~VRunning()
        {
            boost::lock_guard<boost::mutex> lock(m_rService.m_Mutex);
            auto& rJobs = m_rService.m_RunningJobs;
            auto const It = std::find_if(rJobs.rbegin(), rJobs.rend(),
                                         [this](VRunningJob const& i_rJob) { return i_rJob.m_Thread == m_Self; });
            // A reverse iterator's base is one past its element, so the step forward comes first.
            // With threads A, B, A, the second A is erased.
            rJobs.erase(std::next(It).base());
            if (m_rService.m_bStopped)
                m_rService.m_Condition.notify_all();
        }
    } const Running{*this, Self};
    ZEL::WeakCallbackSafeCall(i_rJob);
}

void VStoppablePostalService::Stop()
{
    std::thread::id const Self = std::this_thread::get_id();
    boost::unique_lock<boost::mutex> lock(m_Mutex);
    m_bStopped = true;
    bool bFromJob = false;
    for (VRunningJob& rJob : m_RunningJobs)
    {
        if (rJob.m_Thread == Self)
        {
            rJob.m_bStopping = true; // from now on no other stopping job waits for it
            bFromJob = true;
        }
    }
    // Marking these entries can end the wait of another stopping job, so it must test again.
    if (bFromJob)
        m_Condition.notify_all();
    while (MustWait(Self, bFromJob))
        m_Condition.wait(lock);
}

bool VStoppablePostalService::MustWait(std::thread::id i_Self, bool i_bFromJob) const
{
    return std::any_of(m_RunningJobs.begin(), m_RunningJobs.end(), [&](VRunningJob const& i_rJob) {
        // A caller that is not a job waits for stopping jobs too.
        return i_rJob.m_Thread != i_Self && !(i_bFromJob && i_rJob.m_bStopping);
    });
}
} // namespace NotificationSystem
