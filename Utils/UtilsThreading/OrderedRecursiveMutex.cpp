/*
 * Refuses an inverted take by comparing the requested mutex with those the calling thread already
 * holds. Explicit mutexes use a thread-local list, implicit ones two process-wide maps behind one
 * internal mutex. The scoped lock calls CheckLock, takes the boost mutex and then calls PostLock;
 * PreUnlock comes before the release. A recursive take or release changes only m_LockCount.
 */
#include "Utils/UtilsThreading/OrderedRecursiveMutex.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

namespace UtilsThreading
{
namespace
{
// The explicit mutexes the calling thread holds, in the order it took them.
thread_local std::vector<VExplicitOrderRecursiveMutex*> s_OrderingStack;
} // namespace

void VExplicitOrderRecursiveMutex::CheckLock() const
{
    // m_LockCount cannot reveal a recursive take here, as another thread may hold the mutex, so
    // the thread's own list is searched.
    if (s_OrderingStack.empty() || std::find(s_OrderingStack.begin(), s_OrderingStack.end(), this) != s_OrderingStack.end())
        return;
    VExplicitOrderRecursiveMutex* const pLast = s_OrderingStack.back();
    // Equal numbers are refused too: while 5 is held, taking 5 or 3 throws and taking 7 passes.
    if (!(pLast->m_Ordering < m_Ordering))
        throw VExplicitOrderRecursiveMutexException(pLast, this);
}

void VExplicitOrderRecursiveMutex::PostLock()
{
    if (m_LockCount++ > 0)
        return; // a recursive take by the holding thread
    if (!s_OrderingStack.empty())
    {
        VExplicitOrderRecursiveMutex* const pLast = s_OrderingStack.back();
        if (!(pLast->m_Ordering < m_Ordering))
        {
            --m_LockCount;
            throw VExplicitOrderRecursiveMutexException(pLast, this);
        }
    }
    s_OrderingStack.push_back(this);
}

void VExplicitOrderRecursiveMutex::PreUnlock()
{
    if (m_LockCount-- != 1)
        return;
    // Releases may come in any order, so the whole list is searched: with 1 and 5 held, releasing
    // 1 first leaves 5.
    auto const it = std::find(s_OrderingStack.begin(), s_OrderingStack.end(), this);
    if (it == s_OrderingStack.end())
        throw VExplicitOrderRecursiveMutexException(nullptr, this);
    s_OrderingStack.erase(it);
}

VImplicitOrderRecursiveMutex::~VImplicitOrderRecursiveMutex()
{
    ImplicitOrdering().Forget(this);
}

void VImplicitOrderRecursiveMutex::CheckLock() const
{
    ImplicitOrdering().Check(this);
}

void VImplicitOrderRecursiveMutex::PostLock()
{
    if (m_LockCount++ > 0)
        return;
    try
    {
        ImplicitOrdering().Lock(this);
    }
    catch (...)
    {
        // Without this undo the next take would look recursive and skip the ordering.
        --m_LockCount;
        throw;
    }
}

void VImplicitOrderRecursiveMutex::PreUnlock()
{
    if (m_LockCount-- == 1)
        ImplicitOrdering().Unlock(this);
}

void VImplicitOrdering::CheckHeld(TMutexSet const& i_rHeld, VImplicitOrderRecursiveMutex const* i_pMutex) const
{
    for (VImplicitOrderRecursiveMutex const* pHeld : i_rHeld)
    {
        // Taking B while holding A stored A under B, so a thread that holds B and asks for A finds
        // it here and gets (B, A).
        auto const it = m_LockedBefore.find(pHeld);
        if (it != m_LockedBefore.end() && it->second.count(i_pMutex) != 0)
            throw VImplicitOrderRecursiveMutexException(pHeld, i_pMutex);
    }
}

void VImplicitOrdering::Check(VImplicitOrderRecursiveMutex const* i_pMutex)
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    auto const it = m_Held.find(std::this_thread::get_id());
    // A mutex already held must skip the test: after A then B, retaking A would find A stored
    // under B and be refused.
    if (it != m_Held.end() && it->second.count(i_pMutex) == 0)
        CheckHeld(it->second, i_pMutex);
}

void VImplicitOrdering::Lock(VImplicitOrderRecursiveMutex const* i_pMutex)
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    auto const it = m_Held.find(std::this_thread::get_id());
    if (it == m_Held.end())
    {
        m_Held[std::this_thread::get_id()].insert(i_pMutex);
        return;
    }
    TMutexSet& rHeld = it->second;
    // Repeats the test of CheckLock, because another thread may have recorded the reverse order
    // while this one waited for the mutex.
    CheckHeld(rHeld, i_pMutex); // nothing recorded yet when it throws
    if (!rHeld.empty())
        m_LockedBefore[i_pMutex].insert(rHeld.begin(), rHeld.end());
    rHeld.insert(i_pMutex);
}

void VImplicitOrdering::Unlock(VImplicitOrderRecursiveMutex const* i_pMutex)
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    auto const it = m_Held.find(std::this_thread::get_id());
    if (it == m_Held.end() || it->second.erase(i_pMutex) == 0)
        throw VImplicitOrderRecursiveMutexException(nullptr, i_pMutex);
    if (it->second.empty())
        m_Held.erase(it);
}

void VImplicitOrdering::Forget(VImplicitOrderRecursiveMutex const* i_pMutex)
{
    boost::lock_guard<boost::recursive_mutex> lock(m_Mutex);
    m_LockedBefore.erase(i_pMutex);
    for (auto& rEntry : m_LockedBefore)
        rEntry.second.erase(i_pMutex);
    for (auto it = m_Held.begin(); it != m_Held.end();)
    {
        it->second.erase(i_pMutex);
        it = it->second.empty() ? m_Held.erase(it) : std::next(it);
    }
}

VImplicitOrdering& ImplicitOrdering()
{
    // Stays allocated, so an implicit mutex with static storage can still call Forget from its
    // destructor at process exit.
    static VImplicitOrdering* const s_pOrdering = new VImplicitOrdering;
    return *s_pOrdering;
}
} // namespace UtilsThreading
