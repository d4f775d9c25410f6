// ISO 8601 date-times of the desktop protocol as microseconds since
// 1970-01-01 00:00:00 UTC. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace IMU
{
    // The reason a text is refused.
    inline constexpr char const* s_InvalidIso8601Text = "Not a valid ISO8601 time string.";

    // Converts "YYYY-MM-DD(T| )hh:mm:ss[.fff|.ffffff](Z|+hh[[:]mm]|-hh[[:]mm])"
    // to microseconds since the epoch. The fields are read as UTC whatever
    // the machine's time zone, then the zone offset is applied. False, with
    // o_rMicroseconds unchanged, for a text of another form.
    bool iso8601ToUnixTimeMicrosec(std::string const& i_rText, std::int64_t& o_rMicroseconds);
}
