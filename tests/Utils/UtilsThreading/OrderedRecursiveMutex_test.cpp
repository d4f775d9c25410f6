#include "Utils/UtilsThreading/OrderedRecursiveMutex.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using namespace UtilsThreading;
using TExplicitLock = VOrderedRecursiveMutexScopedLock<VExplicitOrderRecursiveMutex>;
using TImplicitLock = VOrderedRecursiveMutexScopedLock<VImplicitOrderRecursiveMutex>;

// Explicit mutexes with the given orderings.
std::vector<std::unique_ptr<VExplicitOrderRecursiveMutex>> ExplicitMutexes(std::vector<int> const& i_rOrderings)
{
    std::vector<std::unique_ptr<VExplicitOrderRecursiveMutex>> mutexes;
    for (int ordering : i_rOrderings)
    {
        mutexes.push_back(std::make_unique<VExplicitOrderRecursiveMutex>());
        mutexes.back()->SetOrdering(ordering);
    }
    return mutexes;
}

// Whether the mutex can be taken by another thread right now (the refused take released it).
template <class Mutex>
bool FreeForOtherThreads(Mutex& i_rMutex)
{
    bool bTaken = false;
    std::thread([&] {
        bTaken = i_rMutex.Mutex().try_lock();
        if (bTaken)
            i_rMutex.Mutex().unlock();
    }).join();
    return bTaken;
}

TEST(ExplicitOrderMutex, OnlyAStrictlyHigherOrderingMayFollow)
{
    struct VCase
    {
        int m_First, m_Second;
        bool m_bAccepted;
    };
    for (VCase const& rCase : {VCase{1, 2, true}, VCase{2, 1, false}, VCase{1, 1, false}, VCase{-5, 0, true}})
    {
        auto mutexes = ExplicitMutexes({rCase.m_First, rCase.m_Second});
        TExplicitLock first(*mutexes[0]);
        std::optional<TExplicitLock> second;
        try
        {
            second.emplace(*mutexes[1]);
            EXPECT_TRUE(rCase.m_bAccepted) << rCase.m_First << " then " << rCase.m_Second;
        }
        catch (VExplicitOrderRecursiveMutexException const& rException)
        {
            EXPECT_FALSE(rCase.m_bAccepted) << rCase.m_First << " then " << rCase.m_Second;
            EXPECT_EQ(rException.Blocking(), mutexes[0].get());
            EXPECT_EQ(rException.Taken(), mutexes[1].get());
            EXPECT_TRUE(FreeForOtherThreads(*mutexes[1]));
        }
    }
}

// A refused take leaves no trace: the thread may take the refused mutex in the right order afterwards, and
// after its last release the mutexes are free of any record of it.
TEST(ExplicitOrderMutex, RefusedTakeIsRolledBack)
{
    auto mutexes = ExplicitMutexes({1, 2});
    {
        TExplicitLock high(*mutexes[1]);
        EXPECT_THROW(TExplicitLock low(*mutexes[0]), VExplicitOrderRecursiveMutexException);
    }
    TExplicitLock low(*mutexes[0]);
    TExplicitLock high(*mutexes[1]);
    high.unlock();
    low.unlock(); // with a count or list left by the refusal, this or the next take would throw
    TExplicitLock again(*mutexes[1]);
}

TEST(ExplicitOrderMutex, RecursiveTakesAndReleasesInAnyOrder)
{
    auto mutexes = ExplicitMutexes({1, 2, 3, 4, 0});
    TExplicitLock one(*mutexes[0]);
    {
        TExplicitLock two(*mutexes[1]);
        TExplicitLock twoAgain(*mutexes[1]); // recursive: no check
        TExplicitLock three(*mutexes[2]);
        twoAgain.unlock();
        two.unlock(); // the last release: 2 leaves the list, out of order
        TExplicitLock four(*mutexes[3]); // compared with 3, the last taken
        EXPECT_THROW(TExplicitLock zero(*mutexes[4]), VExplicitOrderRecursiveMutexException);
    }
    // 2 left the list only at its last release: before that, a take of 2 again would be a recursive one.
    TExplicitLock two(*mutexes[1]);
}

TEST(ExplicitOrderMutex, EachThreadHasItsOwnOrder)
{
    auto mutexes = ExplicitMutexes({1, 2});
    TExplicitLock high(*mutexes[1]);
    bool bTaken = false;
    std::thread([&] {
        TExplicitLock low(*mutexes[0]);
        bTaken = true;
    }).join();
    EXPECT_TRUE(bTaken);
}

TEST(ExplicitOrderMutex, ReleaseOnAnotherThreadThrows)
{
    VExplicitOrderRecursiveMutex mutex;
    std::thread([&] {
        mutex.Mutex().lock();
        mutex.PostLock();
        // Released on another thread, whose list does not hold it. (This thread's list ends with it.)
        std::thread([&] { EXPECT_THROW(mutex.PreUnlock(), VExplicitOrderRecursiveMutexException); }).join();
        mutex.Mutex().unlock();
    }).join();
}

// Once one thread took B while holding A, taking A while holding B is refused on any thread, at the take
// that inverts; the refused take leaves the thread's state as it was.
TEST(ImplicitOrderMutex, InversionOfALearntOrderIsRefusedOnAnyThread)
{
    VImplicitOrderRecursiveMutex a, b;
    std::thread([&] {
        TImplicitLock first(a);
        TImplicitLock second(b);
        TImplicitLock recursive(a); // a recursive take is no new order
    }).join();
    std::thread([&] {
        TImplicitLock first(b);
        try
        {
            TImplicitLock second(a);
            ADD_FAILURE() << "inversion not caught";
        }
        catch (VImplicitOrderRecursiveMutexException const& rException)
        {
            EXPECT_EQ(rException.Blocking(), &b);
            EXPECT_EQ(rException.Taken(), &a);
        }
        EXPECT_TRUE(FreeForOtherThreads(a));
    }).join();
    // The learnt order still holds, and nothing of the refused take is left.
    TImplicitLock first(a);
    TImplicitLock second(b);
}

TEST(ImplicitOrderMutex, OrdersAreLearntTransitivelyOnlyThroughHeldMutexes)
{
    VImplicitOrderRecursiveMutex a, b, c;
    {
        TImplicitLock lockA(a);
        TImplicitLock lockB(b);
        TImplicitLock lockC(c); // records a and b before c
    }
    {
        TImplicitLock lockC(c);
        EXPECT_THROW(TImplicitLock lockA(a), VImplicitOrderRecursiveMutexException);
        EXPECT_THROW(TImplicitLock lockB(b), VImplicitOrderRecursiveMutexException);
    }
    VImplicitOrderRecursiveMutex d;
    TImplicitLock lockD(d); // unrelated mutexes take any order
    TImplicitLock lockA(a);
}

TEST(ImplicitOrderMutex, ReleaseByAThreadNotHoldingItThrows)
{
    VImplicitOrderRecursiveMutex mutex;
    EXPECT_THROW(ImplicitOrdering().Unlock(&mutex), VImplicitOrderRecursiveMutexException);
    TImplicitLock lock(mutex);
    std::thread([&] { EXPECT_THROW(ImplicitOrdering().Unlock(&mutex), VImplicitOrderRecursiveMutexException); })
        .join();
}

// A destroyed mutex's records go with it: a new mutex at the same address starts clean.
TEST(ImplicitOrderMutex, NewMutexAtAFreedAddressStartsClean)
{
    alignas(VImplicitOrderRecursiveMutex) unsigned char first[sizeof(VImplicitOrderRecursiveMutex)];
    alignas(VImplicitOrderRecursiveMutex) unsigned char second[sizeof(VImplicitOrderRecursiveMutex)];
    for (int round = 0; round < 2; ++round)
    {
        auto* pFirst = new (first) VImplicitOrderRecursiveMutex;
        auto* pSecond = new (second) VImplicitOrderRecursiveMutex;
        {
            // The first round learns first-then-second; the second takes them the other way round.
            TImplicitLock one(round == 0 ? *pFirst : *pSecond);
            EXPECT_NO_THROW(TImplicitLock two(round == 0 ? *pSecond : *pFirst)) << round;
        }
        pSecond->~VImplicitOrderRecursiveMutex();
        pFirst->~VImplicitOrderRecursiveMutex();
    }
}
} // namespace
