/*
 * Converts a date-time text to UTC microseconds in three steps: a pattern fixes the form and
 * splits out the parts, the date and time become seconds, and the fraction and zone offset are
 * added. The result is written only at the end, so a refused text leaves it alone.
 */
#include "src/Quennet/Iso8601Time.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace IMU
{
    namespace
    {
        // Groups: 1 date and time, 2 milliseconds, 3 microseconds, 4 zone sign, 5 zone hours, 6 zone minutes.
        std::regex const& Iso8601Pattern()
        {
            // Built once, on first use, since compiling a regex is costly.
            static std::regex const s_Pattern(
                R"(^(\d{4}-\d{2}-\d{2}(?:T|\s)\d{2}:\d{2}:\d{2})(?:\.(?:(\d{3})|(\d{6})))?(?:Z|(?:([+-])(\d{2}):?(\d{2})?))$)");
            return s_Pattern;
        }

        std::int64_t GroupValue(std::ssub_match const& i_rGroup)
        {
            return i_rGroup.matched ? std::stoll(i_rGroup.str()) : 0;
        }
    }

    bool iso8601ToUnixTimeMicrosec(std::string const& i_rText, std::int64_t& o_rMicroseconds)
    {
        std::smatch Match;
        if (!std::regex_match(i_rText, Match, Iso8601Pattern()))
        {
            return false;
        }
        std::tm Fields{};
        std::string const Base = Match[1].str();
        if (std::sscanf(Base.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2d", &Fields.tm_year, &Fields.tm_mon, &Fields.tm_mday,
                        &Fields.tm_hour, &Fields.tm_min, &Fields.tm_sec) != 6)
        {
            return false;
        }
        // std::tm counts years from 1900 and months from 0.
        Fields.tm_year -= 1900;
        Fields.tm_mon -= 1;
        // As UTC: no local zone or daylight saving enters.
        std::int64_t Seconds = static_cast<std::int64_t>(timegm(&Fields));
        // At most one of the two groups matches: ".250" gives 250 * 1000 = 250000 and ".000250"
        // gives 250.
        std::int64_t const Fraction = Match[2].matched ? GroupValue(Match[2]) * 1000 : GroupValue(Match[3]);
        std::int64_t const ZoneSeconds = GroupValue(Match[5]) * 3600 + GroupValue(Match[6]) * 60;
        if (Match[4].matched)
        {
            // A "+" zone is ahead of UTC, so its offset is taken away: 12:00:00+02:00 loses 7200
            // seconds and becomes 10:00:00 UTC.
            Seconds += Match[4].str() == "+" ? -ZoneSeconds : ZoneSeconds;
        }
        // Four-digit years keep the seconds far inside the 64-bit range of microseconds.
        o_rMicroseconds = Seconds * 1000000 + Fraction;
        return true;
    }
}
