// Drift::VDriftKeyFrame: one snapshot of a drift filter's estimate (sample index, wall time there, sample
// period), from which wall time and sample index project linearly. A plain value: no synchronisation.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <limits>

namespace Drift
{
struct VDriftKeyFrame
{
    VDriftKeyFrame() = default;
    VDriftKeyFrame(TInt64 i_SampleIndex, double i_WallTimeInSeconds, double i_SamplePeriodInSeconds)
        : m_SampleIndex(i_SampleIndex), m_WallTimeInSeconds(i_WallTimeInSeconds),
          m_SamplePeriodInSeconds(i_SamplePeriodInSeconds)
    {
    }

    // (x - index) * period + wall time.
    double ProjectedWallTimeInSecondsAtSampleIndex(double i_SampleIndex) const
    {
        return (i_SampleIndex - static_cast<double>(m_SampleIndex)) * m_SamplePeriodInSeconds + m_WallTimeInSeconds;
    }
    // (t - wall time) / period + index.
    double ProjectedSampleIndexAtWallTimeInSeconds(double i_WallTimeInSeconds) const
    {
        return (i_WallTimeInSeconds - m_WallTimeInSeconds) / m_SamplePeriodInSeconds +
               static_cast<double>(m_SampleIndex);
    }

    TInt64 m_SampleIndex = std::numeric_limits<TInt64>::min();
    double m_WallTimeInSeconds = 0.0;
    double m_SamplePeriodInSeconds = 0.0;
};
} // namespace Drift
