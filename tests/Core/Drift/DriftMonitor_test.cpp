/*
 * Pins down a monitor that estimates how wall time runs against the sample index, using a filter
 * whose state is the wall time and the sample period. A test starts a session, feeds it pairs of
 * index and wall time, and reads back the current key, the stored key frames or a state projected
 * from the closest key. A session must be started before samples or queries are accepted. Each
 * test builds its own monitor, so no state passes from one to the next; the expected numbers are
 * worked out by hand from the nominal period.
 */
#include "Core/Drift/DriftMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using Drift::VDriftKeyFrame;
using Drift::VDriftMonitor;
using Drift::VDriftState;
using Drift::VDriftStateContext;
using TParameters = VDriftMonitor::VMonitorParameters;

constexpr double s_NaN = std::numeric_limits<double>::quiet_NaN();

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; if the query
// fails, the caller gets the state as the failed call left it.
VDriftState StateOf(VDriftMonitor const& i_rMonitor)
{
    VDriftState state;
    EXPECT_TRUE(i_rMonitor.DriftState(state));
    return state;
}

TEST(DriftValues, StateKeyFrameAndEstimateArithmetic)
{
    VDriftState state;
    EXPECT_EQ(state.m_SessionId, 0u);
    EXPECT_EQ(state.m_TicksPerSecond, 0u);
    EXPECT_EQ(state.m_StartWallTimeInSeconds, 0.0);
    // An unset key sits at the lowest 64-bit index and not at 0, which is an index a session can
    // really have.
    EXPECT_EQ(state.m_Key.m_SampleIndex, std::numeric_limits<TInt64>::min());

    // 160000 ticks per sample at 16000000 ticks per second give 0.01 s per sample, or 100 Hz.
    state.m_TicksPerSecond = 16000000;
    state.m_TicksPerSample = 160000;
    EXPECT_DOUBLE_EQ(state.NominalSampleRateInHz(), 100.0);
    EXPECT_DOUBLE_EQ(state.NominalSamplePeriodInSeconds(), 0.01);

    // Sample 150 lies 50 periods after the key, at 10 + 50 * 0.01 = 10.5 s. Going back, 9.0 s is 1
    // s or 100 samples before the key, which is sample 0.
    VDriftKeyFrame const key(100, 10.0, 0.01);
    EXPECT_DOUBLE_EQ(key.ProjectedWallTimeInSecondsAtSampleIndex(150), 10.5);
    EXPECT_NEAR(key.ProjectedSampleIndexAtWallTimeInSeconds(9.0), 0.0, 1e-9);

    // A key at the nominal period whose start was estimated from it: no drift anywhere.
    state.m_StartSampleIndex = 0.0;
    // Gives 10 - 100 * 0.01 = 9.0 s, the time the key's own line has at sample 0.
    state.m_StartWallTimeInSeconds = key.ProjectedWallTimeInSecondsAtSampleIndex(0.0);
    state.UpdateKey(key);
    for (double index : {0.0, 37.5, 100.0, 1e6})
    {
        VDriftState::VEstimate const estimate = state.EstimateAtSampleIndex(index);
        EXPECT_NEAR(estimate.DriftInSeconds(), 0.0, 1e-9) << index;
        EXPECT_NEAR(estimate.WallTimeInSeconds(), key.ProjectedWallTimeInSecondsAtSampleIndex(index), 1e-9);
    }
    // Two seconds into the session is wall time 11.0, which the key puts 100 samples after its own
    // index 100.
    EXPECT_NEAR(state.EstimateAtWallSecondsIntoSession(2.0).SampleIndex(), 200.0, 1e-9);

    // A key running 1% slow drifts by 1% of the elapsed time.
    state.UpdateKey(VDriftKeyFrame(0, state.m_StartWallTimeInSeconds, 0.0101));
    // 1000 samples take 10.1 s at the key's period but 10 s at the nominal one, so the drift is
    // 0.1 s.
    EXPECT_NEAR(state.EstimateAtSampleIndex(1000).DriftInSeconds(), 0.1, 1e-9);
}

TEST(DriftMonitor, StartSetsTheNominalStateAndTheModels)
{
    VDriftMonitor monitor("m", TParameters());
    // Read before any session: the models stay zero until InitialiseSession fills them, because
    // they depend on the tick rates it is given.
    EXPECT_EQ(monitor.StaticSessionInfo(), "NominalSampleRateInTicks = 0\nObservationModel = 0, 0\n"
                                           "SystemModel = 0, 0, 0, 0\nMeasurementNoise = 0\n"
                                           "ProcessNoise = 0, 0, 0, 0\nMinUncertaintyToUpdateStartTime = 0\n");
    ASSERT_TRUE(monitor.InitialiseSession(7, 25, 1, 0.0, 10, 3.0));
    VDriftState state;
    VDriftStateContext context;
    ASSERT_TRUE(monitor.DriftState(state, context));
    EXPECT_EQ(state.SessionId(), 7u);
    EXPECT_DOUBLE_EQ(state.NominalSamplePeriodInSeconds(), 0.04);
    EXPECT_EQ(state.m_Key.m_SampleIndex, 10);
    EXPECT_EQ(state.m_Key.m_WallTimeInSeconds, 3.0);
    EXPECT_EQ(state.m_Key.m_SamplePeriodInSeconds, 0.04);
    // The first observation has index 10 and the session starts at index 0, so the start is
    // projected back by ten periods of 0.04 s, to 2.6 s.
    EXPECT_DOUBLE_EQ(state.EstimatedSessionStartWallTimeInSeconds(), 3.0 - 0.4);
    EXPECT_EQ(state.m_SampleIndex, 10.0);
    EXPECT_EQ(context.m_FirstSampleIndex, 10);
    EXPECT_EQ(context.m_SampleCount, 1u);
    // G = [T^2 / 2, T] with T = 0.04; process noise G G' 1e-24.
    EXPECT_EQ(monitor.StaticSessionInfo(), "NominalSampleRateInTicks = 1\nObservationModel = 1, 0\n"
                                           "SystemModel = 1, 1, 0, 1\nMeasurementNoise = 0.0001\n"
                                           "ProcessNoise = 6.4e-31, 3.2e-29, 3.2e-29, 1.6e-27\n"
                                           "MinUncertaintyToUpdateStartTime = 1e+09\n");
}

TEST(DriftMonitor, OneObservationFollowsTheKalmanUpdate)
{
    // Independent model of one step: x- = [w0 + T, T], P- = F I F' (+ negligible Q) = [[2, 1], [1, 1]],
    // S = 2 + R, K = [2, 1] / S.
    for (TInt32 mode : {0, 1, 2})
    {
        TParameters parameters;
        parameters.PredictMode = mode;
        VDriftMonitor monitor("m", parameters);
        ASSERT_TRUE(monitor.InitialiseSession(1, 25, 1, 0.0, 0, 10.0));
        ASSERT_TRUE(monitor.AddSample(1, 1, 10.05));
        double const s = 2.0 + 1e-4;
        VDriftState const state = StateOf(monitor);
        EXPECT_EQ(state.m_Key.m_SampleIndex, 1) << mode;
        // The observation is 0.01 s later than the predicted 10.04. The gain 2 / 2.0001 moves the
        // wall time almost all the way, to just under 10.05, while 1 / 2.0001 moves the period by
        // half the error, to nearly 0.045.
        EXPECT_NEAR(state.m_Key.m_WallTimeInSeconds, 10.04 + 2.0 / s * 0.01, 1e-12) << mode;
        EXPECT_NEAR(state.m_Key.m_SamplePeriodInSeconds, 0.04 + 1.0 / s * 0.01, 1e-12) << mode;
    }
}

TEST(DriftMonitor, FastSlowAndFudgedPredictionsAgree)
{
    // Runs a whole session in one predict mode and returns its last key, so that modes can be
    // compared on the same input.
    auto run = [](TInt32 i_Mode, std::vector<TInt64> const& i_rIndices) {
        TParameters parameters;
        parameters.PredictMode = i_Mode;
        // Far above the default of 1e-24, so that the process noise has more weight in the
        // comparison.
        parameters.ProcessNoise = 1e-10;
        VDriftMonitor monitor("m", parameters);
        EXPECT_TRUE(monitor.InitialiseSession(1, 100, 1, 0.0, 0, 0.0));
        // The times run slightly slow, at 0.0100001 s per sample, with 0, 10 or 20 microseconds
        // added in turn, so the filter has a real error to correct.
        for (TInt64 index : i_rIndices)
            EXPECT_TRUE(monitor.AddSample(1, index, static_cast<double>(index) * 0.0100001 + 1e-5 * (index % 3)));
        return StateOf(monitor).m_Key;
    };
    // One sample at a time: the three are the same computation.
    std::vector<TInt64> const single{1, 2, 3, 4, 5};
    // Mode 0 is the reference. The other two are held to exact equality, which works only while a
    // single step goes through the same arithmetic in all three.
    VDriftKeyFrame const fast = run(0, single);
    for (TInt32 mode : {1, 2})
    {
        VDriftKeyFrame const other = run(mode, single);
        EXPECT_EQ(other.m_WallTimeInSeconds, fast.m_WallTimeInSeconds) << mode;
        EXPECT_EQ(other.m_SamplePeriodInSeconds, fast.m_SamplePeriodInSeconds) << mode;
    }
    // Steps of many samples: fast and slow agree to rounding.
    std::vector<TInt64> const spaced{7, 300, 1234, 5000};
    // The steps are 7, 293, 934 and 3766 samples long, so rounding differs between one long
    // prediction and many short ones and a tolerance is needed. Mode 2 is not compared here.
    VDriftKeyFrame const fastSpaced = run(0, spaced);
    VDriftKeyFrame const slowSpaced = run(1, spaced);
    EXPECT_NEAR(fastSpaced.m_WallTimeInSeconds, slowSpaced.m_WallTimeInSeconds, 1e-9);
    EXPECT_NEAR(fastSpaced.m_SamplePeriodInSeconds, slowSpaced.m_SamplePeriodInSeconds, 1e-12);
}

TEST(DriftMonitor, RefusalsChangeNothing)
{
    VDriftMonitor fresh("m", TParameters());
    // In turn: no ticks per sample, no tick rate, session id 0, and a start index and a wall time
    // that are not numbers.
    EXPECT_FALSE(fresh.InitialiseSession(1, 25, 0, 0.0, 0, 0.0));
    EXPECT_FALSE(fresh.InitialiseSession(1, 0, 1, 0.0, 0, 0.0));
    EXPECT_FALSE(fresh.InitialiseSession(0, 25, 1, 0.0, 0, 0.0));
    EXPECT_FALSE(fresh.InitialiseSession(1, 25, 1, s_NaN, 0, 0.0));
    EXPECT_FALSE(fresh.InitialiseSession(1, 25, 1, 0.0, 0, s_NaN));
    // Id 0 stands for having no session, which is why it is refused as an id above.
    EXPECT_EQ(fresh.SessionId(), 0u);
    VDriftState untouched;
    // A marker value: it must survive the failed queries, which shows that they leave the caller's
    // state alone.
    untouched.m_SampleIndex = 42.0;
    EXPECT_FALSE(fresh.DriftState(untouched));
    EXPECT_FALSE(fresh.DriftStateAtSampleIndex(0.0, untouched));
    EXPECT_EQ(untouched.m_SampleIndex, 42.0);

    VDriftMonitor monitor("m", TParameters());
    ASSERT_TRUE(monitor.InitialiseSession(3, 25, 1, 0.0, 100, 4.0));
    ASSERT_TRUE(monitor.AddSample(3, 101, 4.04));
    // Taken after one accepted sample; each refused call below is compared with it, so a partial
    // update would show.
    VDriftState const before = StateOf(monitor);
    struct VCase
    {
        char const* m_pName;
        TUInt32 m_SessionId;
        TInt64 m_Index;
        double m_Wall;
    };
    VCase const cases[] = {
        {"same index", 3, 101, 4.08},
        {"earlier index", 3, 50, 4.08},
        {"session 0", 0, 102, 4.08},
        {"other session", 4, 102, 4.08},
        {"NaN wall time", 3, 102, s_NaN},
        {"infinite wall time", 3, 102, std::numeric_limits<double>::infinity()},
        {"step of 2^32", 3, 101 + (TInt64{1} << 32), 4.08},
        {"step beyond 64 bits", 3, std::numeric_limits<TInt64>::max(), 4.08},
    };
    for (VCase const& test : cases)
    {
        EXPECT_FALSE(monitor.AddSample(test.m_SessionId, test.m_Index, test.m_Wall)) << test.m_pName;
        VDriftState const after = StateOf(monitor);
        EXPECT_EQ(after.m_Key.m_SampleIndex, before.m_Key.m_SampleIndex) << test.m_pName;
        EXPECT_EQ(after.m_Key.m_WallTimeInSeconds, before.m_Key.m_WallTimeInSeconds) << test.m_pName;
        EXPECT_EQ(after.m_SampleIndex, before.m_SampleIndex) << test.m_pName;
    }
    // One sample less than the refused step of 2^32 is accepted, which fixes the limit exactly.
    // The wall time lies 4294967295 nominal periods on, so nothing but the length of the step is
    // unusual.
    EXPECT_TRUE(monitor.AddSample(3, 101 + (TInt64{1} << 32) - 1, 4.04 + 0.04 * 4294967295.0));

    VDriftState query;
    // Starts with one entry so that the check for emptiness proves the refused range query clears
    // the list.
    std::vector<VDriftKeyFrame> frames{VDriftKeyFrame()};
    EXPECT_FALSE(monitor.DriftStateAtSampleIndex(s_NaN, query));
    // 1e19 is finite but above the largest signed 64-bit value, about 9.22e18, so it has no sample
    // index.
    EXPECT_FALSE(monitor.DriftStateAtSampleIndex(1e19, query));
    EXPECT_FALSE(monitor.DriftStateAtWallTimeInSeconds(s_NaN, query));
    EXPECT_FALSE(monitor.DriftStateForSampleIndexRange(0.0, s_NaN, query, query, frames));
    EXPECT_TRUE(frames.empty());
}

TEST(DriftMonitor, GapBeyondTheFactorReanchorsTheWallTime)
{
    // Ten samples of 0.04 s after the key at wall time 0: more than 100 times 0.4 s re-anchors, so the key
    // lands exactly on the observation; at 99 and 100 times the filter blends it with the prediction.
    struct VCase
    {
        double m_Factor;
        bool m_bReanchored;
    };
    for (VCase test : {VCase{99.0, false}, VCase{100.0, false}, VCase{101.0, true}, VCase{1000.0, true}})
    {
        VDriftMonitor monitor("m", TParameters());
        ASSERT_TRUE(monitor.InitialiseSession(1, 25, 1, 0.0, 0, 0.0));
        // Ten samples nominally last 0.4 s, so the cases give 39.6, 40, 40.4 and 400 s. The limit
        // itself, 40 s, still goes through the filter.
        double const wall = 0.04 * 10.0 * test.m_Factor;
        ASSERT_TRUE(monitor.AddSample(1, 10, wall));
        VDriftState const state = StateOf(monitor);
        if (test.m_bReanchored)
        {
            // Re-anchoring moves the wall time alone; the period stays nominal, as a long gap says
            // nothing about the sample rate.
            EXPECT_NEAR(state.m_Key.m_WallTimeInSeconds, wall, 1e-9) << test.m_Factor;
            EXPECT_NEAR(state.m_Key.m_SamplePeriodInSeconds, 0.04, 1e-12) << test.m_Factor;
        }
        else
        {
            // The filter takes the gap for a slow clock. At factor 99 the error is 39.2 s and the
            // gain on the period about 10 / 101, so the period jumps from 0.04 to about 3.9 s.
            EXPECT_GT(state.m_Key.m_SamplePeriodInSeconds, 0.05) << test.m_Factor;
        }
    }
}

TEST(DriftMonitor, FirstKeyFrameFollowsNinetySecondsOfRefinement)
{
    VDriftMonitor monitor("m", TParameters());
    // One tick per second and one tick per sample, so an index counts seconds directly.
    ASSERT_TRUE(monitor.InitialiseSession(1, 1, 1, 0.0, 0, 100.0));
    // The starting values differ from the results expected below, so the checks on first and drift
    // prove that KeyFrameInfo writes them even when it reports no frames.
    TInt64 first = -1;
    TInt64 last = -1;
    double drift = 1.0;
    for (TInt64 index = 1; index <= 90; ++index)
    {
        ASSERT_TRUE(monitor.AddSample(1, index, 100.0 + static_cast<double>(index)));
        ASSERT_EQ(monitor.KeyFrameInfo(first, last, drift), 0) << index;
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(drift, 0.0);
    // The limit is exclusive: sample 90 lies exactly 90 s after the start and stores nothing,
    // while sample 91 stores the first frame, which is then both first and last.
    ASSERT_TRUE(monitor.AddSample(1, 91, 191.0));
    EXPECT_EQ(monitor.KeyFrameInfo(first, last, drift), 1);
    EXPECT_EQ(first, 91);
    EXPECT_EQ(last, 91);
    // During the refinement the start was estimated back from a key on the true line.
    EXPECT_NEAR(StateOf(monitor).EstimatedSessionStartWallTimeInSeconds(), 100.0, 1e-6);
}

// Stored frames at 0, 1000 and 2000 and the current key at 2500, all on the period 1 exactly: every
// observation lies beyond the gap factor 0.5 and so re-anchors exactly on itself.
class KeyFrameQueries : public testing::Test
{
protected:
    KeyFrameQueries() : m_Monitor("q", Parameters())
    {
        // Starting at -1000 makes the observation at 0 the first one after the start, and that one
        // is stored as a frame.
        EXPECT_TRUE(m_Monitor.InitialiseSession(1, 1, 1, -1000.0, -1000, -1000.0));
        EXPECT_TRUE(m_Monitor.AddSample(1, 0, 0.0));
        // This time and the next each lie 0.5 s later than the key before them projects, 1000.5
        // against 1000 and 2001 against 2000.5, so both are stored.
        EXPECT_TRUE(m_Monitor.AddSample(1, 1000, 1000.5));
        EXPECT_TRUE(m_Monitor.AddSample(1, 2000, 2001.0));
        // Exactly on the line of the key before it, 2001 + 500, so it becomes the current key
        // without being stored.
        EXPECT_TRUE(m_Monitor.AddSample(1, 2500, 2501.0));
    }
    static TParameters Parameters()
    {
        TParameters parameters;
        // Without a refinement phase frames are stored from the first observation on, not after 90
        // s.
        parameters.StartTimeRefinementInSeconds = 0;
        // A step of 1000 samples may last 500 s before it counts as a gap, so steps at about the
        // nominal rate all re-anchor and the period stays exactly 1.
        parameters.GapFactor = 0.5;
        return parameters;
    }
    VDriftMonitor m_Monitor;
};

TEST_F(KeyFrameQueries, ClosestKeyByIndexAndByWallTime)
{
    TInt64 first = 0;
    TInt64 last = 0;
    double drift = 0.0;
    // Counts the stored frames only; the current key at 2500 is not among them.
    ASSERT_EQ(m_Monitor.KeyFrameInfo(first, last, drift), 3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 2000);
    EXPECT_NEAR(drift, 0.0, 1e-9);
    struct VCase
    {
        double m_Value;
        TInt64 m_KeyIndex;
    };
    // The index is rounded before distances are compared: 2249.4 becomes 2249, which is 249 from
    // 2000 and 251 from 2500. Outside the keys the nearest end is used, so -50 gives 0 and 9000
    // gives 2500.
    VCase const byIndex[] = {{2300, 2500}, {1400, 1000}, {1500, 2000} /* tie: later frame */,
                             {2250, 2500} /* tie: current key */, {2249.5, 2500} /* rounds to 2250 */,
                             {2249.4, 2000}, {-50, 0}, {9000, 2500}, {2100, 2000}};
    for (VCase test : byIndex)
    {
        VDriftState state;
        ASSERT_TRUE(m_Monitor.DriftStateAtSampleIndex(test.m_Value, state));
        EXPECT_EQ(state.m_Key.m_SampleIndex, test.m_KeyIndex) << test.m_Value;
        // Rounding serves only to choose the key; the state keeps the value that was asked for.
        EXPECT_EQ(state.m_SampleIndex, test.m_Value);
    }
    // Wall times of the keys: 0, 1000.5, 2001, current 2501.
    struct VWallCase
    {
        double m_Value;
        double m_KeyWall;
    };
    // 1500.75 and 2251.0 lie exactly midway between two keys and go to the later one. Wall times
    // are not rounded: 2250.9 is 249.9 from 2001 and 250.1 from 2501.
    VWallCase const byWall[] = {{1500.75, 2001}, {1500.5, 1000.5}, {2251.0, 2501}, {2250.9, 2001}};
    for (VWallCase test : byWall)
    {
        VDriftState state;
        ASSERT_TRUE(m_Monitor.DriftStateAtWallTimeInSeconds(test.m_Value, state));
        EXPECT_EQ(state.m_Key.m_WallTimeInSeconds, test.m_KeyWall) << test.m_Value;
        // Projecting the returned index through the chosen key must lead back to the requested
        // time, which ties the index to that key.
        EXPECT_NEAR(state.m_Key.ProjectedWallTimeInSecondsAtSampleIndex(state.m_SampleIndex), test.m_Value, 1e-9);
    }
    VDriftState state;
    ASSERT_TRUE(m_Monitor.DriftStateAtSecondsIntoSession(1001.0, state));
    EXPECT_EQ(state.m_Key.m_SampleIndex, 0); // start at -1000 s: 1 s of wall time
}

TEST_F(KeyFrameQueries, RangeLeavesOutTheFramesAtItsEnds)
{
    struct VCase
    {
        double m_First;
        double m_Last;
        std::vector<TInt64> m_Indices;
    };
    // A frame next to an end is left out as well: 1000 is two samples inside 998 and kept, but
    // only one inside 999 and dropped. The current key at 2500 is not listed even where the range
    // covers it.
    VCase const cases[] = {
        {0, 3000, {1000, 2000}}, {998, 2002, {1000, 2000}}, {999, 2001, {}},
        {-5000, 9000, {0, 1000, 2000}}, {1200, 1800, {}}, {500, 1600, {1000}},
    };
    for (VCase const& test : cases)
    {
        VDriftState firstState;
        VDriftState lastState;
        std::vector<VDriftKeyFrame> frames;
        ASSERT_TRUE(m_Monitor.DriftStateForSampleIndexRange(test.m_First, test.m_Last, firstState, lastState, frames));
        std::vector<TInt64> indices;
        for (VDriftKeyFrame const& frame : frames)
            indices.push_back(frame.m_SampleIndex);
        EXPECT_EQ(indices, test.m_Indices) << test.m_First << ".." << test.m_Last;
        EXPECT_EQ(firstState.m_SampleIndex, test.m_First);
        EXPECT_EQ(lastState.m_SampleIndex, test.m_Last);
    }
}

TEST(DriftMonitor, KeyFrameListKeepsTheNewest)
{
    TParameters parameters;
    parameters.StartTimeRefinementInSeconds = 0;
    parameters.GapFactor = 0.5;
    parameters.MaxKeyFrames = 2;
    VDriftMonitor monitor("m", parameters);
    ASSERT_TRUE(monitor.InitialiseSession(1, 1, 1, 0.0, 0, 0.0));
    // The first observation after the start is stored; three departures of 0.5 s follow.
    for (TInt64 step = 1; step <= 4; ++step)
        ASSERT_TRUE(monitor.AddSample(1, step * 1000, static_cast<double>(step) * 1000.5));
    // Four frames were stored but only two fit, so those at 1000 and 2000 have gone.
    TInt64 first = 0;
    TInt64 last = 0;
    double drift = 0.0;
    EXPECT_EQ(monitor.KeyFrameInfo(first, last, drift), 2);
    EXPECT_EQ(first, 3000);
    EXPECT_EQ(last, 4000);
}

TEST(DriftMonitor, AutoSessionStartsAndContinues)
{
    VDriftMonitor monitor("m", TParameters());
    // With no session yet, the first call starts one and raises the id from 0 to 1.
    EXPECT_TRUE(monitor.AutoSessionAddSample(25, 1, 0.0, 0, 1.0));
    EXPECT_EQ(monitor.SessionId(), 1u);
    EXPECT_TRUE(monitor.AutoSessionAddSample(25, 1, 0.0, 1, 1.04));
    EXPECT_EQ(monitor.SessionId(), 1u);
    EXPECT_TRUE(monitor.AutoSessionAddSample(25, 1, 0.0, 1, 1.08)); // index not after the last: new session
    EXPECT_EQ(monitor.SessionId(), 2u);
    EXPECT_TRUE(monitor.AutoSessionAddSample(50, 1, 0.0, 5, 2.0)); // other rate: new session
    EXPECT_EQ(monitor.SessionId(), 3u);
    EXPECT_FALSE(monitor.AutoSessionAddSample(50, 0, 0.0, 6, 2.0)); // refused start keeps the raised id
    EXPECT_EQ(monitor.SessionId(), 4u);
    // Unlike the refused start above, a wall time that is not a number leaves the id where it was.
    EXPECT_FALSE(monitor.AutoSessionAddSample(50, 1, 0.0, 6, s_NaN));
    EXPECT_EQ(monitor.SessionId(), 4u);
    monitor.Reset();
    EXPECT_EQ(monitor.SessionId(), 0u);
    // Here the caller chooses the id: the first call starts session 9 and the second, with the
    // same id, adds to it, hence the count of 2 below.
    EXPECT_TRUE(monitor.InitialiseSessionOrAddSample(9, 25, 1, 0.0, 0, 0.0));
    EXPECT_TRUE(monitor.InitialiseSessionOrAddSample(9, 25, 1, 0.0, 1, 0.04));
    VDriftStateContext context;
    VDriftState state;
    ASSERT_TRUE(monitor.DriftState(state, context));
    EXPECT_EQ(context.m_SampleCount, 2u);
}

TEST(DriftMonitor, FedAndQueriedFromSeveralThreads)
{
    TParameters parameters;
    // One second of refinement is only 100 samples here and the threshold is tiny, so that frames
    // can be stored while the readers query them.
    parameters.StartTimeRefinementInSeconds = 1;
    parameters.KeyFrameThresholdInSeconds = 1e-9;
    VDriftMonitor monitor("shared", parameters);
    ASSERT_TRUE(monitor.InitialiseSession(1, 100, 1, 0.0, 0, 0.0));
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer)
        threads.emplace_back([&monitor, writer] {
            // One writer sends the odd indices and the other the even ones. A sample that arrives
            // after a higher index is refused, which is expected, so the result is ignored.
            for (TInt64 index = 1 + writer; index < 4000; index += 2)
                monitor.AddSample(1, index, static_cast<double>(index) * 0.01 + 1e-4 * (index % 7));
        });
    for (int reader = 0; reader < 2; ++reader)
        threads.emplace_back([&monitor] {
            // The answers depend on timing and are not checked; these calls only have to overlap
            // with the writers.
            for (int i = 0; i < 2000; ++i)
            {
                VDriftState state;
                std::vector<VDriftKeyFrame> frames;
                monitor.DriftStateAtSampleIndex(i, state);
                monitor.DriftStateForSampleIndexRange(0, i, state, state, frames);
                TInt64 first = 0;
                TInt64 last = 0;
                double drift = 0.0;
                monitor.KeyFrameInfo(first, last, drift);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    VDriftState state;
    VDriftStateContext context;
    ASSERT_TRUE(monitor.DriftState(state, context));
    // How many samples were accepted depends on how the writers interleaved, so only bounds are
    // checked: more than the starting observation, and no index above the highest one sent.
    EXPECT_GT(context.m_SampleCount, 1u);
    EXPECT_LE(context.m_LastSampleIndex, 3999);
}
} // namespace
