/*
 * Keeps rolling statistics over a fixed number of recent time values. Each value goes into Boost
 * accumulators, which derive mean and variance from running sums, and into a circular buffer of
 * the same size, which Min and Max scan. Both drop their oldest value once full, so the results
 * describe one window.
 */
#include "Utils/UtilsTiming/VRollingTimeStatistics.h"

#include "Utils/UtilsTiming/WallTimer.h"

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/rolling_mean.hpp>
#include <boost/accumulators/statistics/rolling_variance.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace UtilsTiming
{
namespace acc = boost::accumulators;

class VRollingTimeStatistics::VImpl
{
public:
    explicit VImpl(std::size_t i_WindowSize)
        : m_Accumulators(acc::tag::rolling_window::window_size = i_WindowSize), m_Values(i_WindowSize)
    {
    }

    void Add(double i_Value)
    {
        m_Accumulators(i_Value);
        m_Values.push_back(i_Value);
    }

    acc::accumulator_set<double, acc::stats<acc::tag::lazy_rolling_mean, acc::tag::lazy_rolling_variance>>
        m_Accumulators;
    boost::circular_buffer<double> m_Values;
    TUInt64 m_Count = 0;
    double m_LastTickInMilliseconds = 0.0;
};

// m_WindowSize is declared before m_pImpl, so it is already clamped when it sizes the VImpl; 0
// becomes 1.
VRollingTimeStatistics::VRollingTimeStatistics(std::size_t i_WindowSize)
    : m_WindowSize(std::max<std::size_t>(i_WindowSize, 1)), m_pImpl(std::make_shared<VImpl>(m_WindowSize))
{
}

void VRollingTimeStatistics::Reset()
{
    // A new VImpl replaces the shared one, so copies made earlier keep the old records and stop
    // sharing with this object.
    m_pImpl = std::make_shared<VImpl>(m_WindowSize);
}

void VRollingTimeStatistics::RecordIntervalTick()
{
    double const Now = WallTimer::Milliseconds();
    if (m_pImpl->m_Count++ > 0)
        m_pImpl->Add(Now - m_pImpl->m_LastTickInMilliseconds);
    m_pImpl->m_LastTickInMilliseconds = Now;
}

void VRollingTimeStatistics::RecordTimePeriod(double i_Value)
{
    // A NaN or infinity would leave the running sum NaN even after it had left the window.
    if (!std::isfinite(i_Value))
        return;
    ++m_pImpl->m_Count;
    m_pImpl->Add(i_Value);
}

TUInt64 VRollingTimeStatistics::Count() const
{
    return m_pImpl->m_Count;
}

double VRollingTimeStatistics::Mean() const
{
    return acc::lazy_rolling_mean(m_pImpl->m_Accumulators);
}

double VRollingTimeStatistics::Variance() const
{
    // Mean of squares minus squared mean, times n / (n - 1): the values 1 and 3 give (5 - 4) * 2 =
    // 2.
    return acc::lazy_rolling_variance(m_pImpl->m_Accumulators);
}

double VRollingTimeStatistics::StandardDeviation() const
{
    // The lazy variance comes from two sums and may dip just below 0 for equal values.
    return std::sqrt(std::max(Variance(), 0.0));
}

double VRollingTimeStatistics::Min() const
{
    double Result = std::numeric_limits<double>::max();
    for (double Value : m_pImpl->m_Values)
        Result = std::min(Result, Value);
    return Result;
}

double VRollingTimeStatistics::Max() const
{
    double Result = 0.0;
    for (double Value : m_pImpl->m_Values)
        Result = std::max(Result, Value);
    return Result;
}
} // namespace UtilsTiming
