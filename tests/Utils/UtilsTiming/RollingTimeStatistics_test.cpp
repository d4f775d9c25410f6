/*
 * Compares rolling statistics over a fixed number of latest values with figures recomputed from
 * scratch after every value. Further tests pin down what an empty window reports, that non-finite
 * values leave no trace, and how ticks turn into intervals. Count differs from the other figures:
 * it covers everything recorded since the start or the last reset, not just the window.
 */
#include "Utils/UtilsTiming/VRollingTimeStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace RollingTimeStatisticsTest
{
using UtilsTiming::VRollingTimeStatistics;

// The statistics of the window, computed directly from its values.
struct VReference
{
    // The window must not be empty: the mean divides by its size, and the smallest and largest
    // elements are dereferenced.
    explicit VReference(std::deque<double> const& i_rWindow)
    {
        double Sum = 0.0;
        for (double Value : i_rWindow)
            Sum += Value;
        double const N = static_cast<double>(i_rWindow.size());
        m_Mean = Sum / N;
        double Squares = 0.0;
        for (double Value : i_rWindow)
            Squares += (Value - m_Mean) * (Value - m_Mean);
        // The sample variance divides by N - 1, so a single value needs its own case and gives 0.
        m_Variance = i_rWindow.size() < 2 ? 0.0 : Squares / (N - 1.0);
        m_Min = *std::min_element(i_rWindow.begin(), i_rWindow.end());
        // The maximum never falls below 0, even if every value is negative; the minimum has no
        // such limit.
        m_Max = std::max(0.0, *std::max_element(i_rWindow.begin(), i_rWindow.end()));
    }
    double m_Mean;
    double m_Variance;
    double m_Min;
    double m_Max;
};

TEST(RollingTimeStatistics, FollowsTheLastWindowOfValues)
{
    std::size_t const WindowSize = 4;
    VRollingTimeStatistics Statistics(WindowSize);
    // Extremes enter the window and leave it again: 10.0 drops out at the seventh value, making
    // 7.0 the maximum, and 100.0 at the twelfth. The window then holds only 0.5, so the variance
    // must return to 0.
    std::vector<double> const Values = {3.0, -1.5, 10.0, 2.25, 7.0, -4.0, -8.0, 100.0, 0.5, 0.5, 0.5, 0.5};
    std::deque<double> Window;
    TUInt64 Count = 0;
    for (double Value : Values)
    {
        Statistics.RecordTimePeriod(Value);
        Window.push_back(Value);
        if (Window.size() > WindowSize)
            Window.pop_front();
        ++Count;

        VReference const Expected(Window);
        SCOPED_TRACE(Count);
        EXPECT_EQ(Statistics.Count(), Count);
        EXPECT_NEAR(Statistics.Mean(), Expected.m_Mean, 1e-9);
        EXPECT_NEAR(Statistics.Variance(), Expected.m_Variance, 1e-9);
        // The tolerance is wider because a root magnifies tiny errors near 0: 1e-14 in the
        // variance becomes 1e-7 here.
        EXPECT_NEAR(Statistics.StandardDeviation(), std::sqrt(Expected.m_Variance), 1e-6);
        EXPECT_EQ(Statistics.Min(), Expected.m_Min);
        EXPECT_EQ(Statistics.Max(), Expected.m_Max);
    }
}

TEST(RollingTimeStatistics, IgnoresValuesThatAreNotFinite)
{
    VRollingTimeStatistics Statistics(3);
    Statistics.RecordTimePeriod(2.0);
    Statistics.RecordTimePeriod(std::numeric_limits<double>::infinity());
    Statistics.RecordTimePeriod(-std::numeric_limits<double>::infinity());
    Statistics.RecordTimePeriod(std::nan(""));
    Statistics.RecordTimePeriod(4.0);
    // The window holds three values, so had the skipped ones taken places, 2.0 would have been
    // pushed out. The variance of 2 and 4 is (1 + 1) / 1 = 2.
    EXPECT_EQ(Statistics.Count(), 2u);
    EXPECT_DOUBLE_EQ(Statistics.Mean(), 3.0);
    EXPECT_DOUBLE_EQ(Statistics.Variance(), 2.0);
    EXPECT_EQ(Statistics.Min(), 2.0);
    EXPECT_EQ(Statistics.Max(), 4.0);
}

TEST(RollingTimeStatistics, EmptyAndNegativeWindows)
{
    VRollingTimeStatistics Statistics(2);
    EXPECT_EQ(Statistics.Count(), 0u);
    // With nothing recorded the minimum is the largest double, so any first value replaces it.
    EXPECT_EQ(Statistics.Min(), std::numeric_limits<double>::max());
    EXPECT_EQ(Statistics.Max(), 0.0);
    EXPECT_EQ(Statistics.Variance(), 0.0);

    Statistics.RecordTimePeriod(-3.0);
    EXPECT_EQ(Statistics.Min(), -3.0);
    EXPECT_EQ(Statistics.Max(), 0.0);
    EXPECT_EQ(Statistics.StandardDeviation(), 0.0);

    Statistics.Reset();
    EXPECT_EQ(Statistics.Count(), 0u);
    EXPECT_EQ(Statistics.Min(), std::numeric_limits<double>::max());
}

TEST(RollingTimeStatistics, ThreeTicksRecordTwoIntervals)
{
    VRollingTimeStatistics Statistics(10);
    Statistics.RecordIntervalTick();
    EXPECT_EQ(Statistics.Min(), std::numeric_limits<double>::max()); // no interval yet
    Statistics.RecordIntervalTick();
    Statistics.RecordIntervalTick();
    // The first tick is counted although it only sets the starting point, so three ticks count 3
    // but give two intervals.
    EXPECT_EQ(Statistics.Count(), 3u);
    // Two intervals of the monotonic clock: neither negative, both in the window.
    EXPECT_GE(Statistics.Min(), 0.0);
    EXPECT_LE(Statistics.Min(), Statistics.Max());
    EXPECT_GE(Statistics.Mean(), 0.0);

    // A copy shares the statistics.
    VRollingTimeStatistics Copy = Statistics;
    Copy.RecordTimePeriod(1.0);
    EXPECT_EQ(Statistics.Count(), 4u);
}
} // namespace RollingTimeStatisticsTest
