// Recursive mutexes that check the order in which each thread takes them and throw on a lock-order inversion
// (the cause of deadlocks) at the take that inverts, instead of blocking. Take them only through
// VOrderedRecursiveMutexScopedLock, and release each on the thread that took it. Any thread.
//
// - VExplicitOrderRecursiveMutex carries an ordering number: a thread may take one only while the explicit mutex
//   it took last (among those it still holds) has a strictly lower number.
// - VImplicitOrderRecursiveMutex learns the order from use: once a thread has taken B while holding A, any thread
//   that takes A while holding B is refused.
// A take is checked before the thread blocks on the mutex, so an inversion throws instead of deadlocking; a refused
// take leaves no trace: the mutex is not held and the ordering state is as it was before.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/locks.hpp>

#include <map>
#include <set>
#include <thread>

namespace UtilsThreading
{
class VExplicitOrderRecursiveMutex;
class VImplicitOrderRecursiveMutex;

// Thrown by value on a refused take or an unknown release: the mutex in the way (null when there is none)
// and the mutex being taken or released.
template <class Mutex>
class VOrderRecursiveMutexException
{
public:
    VOrderRecursiveMutexException(Mutex const* i_pBlocking, Mutex const* i_pMutex)
        : m_pBlocking(i_pBlocking), m_pMutex(i_pMutex)
    {
    }
    Mutex const* Blocking() const { return m_pBlocking; }
    Mutex const* Taken() const { return m_pMutex; }

private:
    Mutex const* m_pBlocking;
    Mutex const* m_pMutex;
};
using VExplicitOrderRecursiveMutexException = VOrderRecursiveMutexException<VExplicitOrderRecursiveMutex>;
using VImplicitOrderRecursiveMutexException = VOrderRecursiveMutexException<VImplicitOrderRecursiveMutex>;

class VExplicitOrderRecursiveMutex
{
public:
    VExplicitOrderRecursiveMutex() = default;
    VExplicitOrderRecursiveMutex(VExplicitOrderRecursiveMutex const&) = delete;
    VExplicitOrderRecursiveMutex& operator=(VExplicitOrderRecursiveMutex const&) = delete;

    // Set before the mutex is first taken.
    void SetOrdering(TInt32 i_Ordering) { m_Ordering = i_Ordering; }
    TInt32 Ordering() const { return m_Ordering; }
    boost::recursive_mutex& Mutex() { return m_Mutex; }

    // Before taking the underlying mutex: a first take by the thread is checked against the last explicit mutex
    // the thread still holds. Throws VExplicitOrderRecursiveMutexException (that mutex, this) unless its
    // ordering is lower. A recursive take passes.
    void CheckLock() const;
    // Right after taking it: the first take by the thread is checked as above and enters the thread's list; on
    // a refusal the take's bookkeeping is undone before the throw (the caller releases the mutex).
    void PostLock();
    // Right before releasing it: the last release removes the mutex from the thread's list. Throws
    // VExplicitOrderRecursiveMutexException (null, this) when the list does not hold it.
    void PreUnlock();

private:
    TInt32 m_Ordering = 0;
    TUInt32 m_LockCount = 0; // takes by the holding thread; changed only while the mutex is held
    boost::recursive_mutex m_Mutex;
};

class VImplicitOrderRecursiveMutex
{
public:
    VImplicitOrderRecursiveMutex() = default;
    VImplicitOrderRecursiveMutex(VImplicitOrderRecursiveMutex const&) = delete;
    VImplicitOrderRecursiveMutex& operator=(VImplicitOrderRecursiveMutex const&) = delete;
    // Forgets the order learnt for this mutex, so another one at the same address starts clean.
    ~VImplicitOrderRecursiveMutex();

    boost::recursive_mutex& Mutex() { return m_Mutex; }

    // Before taking the underlying mutex: VImplicitOrdering::Check.
    void CheckLock() const;
    // The first take by the thread is checked and recorded by the process-wide ordering (VImplicitOrdering::Lock);
    // a refused take throws VImplicitOrderRecursiveMutexException and is undone.
    void PostLock();
    // The last release leaves the thread's held set (VImplicitOrdering::Unlock).
    void PreUnlock();

private:
    TInt32 m_LockCount = 0;
    boost::recursive_mutex m_Mutex;
};

// The order learnt from the implicit mutexes' use, process-wide. Thread-safe.
class VImplicitOrdering
{
public:
    // Throws VImplicitOrderRecursiveMutexException (h, m) when the calling thread holds a mutex h that was
    // taken while m was held; passes when the thread holds m itself (a recursive take).
    void Check(VImplicitOrderRecursiveMutex const* i_pMutex);
    // Throws VImplicitOrderRecursiveMutexException (h, m) when the calling thread holds a mutex h that was
    // taken while m was held (the reverse order). Otherwise records every mutex the thread holds as taken
    // before m, and m as held by the thread.
    void Lock(VImplicitOrderRecursiveMutex const* i_pMutex);
    // Throws VImplicitOrderRecursiveMutexException (null, m) when the calling thread does not hold m; otherwise
    // m is no longer held by it.
    void Unlock(VImplicitOrderRecursiveMutex const* i_pMutex);
    // Removes every record of the mutex.
    void Forget(VImplicitOrderRecursiveMutex const* i_pMutex);

private:
    using TMutexSet = std::set<VImplicitOrderRecursiveMutex const*>;

    // The check of Check and Lock on the thread's held set; under m_Mutex.
    void CheckHeld(TMutexSet const& i_rHeld, VImplicitOrderRecursiveMutex const* i_pMutex) const;

    boost::recursive_mutex m_Mutex;
    // For each mutex, the mutexes that were held when it was taken.
    std::map<VImplicitOrderRecursiveMutex const*, TMutexSet> m_LockedBefore;
    // The mutexes each thread holds; a thread without any has no entry.
    std::map<std::thread::id, TMutexSet> m_Held;
};

// The process-wide ordering of the implicit mutexes; never destroyed.
VImplicitOrdering& ImplicitOrdering();

// Takes an ordered mutex for a scope (or between lock and unlock). Belongs to the thread that made it.
template <class OrderedMutex>
class VOrderedRecursiveMutexScopedLock
{
public:
    // Takes the mutex; a refused take throws the mutex kind's exception, with the mutex not held.
    explicit VOrderedRecursiveMutexScopedLock(OrderedMutex& i_rMutex)
        : m_pMutex(&i_rMutex.Mutex()), m_pOrderedMutex(&i_rMutex), m_Lock(*m_pMutex, boost::defer_lock)
    {
        lock();
    }
    VOrderedRecursiveMutexScopedLock(VOrderedRecursiveMutexScopedLock const&) = delete;
    VOrderedRecursiveMutexScopedLock& operator=(VOrderedRecursiveMutexScopedLock const&) = delete;
    // Releases the mutex when held; a release the ordering does not know ends the process.
    ~VOrderedRecursiveMutexScopedLock()
    {
        if (m_Lock.owns_lock())
            unlock();
    }

    void lock()
    {
        m_pOrderedMutex->CheckLock();
        m_Lock.lock();
        try
        {
            m_pOrderedMutex->PostLock();
        }
        catch (...)
        {
            m_Lock.unlock();
            throw;
        }
    }
    // Releases the mutex; an unknown release throws after releasing it.
    void unlock()
    {
        try
        {
            m_pOrderedMutex->PreUnlock();
        }
        catch (...)
        {
            m_Lock.unlock();
            throw;
        }
        m_Lock.unlock();
    }
    bool owns_lock() const { return m_Lock.owns_lock(); }

private:
    boost::recursive_mutex* m_pMutex;
    OrderedMutex* m_pOrderedMutex;
    boost::unique_lock<boost::recursive_mutex> m_Lock;
};
} // namespace UtilsThreading
