#include "Core/NotificationSystem/StoppablePostalService.h"

#include "Core/DebugServices/Assert.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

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
    m_pTarget->Post([pThis = shared_from_this(), i_rJob] { pThis->Dispatch(i_rJob); }, "");
}

void VStoppablePostalService::Dispatch(std::function<void()> const& i_rJob)
{
    std::thread::id const Self = std::this_thread::get_id();
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (m_bStopped)
            return;
        m_RunningThreads.push_back(Self);
    }
    // Ends the job's count on every way out, an exception included.
    struct VRunning
    {
        VStoppablePostalService& m_rService;
        std::thread::id m_Self;
        ~VRunning()
        {
            boost::lock_guard<boost::mutex> lock(m_rService.m_Mutex);
            auto& rThreads = m_rService.m_RunningThreads;
            rThreads.erase(std::find(rThreads.begin(), rThreads.end(), m_Self));
            if (m_rService.m_bStopped)
                m_rService.m_Condition.notify_all();
        }
    } const Running{*this, Self};
    ZEL::WeakCallbackSafeCall(i_rJob);
}

void VStoppablePostalService::Stop()
{
    boost::unique_lock<boost::mutex> lock(m_Mutex);
    m_bStopped = true;
    while (OthersRunning())
        m_Condition.wait(lock);
}

bool VStoppablePostalService::OthersRunning() const
{
    std::thread::id const Self = std::this_thread::get_id();
    return std::any_of(m_RunningThreads.begin(), m_RunningThreads.end(),
                       [Self](std::thread::id i_Thread) { return i_Thread != Self; });
}
} // namespace NotificationSystem
