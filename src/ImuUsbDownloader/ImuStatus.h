// The status that devices, download items, writers and jobs share, and its
// text. Plain value and pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace IMU
{
    enum class ImuStatus : std::int32_t
    {
        Pending = 0,
        Idle = 1,
        Active = 2,
        Paused = 3,
        Stopped = 4,
        Success = 5,
        Failure = 6,
        Cancelled = 7,
        Connected = 8,
        Disconnected = 9,
        Preview = 10,
        Pausing = 11,
        Processing = 12,
    };

    // The status's name ("Pending" ... "Processing"); "UNKNOWN" for any value
    // outside 0 to 12.
    std::string ImuStatusToString(ImuStatus i_Status);
}
