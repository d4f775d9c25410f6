#include "Core/NotificationSystem/DispatchQueue.h"

#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <limits>

namespace NotificationSystem
{
VDispatchQueue::VDispatchQueue() : m_pLifetime(std::make_shared<ZEL::VDispatchLifetime>()) {}

VDispatchQueue::~VDispatchQueue()
{
    m_DispatchRequest.Clear();
    m_pLifetime->End();
}

void VDispatchQueue::Post(std::function<void()> const& i_rJob, char const* i_pName)
{
    TUInt64 Ticket = 0;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        Ticket = ++m_LastTicket;
        m_Items.push_back(std::make_shared<VDispatchItem>(VDispatchItem{Ticket, i_rJob, i_pName}));
    }
    m_DispatchRequest(Ticket);
}

TUInt32 VDispatchQueue::Dispatch(TUInt64 i_UpToTicket)
{
    boost::unique_lock<boost::mutex> lock(m_Mutex);
    // Jobs released earlier may still wait when a job threw: they run now, at any ticket.
    m_DispatchedUpTo = std::max(m_DispatchedUpTo, std::min(i_UpToTicket, m_LastTicket));
    if (m_bDispatching)
        return 0;

    // Clears the flag on every way out of a job, an exception included, with the lock held again.
    struct VDispatchingFlag
    {
        boost::unique_lock<boost::mutex>& m_rLock;
        bool& m_rbDispatching;
        ~VDispatchingFlag()
        {
            if (!m_rLock.owns_lock())
                m_rLock.lock();
            m_rbDispatching = false;
        }
    };

    TUInt32 Count = 0;
    while (!m_Items.empty() && m_Items.front()->m_Ticket <= m_DispatchedUpTo)
    {
        m_bDispatching = true;
        VDispatchingFlag const Flag{lock, m_bDispatching};
        // Declared after the flag, so the job is released before the lock is taken again.
        std::shared_ptr<VDispatchItem> pItem = std::move(m_Items.front());
        m_Items.pop_front();
        lock.unlock();
        ZEL::WeakCallbackSafeCall(pItem->m_Job);
        pItem.reset();
        lock.lock();
        ++Count;
    }
    return Count;
}

TUInt32 VDispatchQueue::DispatchAll()
{
    TUInt32 Total = 0;
    while (TUInt32 const Count = Dispatch(std::numeric_limits<TUInt64>::max()))
        Total += Count;
    return Total;
}
} // namespace NotificationSystem
