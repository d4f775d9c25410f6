/*
 * Checks the atomic operations on integers and pointers, first for their results on one thread and
 * then for lost updates under contention, and checks the delay and thread id helpers against the
 * system clock and the kernel's ids. The tests share no state, so they can run in any order.
 */
#include "Utils/UtilsThreading/Interlocked.h"
#include "Utils/UtilsThreading/ThreadUtils.h"
#include "ThreadingTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <thread>
#include <vector>

namespace
{
using namespace UtilsThreading;

TEST(Interlocked, EachOperationGivesTheDocumentedResult)
{
    TInt32 value = 5;
    EXPECT_EQ(Interlocked::Increment(value), 6);
    EXPECT_EQ(Interlocked::Decrement(value), 5);
    EXPECT_EQ(Interlocked::Exchange(value, 9), 9) << "the value stored, not the previous one";
    EXPECT_EQ(value, 9);
    // The arguments are target, new value, expected value: 9 is not 8, so nothing is stored and
    // the result is zero. A non-zero result means the swap took place.
    EXPECT_EQ(Interlocked::CompareExchange(value, 1, 8), 0);
    EXPECT_EQ(value, 9);
    EXPECT_NE(Interlocked::CompareExchange(value, 1, 9), 0);
    EXPECT_EQ(value, 1);

    TInt32 highest = INT_MAX;
    EXPECT_EQ(Interlocked::Increment(highest), INT_MIN) << "wraps";
    TUInt32 zero = 0;
    EXPECT_EQ(Interlocked::Decrement(zero), UINT_MAX);
    EXPECT_EQ(Interlocked::Exchange(zero, 7u), 7u);
    EXPECT_NE(Interlocked::CompareExchange(zero, 3u, 7u), 0u);
    EXPECT_EQ(zero, 3u);

    int a = 0, b = 0;
    void* pTarget = &a;
    // The target holds &a while &b is expected, so the pointer must stay as it is.
    EXPECT_EQ(Interlocked::CompareExchangePointer(pTarget, &b, &b), 0);
    EXPECT_EQ(pTarget, &a);
    EXPECT_NE(Interlocked::CompareExchangePointer(pTarget, &b, &a), 0);
    EXPECT_EQ(pTarget, &b);
    EXPECT_EQ(Interlocked::ExchangePointer(pTarget, nullptr), nullptr);
    EXPECT_EQ(pTarget, nullptr);
}

// Increments, compare-and-swap additions and exchanges from several threads on one variable: no update is
// lost, and (under ThreadSanitizer) the exchange is no plain store racing with the atomic operations.
TEST(Interlocked, ConcurrentUpdatesLoseNothing)
{
    constexpr int s_Threads = 4, s_Rounds = 20000;
    TInt32 counter = 0;
    TInt32 flag = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < s_Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < s_Rounds; ++i)
            {
                Interlocked::Increment(counter);
                TInt32 seen;
                // Adds one by compare-and-swap: if another thread changes the counter between the
                // load and the swap, the swap returns zero and the loop reads again.
                do
                    seen = std::atomic_ref<TInt32>(counter).load();
                while (!Interlocked::CompareExchange(counter, seen + 1, seen));
                // The last value of the flag depends on how the threads interleave, so it is not
                // checked.
                Interlocked::Exchange(flag, t);
                Interlocked::Increment(flag);
            }
        });
    for (std::thread& rThread : threads)
        rThread.join();
    // Each round adds one twice, by increment and by swap: 2 * 4 * 20000 = 160000.
    EXPECT_EQ(counter, 2 * s_Threads * s_Rounds);
}

TEST(ThreadUtils, DelayAsXtimeCarriesWholeSeconds)
{
    for (unsigned milliseconds : {0u, 999u, 1000u, 2500u, 61999u})
    {
        // Clock readings on both sides of the call bracket the unknown moment at which it reads
        // the time.
        boost::xtime before, after;
        boost::xtime_get(&before, boost::TIME_UTC_);
        boost::xtime const delay = DelayAsXtime(milliseconds);
        boost::xtime_get(&after, boost::TIME_UTC_);
        EXPECT_GE(delay.nsec, 0) << milliseconds;
        EXPECT_LT(delay.nsec, 1000000000) << milliseconds;
        auto nanoseconds = [](boost::xtime const& i_rTime) {
            return static_cast<long long>(i_rTime.sec) * 1000000000 + i_rTime.nsec;
        };
        // Widened before multiplying, since 61999 * 1000000 does not fit in 32 bits.
        long long const offset = static_cast<long long>(milliseconds) * 1000000;
        EXPECT_GE(nanoseconds(delay), nanoseconds(before) + offset) << milliseconds;
        EXPECT_LE(nanoseconds(delay), nanoseconds(after) + offset) << milliseconds;
    }
}

TEST(ThreadUtils, ThreadIdIsTheKernelIdOfTheCallingThread)
{
    EXPECT_EQ(ThreadId(), static_cast<TInt64>(getpid())) << "the main thread's id is the process id";
    TInt64 other = 0;
    // The join comes before the read of the id, so the two threads do not race on it.
    std::thread([&] { other = ThreadId(); }).join();
    EXPECT_NE(other, ThreadId());
    EXPECT_GT(other, 0);
    EXPECT_EQ(MapOneToZero(1), 0u);
    EXPECT_EQ(MapOneToZero(0), 0u);
    EXPECT_EQ(MapOneToZero(4), 4u);
    Sleep(0);
}
} // namespace
