// UtilsTiming::EpochTimer: milliseconds since 1970 (UTC) read from the wall clock, split into local
// calendar parts and texts, and built back from them. Local time follows the process's time zone
// (TZ). Any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <string>

namespace UtilsTiming
{
class EpochTimer
{
public:
    // Now, from the real-time clock.
    static TUInt64 Milliseconds();

    // The local calendar parts of the instant: year (e.g. 2021), month 1-12, day 1-31, hour, minute,
    // second, millisecond, and the C library's daylight-saving flag (1 summer time, 0 not). An instant
    // the C library cannot represent gives false and every part 0.
    static bool ToParts(TUInt64 i_Milliseconds, TUInt32& o_rYear, TUInt32& o_rMonth, TUInt32& o_rDay,
                        TUInt32& o_rHour, TUInt32& o_rMinute, TUInt32& o_rSecond, TUInt32& o_rMillisecond,
                        TUInt32& o_rDaylight);

    // The instant of local calendar parts (mktime: out-of-range parts carry over). i_Daylight is 1 for
    // summer time, 0 for standard time, and any other value lets the C library decide. False, with
    // o_rMilliseconds unchanged, when the instant lies before 1970 or cannot be represented.
    static bool FromParts(TUInt64& o_rMilliseconds, TUInt32 i_Year, TUInt32 i_Month, TUInt32 i_Day, TUInt32 i_Hour,
                          TUInt32 i_Minute, TUInt32 i_Second, TUInt32 i_Millisecond, int i_Daylight);

    // "YYYY-MM-DD HH:MM:SS" of local time, without the date "HH:MM:SS"; then ".mmm" with milliseconds,
    // then " ST" or " DST" with the daylight suffix. Empty when the instant cannot be represented.
    static std::string ToString(TUInt64 i_Milliseconds, bool i_bWithMilliseconds = true, bool i_bWithDate = true,
                                bool i_bWithDaylightSuffix = false);

    // "YYYY-MM-DD HH.MM.SS", then ".mmm" with milliseconds.
    static std::string ToStringForFileName(TUInt64 i_Milliseconds, bool i_bWithMilliseconds = true);

    // Reads exactly the texts ToString writes: [date + " "] "HH:MM:SS" [".mmm"] [" ST" | " DST"]. A text
    // without a date means today's local date and is refused when i_bDateRequired. Every field must be
    // all digits and in range (month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-60, millisecond
    // 0-999), the date must exist, and the instant must not lie before 1970. Without a suffix the C
    // library decides whether summer time applies. False, with o_rMilliseconds unchanged, otherwise.
    static bool FromString(TUInt64& o_rMilliseconds, std::string const& i_rText, bool i_bDateRequired = true);
};
} // namespace UtilsTiming
