/*
 * Reads the host clock and converts its ticks to time units. The timer's readings all start from
 * Native, and those in a time unit pass through the tick conversions, which share one scaling
 * helper and the timebase. The overloads for a seconds and nanoseconds pair do without the
 * timebase.
 */
#include "Utils/UtilsTiming/WallTimer.h"

#include "Utils/UtilsTiming/HostClock.h"

namespace UtilsTiming
{
namespace
{
// Read once at program start, as the timebase never changes.
internal::SHostTimebase const s_Timebase = internal::HostTimebase();

// i_Scale is the number of nanoseconds in the target unit: with timebase 1/1, 2500000 ticks at 1e6
// give 2.5 ms. The product is formed in integers, so it must fit 64 bits.
double ScaledNanoseconds(TUInt64 i_Ticks, double i_Scale)
{
    return static_cast<double>(static_cast<TUInt64>(s_Timebase.m_Numerator) * i_Ticks) /
           (static_cast<double>(s_Timebase.m_Denominator) * i_Scale);
}
} // namespace

double NativeToNanoseconds(TUInt64 i_Ticks)
{
    return ScaledNanoseconds(i_Ticks, 1.0);
}
double NativeToMicroseconds(TUInt64 i_Ticks)
{
    return ScaledNanoseconds(i_Ticks, 1e3);
}
double NativeToMilliseconds(TUInt64 i_Ticks)
{
    return ScaledNanoseconds(i_Ticks, 1e6);
}
double NativeToSeconds(TUInt64 i_Ticks)
{
    return ScaledNanoseconds(i_Ticks, 1e9);
}

// Both fields become double before they are scaled, so no integer product can overflow. 2 s and
// 500000000 ns give 2.5e9 here and 2500 in milliseconds.
double NativeToNanoseconds(internal::SLinuxTimeUnit const& i_rTime)
{
    return static_cast<double>(i_rTime.m_Seconds) * 1e9 + static_cast<double>(i_rTime.m_Nanoseconds);
}
double NativeToMicroseconds(internal::SLinuxTimeUnit const& i_rTime)
{
    return static_cast<double>(i_rTime.m_Seconds) * 1e6 + static_cast<double>(i_rTime.m_Nanoseconds) / 1e3;
}
double NativeToMilliseconds(internal::SLinuxTimeUnit const& i_rTime)
{
    return static_cast<double>(i_rTime.m_Seconds) * 1e3 + static_cast<double>(i_rTime.m_Nanoseconds) / 1e6;
}
double NativeToSeconds(internal::SLinuxTimeUnit const& i_rTime)
{
    return static_cast<double>(i_rTime.m_Seconds) + static_cast<double>(i_rTime.m_Nanoseconds) / 1e9;
}

TUInt64 WallTimer::Native()
{
    return internal::HostTicks();
}
double WallTimer::Seconds()
{
    return NativeToSeconds(Native());
}
double WallTimer::Milliseconds()
{
    return NativeToMilliseconds(Native());
}
double WallTimer::Microseconds()
{
    return NativeToMicroseconds(Native());
}
double WallTimer::Nanoseconds()
{
    return NativeToNanoseconds(Native());
}
// The count passes through a double, so beyond 2^53 ns (about 104 days) it is no longer exact to
// the nanosecond.
TUInt64 WallTimer::Ticks()
{
    return static_cast<TUInt64>(Nanoseconds());
}
} // namespace UtilsTiming
