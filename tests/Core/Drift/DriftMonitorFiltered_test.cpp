#include "Core/Drift/DriftMonitorFiltered.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Drift::VDriftMonitorFiltered;
using Drift::VDriftState;
using Drift::VDriftStateContext;
using TFilter = VDriftMonitorFiltered::VFilterParameters;

constexpr double s_Period = 0.04; // 25 ticks per second, one tick per sample
constexpr double s_Late = 0.1;    // beyond the 0.05 s threshold below

VDriftStateContext ContextOf(VDriftMonitorFiltered const& i_rMonitor)
{
    VDriftState state;
    VDriftStateContext context;
    EXPECT_TRUE(i_rMonitor.DriftState(state, context));
    return context;
}

TInt64 KeyIndexOf(VDriftMonitorFiltered const& i_rMonitor)
{
    VDriftState state;
    EXPECT_TRUE(i_rMonitor.DriftState(state));
    return state.m_Key.m_SampleIndex;
}

// A monitor with a session started at index 0, wall time 0.
struct VStarted
{
    explicit VStarted(TFilter const& i_rFilter) : m_Monitor("filtered", {}, i_rFilter)
    {
        EXPECT_TRUE(m_Monitor.InitialiseSession(1, 25, 1, 0.0, 0, 0.0));
    }
    // Adds (index, nominal time + offset); returns whether the held observation was dropped.
    bool Add(TInt64 i_Index, double i_Offset = 0.0)
    {
        bool rejected = true;
        EXPECT_TRUE(m_Monitor.AddSample(1, i_Index, static_cast<double>(i_Index) * s_Period + i_Offset, rejected))
            << i_Index;
        return rejected;
    }
    VDriftMonitorFiltered m_Monitor;
};

TEST(DriftMonitorFiltered, ObservationsReachTheFilterOneCallLate)
{
    VStarted started(TFilter{4, 0.5, 0.05, 0.5});
    // The second observation of the session is only held.
    EXPECT_FALSE(started.Add(1));
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 0);
    EXPECT_EQ(ContextOf(started.m_Monitor).m_SampleCount, 1u);
    EXPECT_EQ(ContextOf(started.m_Monitor).m_LastSampleIndex, 1);
    // The third decides on the second, which reaches the filter.
    EXPECT_FALSE(started.Add(2));
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 1);
    EXPECT_EQ(ContextOf(started.m_Monitor).m_SampleCount, 2u);
    // The last one stays held.
    EXPECT_EQ(ContextOf(started.m_Monitor).m_LastSampleIndex, 2);

    // Refused, changing nothing: another session, an index not after the held one, a non-finite time.
    bool rejected = true;
    EXPECT_FALSE(started.m_Monitor.AddSample(2, 3, 0.12, rejected));
    EXPECT_FALSE(rejected);
    EXPECT_FALSE(started.m_Monitor.AddSample(0, 3, 0.12, rejected));
    EXPECT_FALSE(started.m_Monitor.AddSample(1, 2, 0.12, rejected));
    EXPECT_FALSE(started.m_Monitor.AddSample(1, 3, std::numeric_limits<double>::quiet_NaN(), rejected));
    EXPECT_EQ(ContextOf(started.m_Monitor).m_LastSampleIndex, 2);

    // The base's AddSample reaches the screening too.
    EXPECT_TRUE(started.m_Monitor.AddSample(1, 3, 0.12));
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 2);
    EXPECT_EQ(ContextOf(started.m_Monitor).m_LastSampleIndex, 3);
}

TEST(DriftMonitorFiltered, AnObservationTooSoonAfterTheHeldOneDropsTheHeldOne)
{
    VStarted started(TFilter{4, 0.5, 0.05, 0.5});
    EXPECT_FALSE(started.Add(1));
    // 0.01 s after the held one, under half the 0.04 s period: the held one goes, the new one is held.
    bool rejected = false;
    ASSERT_TRUE(started.m_Monitor.AddSample(1, 2, 0.05, rejected));
    EXPECT_TRUE(rejected);
    VDriftStateContext const context = ContextOf(started.m_Monitor);
    EXPECT_EQ(context.m_RejectedCount, 1u);
    EXPECT_EQ(context.m_LastSampleIndex, 2);
    EXPECT_DOUBLE_EQ(context.m_LastWallTimeInSeconds, 0.05);
    EXPECT_EQ(context.m_SampleCount, 1u);
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 0);
    // The next one far enough on passes the new held one.
    EXPECT_FALSE(started.Add(3));
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 2);
}

TEST(DriftMonitorFiltered, AWindowOfCleanResultsArmsTheLatenessTestAndLateOnesDisarmIt)
{
    // No minimum interval: only the lateness test drops observations.
    VStarted started(TFilter{4, 0.5, 0.05, 0.0});
    struct VStep
    {
        TInt64 m_Index;
        double m_Offset;
        bool m_bDropsHeld; // the call drops the observation held before it
    };
    std::vector<VStep> const steps = {
        {1, 0.0, false},    // held only
        {2, 0.0, false},    // decides 1: the first result
        {3, 0.0, false},    // 2
        {4, 0.0, false},    // 3
        {5, 0.0, false},    // 4: the ring is full, arming unchanged while it filled
        {6, 0.0, false},    // the fifth clean result arms the test
        // Late observations skip indices so that the next one still comes after them.
        {7, s_Late, false},  // decides 6
        {10, 0.0, true},     // decides 7, late while armed: dropped; one late result in the window
        {11, s_Late, false}, // decides 10
        {14, s_Late, true},  // decides 11, late: two of four reach half the window, disarmed, still dropped
        {15, s_Late, false}, // decides 14, late but the test is disarmed: it reaches the filter
    };
    TUInt64 drops = 0;
    for (VStep const& step : steps)
    {
        EXPECT_EQ(started.Add(step.m_Index, step.m_Offset), step.m_bDropsHeld) << step.m_Index;
        drops += step.m_bDropsHeld ? 1 : 0;
        EXPECT_EQ(ContextOf(started.m_Monitor).m_RejectedCount, drops) << step.m_Index;
    }
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 14);
}

TEST(DriftMonitorFiltered, LateObservationsPassWhileTheWindowFillsAndEachSessionStartsDisarmed)
{
    VStarted started(TFilter{4, 0.5, 0.05, 0.0});
    for (TInt64 index = 1; index <= 6; ++index)
        EXPECT_FALSE(started.Add(index)) << index;
    // Armed now: a late observation is dropped (the next one comes after it, so only lateness drops it).
    EXPECT_FALSE(started.Add(7, s_Late));
    EXPECT_TRUE(started.Add(10));

    // A new session: disarmed, its window empty, so late observations reach the filter until a clean
    // window has filled again.
    ASSERT_TRUE(started.m_Monitor.InitialiseSession(2, 25, 1, 0.0, 0, 0.0));
    EXPECT_EQ(ContextOf(started.m_Monitor).m_RejectedCount, 0u);
    bool rejected = true;
    for (TInt64 index = 1; index <= 6; ++index)
    {
        ASSERT_TRUE(started.m_Monitor.AddSample(2, index, static_cast<double>(index) * s_Period + s_Late, rejected));
        EXPECT_FALSE(rejected) << index;
    }
    EXPECT_EQ(ContextOf(started.m_Monitor).m_SampleCount, 6u);
}

TEST(DriftMonitorFiltered, AnEmptyWindowLeavesOnlyTheMinimumInterval)
{
    VStarted started(TFilter{0, 0.5, 0.05, 0.5});
    // From index 7 on every observation lies late: a window of 4 would have armed the test by then.
    for (TInt64 index = 1; index <= 13; ++index)
        EXPECT_FALSE(started.Add(index, index >= 7 ? s_Late : 0.0)) << index;
    EXPECT_EQ(ContextOf(started.m_Monitor).m_RejectedCount, 0u);
    EXPECT_EQ(KeyIndexOf(started.m_Monitor), 12);
    // Index 14 lies 0.01 s after 13: the minimum interval still drops.
    EXPECT_TRUE(started.Add(14, s_Late - 0.03));
    EXPECT_EQ(ContextOf(started.m_Monitor).m_RejectedCount, 1u);
}

// An index 2^32 samples or more past the filter's key frame would be refused when it is passed on: it is refused at
// once, changing nothing, whether the step is counted from the held observation or, after a drop left the key
// behind it, from the key; the filter goes on with the next observation. One sample less is taken.
TEST(DriftMonitorFiltered, AStepOf2To32SamplesIsRefusedAndTheFilterGoesOn)
{
    constexpr TInt64 s_TwoTo32 = TInt64{1} << 32;
    struct VCase
    {
        char const* m_pName;
        bool m_bDropFirst;  // the held observation is dropped first (too soon), so the key lags behind it
        TInt64 m_Index;     // past the held observation 3, key 1 (or 2 without the drop)
        bool m_bAccepted;
    };
    VCase const cases[] = {
        {"2^32 past the held one", false, 3 + s_TwoTo32, false},
        {"2^32 past the key, behind a dropped one", true, 1 + s_TwoTo32, false},
        {"2^32 - 1 past the key", true, s_TwoTo32, true},
    };
    for (VCase const& test : cases)
    {
        SCOPED_TRACE(test.m_pName);
        VStarted started(TFilter{4, 0.5, 0.05, 0.5});
        EXPECT_FALSE(started.Add(1));
        EXPECT_FALSE(started.Add(2));
        // Index 3 arrives 0.01 s after 2 when the drop is wanted: 2 goes, the key stays at 1.
        EXPECT_EQ(started.Add(3, test.m_bDropFirst ? -0.03 : 0.0), test.m_bDropFirst);
        TInt64 const key = KeyIndexOf(started.m_Monitor);
        EXPECT_EQ(key, test.m_bDropFirst ? 1 : 2);
        VDriftStateContext const before = ContextOf(started.m_Monitor);

        bool rejected = true;
        double const wall = static_cast<double>(test.m_Index) * s_Period;
        EXPECT_EQ(started.m_Monitor.AddSample(1, test.m_Index, wall, rejected), test.m_bAccepted);
        EXPECT_FALSE(rejected);
        VDriftStateContext const after = ContextOf(started.m_Monitor);
        if (!test.m_bAccepted)
        {
            EXPECT_EQ(after.m_LastSampleIndex, before.m_LastSampleIndex);
            EXPECT_EQ(after.m_LastWallTimeInSeconds, before.m_LastWallTimeInSeconds);
            EXPECT_EQ(after.m_SampleCount, before.m_SampleCount);
            EXPECT_EQ(KeyIndexOf(started.m_Monitor), key);
            // The filter goes on: the next observation passes the held one 3 on.
            EXPECT_FALSE(started.Add(4));
            EXPECT_EQ(KeyIndexOf(started.m_Monitor), 3);
        }
        else
        {
            EXPECT_EQ(after.m_LastSampleIndex, test.m_Index);
            // The next one passes it to the filter, which takes it.
            EXPECT_FALSE(started.Add(test.m_Index + 1));
            EXPECT_EQ(KeyIndexOf(started.m_Monitor), test.m_Index);
        }
    }
}
} // namespace
