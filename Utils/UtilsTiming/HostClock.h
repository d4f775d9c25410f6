// The host tick counter under the wall timer: CLOCK_MONOTONIC in nanoseconds, so one tick is one
// nanosecond (timebase 1/1). It never steps with the wall clock. Any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace UtilsTiming::internal
{
// The ratio that turns host ticks into nanoseconds: nanoseconds = ticks * numerator / denominator.
struct SHostTimebase
{
    TUInt32 m_Numerator;
    TUInt32 m_Denominator;
};

// Host ticks since an arbitrary fixed origin (the system's boot).
TUInt64 HostTicks();

// The timebase of HostTicks.
SHostTimebase HostTimebase();
} // namespace UtilsTiming::internal
