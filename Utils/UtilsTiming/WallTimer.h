// UtilsTiming::WallTimer: the monotonic host clock read in native ticks or converted to seconds,
// milliseconds, microseconds and nanoseconds, and the conversions it uses. Any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace UtilsTiming
{
namespace internal
{
// A time span as the POSIX clocks give it.
struct SLinuxTimeUnit
{
    TInt64 m_Nanoseconds;
    TInt64 m_Seconds;
};
} // namespace internal

// Host ticks to time units: the ticks times the timebase numerator (in 64-bit arithmetic), as double,
// divided by the denominator and the unit's scale.
double NativeToNanoseconds(TUInt64 i_Ticks);
double NativeToMicroseconds(TUInt64 i_Ticks);
double NativeToMilliseconds(TUInt64 i_Ticks);
double NativeToSeconds(TUInt64 i_Ticks);

// A POSIX time span to time units.
double NativeToNanoseconds(internal::SLinuxTimeUnit const& i_rTime);
double NativeToMicroseconds(internal::SLinuxTimeUnit const& i_rTime);
double NativeToMilliseconds(internal::SLinuxTimeUnit const& i_rTime);
double NativeToSeconds(internal::SLinuxTimeUnit const& i_rTime);

class WallTimer
{
public:
    // Host ticks now (monotonic, arbitrary origin).
    static TUInt64 Native();
    static double Seconds();
    static double Milliseconds();
    static double Microseconds();
    static double Nanoseconds();
    // Nanoseconds now as an integer count, at TicksPerSecond.
    static TUInt64 Ticks();
    static constexpr TUInt64 TicksPerSecond() { return 1000000000u; }
};
} // namespace UtilsTiming
