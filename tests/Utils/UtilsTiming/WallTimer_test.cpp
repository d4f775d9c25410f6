/*
 * Checks the conversion of clock ticks into larger units, the agreement of the clock's readings
 * with each other, and a stopwatch built for repeated runs. Timing checks rely on lower bounds,
 * since a sleep may last longer than asked but not shorter; upper bounds are left generous.
 */
#include "Utils/UtilsTiming/VTimer.h"
#include "Utils/UtilsTiming/WallTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace WallTimerTest
{
using namespace UtilsTiming;

TEST(WallTimer, UnitConversions)
{
    TUInt64 const Ticks = 1234567890123ull; // nanoseconds: timebase 1/1
    EXPECT_DOUBLE_EQ(NativeToNanoseconds(Ticks), 1234567890123.0);
    EXPECT_DOUBLE_EQ(NativeToMicroseconds(Ticks), 1234567890.123);
    EXPECT_DOUBLE_EQ(NativeToMilliseconds(Ticks), 1234567.890123);
    EXPECT_DOUBLE_EQ(NativeToSeconds(Ticks), 1234.567890123);

    // Nanoseconds come first and seconds second, so this is 3 s + 0.25 s.
    internal::SLinuxTimeUnit const Span{250000000, 3}; // 3.25 s
    EXPECT_DOUBLE_EQ(NativeToNanoseconds(Span), 3250000000.0);
    EXPECT_DOUBLE_EQ(NativeToMicroseconds(Span), 3250000.0);
    EXPECT_DOUBLE_EQ(NativeToMilliseconds(Span), 3250.0);
    EXPECT_DOUBLE_EQ(NativeToSeconds(Span), 3.25);

    EXPECT_EQ(WallTimer::TicksPerSecond(), 1000000000u);
}

TEST(WallTimer, IsMonotonicAndAgreesAcrossUnits)
{
    // The readings are taken in this order so that the outer two enclose the others, whatever
    // their unit.
    TUInt64 const Before = WallTimer::Native();
    double const Seconds = WallTimer::Seconds();
    TUInt64 const Ticks = WallTimer::Ticks();
    TUInt64 const After = WallTimer::Native();
    EXPECT_LE(Before, After);
    EXPECT_GE(Seconds, NativeToSeconds(Before));
    EXPECT_LE(Seconds, NativeToSeconds(After));
    EXPECT_GE(Ticks, Before);
    EXPECT_LE(Ticks, After);
}

TEST(VTimer, AddsUpTheTimeItRan)
{
    // Passing true starts the timer at once.
    VTimer Timer(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Timer.Stop();
    double const FirstRun = Timer.MSec();
    EXPECT_GE(FirstRun, 5.0);
    // Stopped: the reading holds still.
    EXPECT_EQ(Timer.Native(), Timer.Native());

    Timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    double const Total = Timer.MSec();
    // Starting again after a stop adds to the earlier run: at least 5 ms + 3 ms.
    EXPECT_GE(Total, 8.0);
    EXPECT_LT(Total, 8.0 + 500.0); // a loaded machine may oversleep, but not by half a second
    // The timer is still running, so the two calls read different instants and can only agree
    // roughly.
    EXPECT_NEAR(Timer.Seconds(), Timer.MSec() / 1e3, 0.1);

    Timer.Restart();
    EXPECT_LT(Timer.MSec(), FirstRun + 500.0);
    Timer.Reset();
    // The timer was running before the reset, so an exact 0 shows that it was stopped too, not
    // just cleared.
    EXPECT_EQ(Timer.Native(), 0u);
    EXPECT_EQ(Timer.NSec(), 0.0);
}

TEST(VTimer, StartWhileRunningKeepsTheStart)
{
    VTimer Timer(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Timer.Start();
    // Had the second start begun afresh, the 2 ms already slept would be lost.
    EXPECT_GE(Timer.MSec(), 2.0);
}

TEST(VTimer, StreamsItsMilliseconds)
{
    // A timer made without an argument does not run, which makes the printed 0 exact.
    VTimer const Timer;
    std::ostringstream Text;
    Text << Timer;
    EXPECT_EQ(Text.str(), "Timer : 0ms");
}
} // namespace WallTimerTest
