/*
 * Converts between milliseconds since 1970 and local calendar time, holding no state of its own.
 * Outward, ToParts and both text functions get their fields from LocalTime and take the
 * milliseconds from the remainder by 1000, since std::tm has no place for them. Inward, FromString
 * checks a text strictly field by field, fills in today's date when there is none, and hands the
 * parts to FromParts, whose mktime call applies the time zone. The resulting instant is written
 * only there, once nothing can fail any more.
 */
#include "Utils/UtilsTiming/EpochTimer.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>

#include <time.h>

namespace UtilsTiming
{
namespace
{
// The local time of an instant; empty when the C library cannot represent it.
std::optional<std::tm> LocalTime(TUInt64 i_Milliseconds)
{
    TUInt64 const Seconds = i_Milliseconds / 1000;
    // Checked before the cast, which could otherwise turn a huge count into a wrong or negative
    // time.
    if (Seconds > static_cast<TUInt64>(std::numeric_limits<time_t>::max()))
        return std::nullopt;
    time_t const Time = static_cast<time_t>(Seconds);
    std::tm Parts{};
    // localtime_r fills the caller's own std::tm, so threads do not share a result buffer.
    if (localtime_r(&Time, &Parts) == nullptr)
        return std::nullopt;
    return Parts;
}

std::string Format(TUInt64 i_Milliseconds, char const* i_pFormat, bool i_bWithMilliseconds, bool i_bWithSuffix)
{
    std::optional<std::tm> const Parts = LocalTime(i_Milliseconds);
    if (!Parts)
        return {};
    char Buffer[100];
    std::size_t const Length = std::strftime(Buffer, sizeof(Buffer), i_pFormat, &*Parts);
    std::string Text(Buffer, Length);
    if (i_bWithMilliseconds)
    {
        char Millis[8];
        // Padded to three digits, so 7 ms reads ".007": FromString takes exactly three digits
        // after the point.
        std::snprintf(Millis, sizeof(Millis), ".%03u", static_cast<unsigned>(i_Milliseconds % 1000));
        Text += Millis;
    }
    // When clocks go back, one local hour occurs twice, and only the suffix tells the two apart. A
    // negative tm_isdst, meaning unknown, adds none.
    if (i_bWithSuffix && Parts->tm_isdst == 0)
        Text += " ST";
    else if (i_bWithSuffix && Parts->tm_isdst == 1)
        Text += " DST";
    return Text;
}

// Reads the decimal digits of the whole field into o_rValue when it lies in [i_Min, i_Max].
bool ReadField(std::string_view i_Field, TUInt32 i_Min, TUInt32 i_Max, TUInt32& o_rValue)
{
    if (i_Field.empty())
        return false;
    TUInt32 Value = 0;
    for (char Digit : i_Field)
    {
        if (Digit < '0' || Digit > '9')
            return false;
        // No overflow check is needed, since the callers pass at most four digits: "2021" builds
        // 2, 20, 202, 2021.
        Value = Value * 10 + static_cast<TUInt32>(Digit - '0');
    }
    if (Value < i_Min || Value > i_Max)
        return false;
    o_rValue = Value;
    return true;
}

bool IsLeapYear(TUInt32 i_Year)
{
    // By this rule 2024 and 2000 are leap years, while 1900 is not.
    return (i_Year % 4 == 0 && i_Year % 100 != 0) || i_Year % 400 == 0;
}

TUInt32 DaysInMonth(TUInt32 i_Year, TUInt32 i_Month)
{
    static constexpr TUInt32 s_Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return i_Month == 2 && IsLeapYear(i_Year) ? 29 : s_Days[i_Month - 1];
}

// "YYYY-MM-DD".
bool ReadDate(std::string_view i_Text, TUInt32& o_rYear, TUInt32& o_rMonth, TUInt32& o_rDay)
{
    if (i_Text.size() != 10 || i_Text[4] != '-' || i_Text[7] != '-')
        return false;
    // The order matters: DaysInMonth indexes its table with the month minus 1, so the month must
    // have passed its 1 to 12 check first. For "2021-02-29" the day limit is 28 and the read
    // fails.
    return ReadField(i_Text.substr(0, 4), 0, 9999, o_rYear) && ReadField(i_Text.substr(5, 2), 1, 12, o_rMonth) &&
           ReadField(i_Text.substr(8, 2), 1, DaysInMonth(o_rYear, o_rMonth), o_rDay);
}

// "HH:MM:SS".
bool ReadTime(std::string_view i_Text, TUInt32& o_rHour, TUInt32& o_rMinute, TUInt32& o_rSecond)
{
    if (i_Text.size() != 8 || i_Text[2] != ':' || i_Text[5] != ':')
        return false;
    // Second 60, a leap second, is let through; mktime then carries it into the next minute.
    return ReadField(i_Text.substr(0, 2), 0, 23, o_rHour) && ReadField(i_Text.substr(3, 2), 0, 59, o_rMinute) &&
           ReadField(i_Text.substr(6, 2), 0, 60, o_rSecond);
}

// The length of "YYYY-MM-DD "; date-less texts are at most 16 characters, dated ones at least 19.
constexpr std::size_t s_DatePrefixLength = 11;
constexpr std::size_t s_ShortestDatedText = 19;
} // namespace

TUInt64 EpochTimer::Milliseconds()
{
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    // The nanoseconds are cut, not rounded: 1999999 ns counts as 1 ms.
    return static_cast<TUInt64>(Now.tv_sec) * 1000 + static_cast<TUInt64>(Now.tv_nsec) / 1000000;
}

bool EpochTimer::ToParts(TUInt64 i_Milliseconds, TUInt32& o_rYear, TUInt32& o_rMonth, TUInt32& o_rDay,
                         TUInt32& o_rHour, TUInt32& o_rMinute, TUInt32& o_rSecond, TUInt32& o_rMillisecond,
                         TUInt32& o_rDaylight)
{
    std::optional<std::tm> const Parts = LocalTime(i_Milliseconds);
    if (!Parts)
    {
        o_rYear = o_rMonth = o_rDay = o_rHour = o_rMinute = o_rSecond = o_rMillisecond = o_rDaylight = 0;
        return false;
    }
    o_rYear = static_cast<TUInt32>(Parts->tm_year + 1900);
    o_rMonth = static_cast<TUInt32>(Parts->tm_mon + 1);
    o_rDay = static_cast<TUInt32>(Parts->tm_mday);
    o_rHour = static_cast<TUInt32>(Parts->tm_hour);
    o_rMinute = static_cast<TUInt32>(Parts->tm_min);
    o_rSecond = static_cast<TUInt32>(Parts->tm_sec);
    o_rMillisecond = static_cast<TUInt32>(i_Milliseconds % 1000);
    o_rDaylight = static_cast<TUInt32>(Parts->tm_isdst);
    return true;
}

bool EpochTimer::FromParts(TUInt64& o_rMilliseconds, TUInt32 i_Year, TUInt32 i_Month, TUInt32 i_Day, TUInt32 i_Hour,
                           TUInt32 i_Minute, TUInt32 i_Second, TUInt32 i_Millisecond, int i_Daylight)
{
    constexpr TUInt32 s_IntMax = static_cast<TUInt32>(std::numeric_limits<int>::max());
    // Beyond the range of int, the casts below would not keep the value.
    if (i_Year > s_IntMax || i_Month > s_IntMax || i_Day > s_IntMax || i_Hour > s_IntMax || i_Minute > s_IntMax ||
        i_Second > s_IntMax)
        return false;
    std::tm Parts{};
    // std::tm counts years from 1900 and months from 0, so March 2021 becomes 121 and 2.
    Parts.tm_year = static_cast<int>(i_Year) - 1900;
    Parts.tm_mon = static_cast<int>(i_Month) - 1;
    Parts.tm_mday = static_cast<int>(i_Day);
    Parts.tm_hour = static_cast<int>(i_Hour);
    Parts.tm_min = static_cast<int>(i_Minute);
    Parts.tm_sec = static_cast<int>(i_Second);
    Parts.tm_isdst = i_Daylight == 0 || i_Daylight == 1 ? i_Daylight : -1;
    // The sign test below goes by the UTC instant, not the local date: in a zone one hour ahead of
    // UTC, 1970-01-01 00:30 is -1800 s and is refused.
    time_t const Time = std::mktime(&Parts);
    // mktime's -1 is its failure, and before 1970 in any case.
    if (Time < 0)
        return false;
    TUInt64 const Seconds = static_cast<TUInt64>(Time);
    // Compared by division before multiplying, because Seconds * 1000 + i_Millisecond could wrap
    // round.
    if (Seconds > (std::numeric_limits<TUInt64>::max() - i_Millisecond) / 1000)
        return false;
    o_rMilliseconds = Seconds * 1000 + i_Millisecond;
    return true;
}

std::string EpochTimer::ToString(TUInt64 i_Milliseconds, bool i_bWithMilliseconds, bool i_bWithDate,
                                 bool i_bWithDaylightSuffix)
{
    return Format(i_Milliseconds, i_bWithDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", i_bWithMilliseconds,
                  i_bWithDaylightSuffix);
}

std::string EpochTimer::ToStringForFileName(TUInt64 i_Milliseconds, bool i_bWithMilliseconds)
{
    return Format(i_Milliseconds, "%Y-%m-%d %H.%M.%S", i_bWithMilliseconds, false);
}

bool EpochTimer::FromString(TUInt64& o_rMilliseconds, std::string const& i_rText, bool i_bDateRequired)
{
    std::string_view Rest(i_rText);
    TUInt32 Year = 0;
    TUInt32 Month = 0;
    TUInt32 Day = 0;
    // Length alone picks the form. "2021-03-04 05:06:07.089 DST" loses its 11-character date
    // prefix here, then the time and ".089" below, until " DST" is left for the suffix test.
    if (Rest.size() >= s_ShortestDatedText)
    {
        if (Rest[s_DatePrefixLength - 1] != ' ' || !ReadDate(Rest.substr(0, s_DatePrefixLength - 1), Year, Month, Day))
            return false;
        Rest.remove_prefix(s_DatePrefixLength);
    }
    else
    {
        if (i_bDateRequired)
            return false;
        TUInt32 Ignored = 0;
        if (!ToParts(Milliseconds(), Year, Month, Day, Ignored, Ignored, Ignored, Ignored, Ignored))
            return false;
    }

    TUInt32 Hour = 0;
    TUInt32 Minute = 0;
    TUInt32 Second = 0;
    if (Rest.size() < 8 || !ReadTime(Rest.substr(0, 8), Hour, Minute, Second))
        return false;
    Rest.remove_prefix(8);

    TUInt32 Millisecond = 0;
    if (!Rest.empty() && Rest.front() == '.')
    {
        if (Rest.size() < 4 || !ReadField(Rest.substr(1, 3), 0, 999, Millisecond))
            return false;
        Rest.remove_prefix(4);
    }

    int Daylight = -1;
    // Compared with the whole remainder, so trailing characters, even a single space, make the
    // text fail.
    if (Rest == " ST")
        Daylight = 0;
    else if (Rest == " DST")
        Daylight = 1;
    else if (!Rest.empty())
        return false;

    return FromParts(o_rMilliseconds, Year, Month, Day, Hour, Minute, Second, Millisecond, Daylight);
}
} // namespace UtilsTiming
