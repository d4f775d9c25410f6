// UtilsTiming::VRollingTimeStatistics: count, mean, variance, minimum and maximum of the last
// window-size time values, recorded as periods or as intervals between ticks of the wall timer.
// Not synchronised: one thread at a time. Copies share their statistics.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>
#include <memory>

namespace UtilsTiming
{
class VRollingTimeStatistics
{
public:
    // i_WindowSize (at least 1) values take part in the statistics.
    explicit VRollingTimeStatistics(std::size_t i_WindowSize);

    // Forgets every record.
    void Reset();

    // Counts a tick; from the second tick on, the milliseconds since the previous one are a value.
    void RecordIntervalTick();
    // Counts the value and adds it; a value that is not finite is ignored and not counted.
    void RecordTimePeriod(double i_Value);

    // Records made: every tick, every finite period.
    TUInt64 Count() const;
    // Of the values in the window: mean (NaN when there is none), sample variance (n - 1 in the
    // denominator, 0 with fewer than two values) and its square root.
    double Mean() const;
    double Variance() const;
    double StandardDeviation() const;
    // The smallest value in the window; the largest finite double when there is none.
    double Min() const;
    // The largest value in the window, but at least 0.
    double Max() const;

private:
    class VImpl;

    std::size_t m_WindowSize;
    std::shared_ptr<VImpl> m_pImpl;
};
} // namespace UtilsTiming
