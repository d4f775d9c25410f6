/*
 * Sends each progress report down two paths. Registrations that chose their own postal service or
 * direct calls are notified on every report. For the others a map keeps one pending value per job,
 * and a posted delivery takes that value out and passes it on. The map entry also marks that a
 * delivery is on its way, so a burst for one job needs a single post.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/JobProgressList.h"

#include <utility>

namespace KestrixDownload
{
VJobProgressList::VJobProgressList(std::shared_ptr<ZEL::IPostalService> i_pDefaultPostalService)
    : m_pDefaultPostalService(std::move(i_pDefaultPostalService)), m_pCollapsed(std::make_shared<VCollapsed>())
{
}

void* VJobProgressList::Add(TFunction const& i_rFunction)
{
    return m_pCollapsed->m_List.AddDirect(i_rFunction);
}

void* VJobProgressList::AddPostal(TFunction const& i_rFunction, std::shared_ptr<ZEL::IPostalService> i_pPostalService)
{
    return m_Every.AddPostal(i_rFunction, std::move(i_pPostalService));
}

void* VJobProgressList::AddDirect(TFunction const& i_rFunction)
{
    return m_Every.AddDirect(i_rFunction);
}

unsigned VJobProgressList::Remove(void* i_pHandle)
{
    return m_pCollapsed->m_List.Remove(i_pHandle) + m_Every.Remove(i_pHandle);
}

unsigned VJobProgressList::Clear()
{
    return m_pCollapsed->m_List.Clear() + m_Every.Clear();
}

unsigned VJobProgressList::Count() const
{
    return m_pCollapsed->m_List.Count() + m_Every.Count();
}

void VJobProgressList::operator()(ZEL::TKestrixJobId i_JobId, float i_Fraction)
{
    m_Every(i_JobId, i_Fraction);
    if (m_pCollapsed->m_List.Count() == 0)
        return;
    bool bPost = false;
    {
        std::lock_guard lock(m_pCollapsed->m_Mutex);
        bPost = m_pCollapsed->m_Pending.insert_or_assign(i_JobId, i_Fraction).second; // otherwise a delivery of this job is already on its way and takes the new value
    }
    // With reports 0.1, 0.2 and 0.3 before the delivery runs, only the first posts and the
    // subscribers get 0.3. The lambda shares ownership of the collapsed state, so a queued
    // delivery can outlive this list.
    if (bPost)
        m_pDefaultPostalService->Post([pCollapsed = m_pCollapsed, i_JobId] { pCollapsed->Deliver(i_JobId); }, nullptr);
}

void VJobProgressList::VCollapsed::Deliver(ZEL::TKestrixJobId i_JobId)
{
    float fraction = 0.0f;
    {
        std::lock_guard lock(m_Mutex);
        auto const it = m_Pending.find(i_JobId);
        if (it == m_Pending.end())
            return;
        fraction = it->second;
        // Erased before the subscribers run, so a report arriving meanwhile inserts anew and posts
        // its own delivery.
        m_Pending.erase(it);
    }
    m_List(i_JobId, fraction);
}
} // namespace KestrixDownload
