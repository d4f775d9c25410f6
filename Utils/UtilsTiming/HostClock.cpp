#include "Utils/UtilsTiming/HostClock.h"

#include <time.h>

namespace UtilsTiming::internal
{
TUInt64 HostTicks()
{
    timespec Now{};
    // CLOCK_MONOTONIC cannot fail on Linux with a valid pointer.
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<TUInt64>(Now.tv_sec) * 1000000000u + static_cast<TUInt64>(Now.tv_nsec);
}

SHostTimebase HostTimebase()
{
    return {1, 1};
}
} // namespace UtilsTiming::internal
