/*
 * Checks that epoch milliseconds and their local-time texts and calendar parts convert into each
 * other without loss, and that malformed or impossible input is refused. The fixture first pins
 * the process to one time zone, because every expected text depends on it. A shared table of
 * instants is then written in several forms and read back, while the other tests cover parts,
 * texts without a date, refusals and the current time. Where a conversion must fail, the target is
 * preset to an odd small number that has to survive the call.
 */
#include "Utils/UtilsTiming/EpochTimer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace EpochTimerTest
{
using UtilsTiming::EpochTimer;

// Local time is Berlin's for every test here: winter UTC+1 (" ST"), summer UTC+2 (" DST").
class EpochTimerTest : public ::testing::Test
{
protected:
    // The C library takes its zone from TZ, and tzset makes it read the changed variable before
    // the first conversion. This runs before each test body.
    void SetUp() override
    {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        // Without zone data the library would fall back to UTC and give 00:00:00 here. The fatal
        // assertion then keeps the test body from running, so one clear message replaces many
        // wrong hours.
        ASSERT_EQ(EpochTimer::ToString(0, false), "1970-01-01 01:00:00") << "the tzdata package is missing";
    }
};

struct VInstant
{
    TUInt64 m_Milliseconds;
    char const* m_pText; // ToString with date, milliseconds and suffix
};

// Each row pairs a UTC count with its Berlin text. The two October rows lie 3600000 ms apart and
// differ only in their suffix, which is thus the only thing that tells them apart.
VInstant const s_Instants[] = {
    {1609574707123ull, "2021-01-02 09:05:07.123 ST"},
    {1626386399999ull, "2021-07-15 23:59:59.999 DST"},
    {0ull, "1970-01-01 01:00:00.000 ST"},
    {1709204400500ull, "2024-02-29 12:00:00.500 ST"},
    {1635640200000ull, "2021-10-31 02:30:00.000 DST"}, // the hour that occurs twice, first time
    {1635643800000ull, "2021-10-31 02:30:00.000 ST"},  // and second time
    {2147483648000ull, "2038-01-19 04:14:08.000 ST"},  // past 32-bit seconds
};

TEST_F(EpochTimerTest, EveryFormReadsBackToTheSameInstant)
{
    for (VInstant const& rInstant : s_Instants)
    {
        std::string const Full = rInstant.m_pText;
        SCOPED_TRACE(Full);
        TUInt64 const Ms = rInstant.m_Milliseconds;
        // Texts without milliseconds can only give back the full second: 1609574707123 becomes
        // 1609574707000.
        TUInt64 const WholeSeconds = Ms - Ms % 1000;
        // The space and the D matter, since a summer text ends in "ST" as well.
        bool const bSummer = Full.ends_with(" DST");
        std::string const DateTime = Full.substr(0, 19);
        // The point and three digits, such as ".123"; they follow the 19 characters of date and
        // time.
        std::string const Millis = Full.substr(19, 4);
        std::string const Suffix = bSummer ? " DST" : " ST";

        // The flags after the count switch milliseconds, date and suffix, in that order.
        EXPECT_EQ(EpochTimer::ToString(Ms, true, true, true), Full);
        EXPECT_EQ(EpochTimer::ToString(Ms, true, true, false), DateTime + Millis);
        EXPECT_EQ(EpochTimer::ToString(Ms, false, true, true), DateTime + Suffix);
        EXPECT_EQ(EpochTimer::ToString(Ms, false, true, false), DateTime);
        // Dropping 11 characters removes the date and the space after it, leaving "09:05:07.123
        // ST" of the first row.
        EXPECT_EQ(EpochTimer::ToString(Ms, true, false, true), Full.substr(11));
        EXPECT_EQ(EpochTimer::ToString(Ms, false, false, false), Full.substr(11, 8));

        // Lengths 27/26, 23/22, 23 with milliseconds and 19.
        struct VRead
        {
            std::string m_Text;
            TUInt64 m_Expected;
        };
        // Each form is paired with what it can still express: the full count where it carries
        // milliseconds, the whole second otherwise.
        VRead const Reads[] = {{Full, Ms}, {DateTime + Suffix, WholeSeconds}, {DateTime + Millis, Ms},
                               {DateTime, WholeSeconds}};
        for (VRead const& rRead : Reads)
        {
            // A text without suffix in the doubled hour is the C library's choice: skip it.
            if (Full.starts_with("2021-10-31 02:30") && !rRead.m_Text.ends_with("ST"))
                continue;
            // No expected value is 7, so a call that reports success without writing its result is
            // caught. A preset of 0 would hide that for the row at the epoch.
            TUInt64 Read = 7;
            EXPECT_TRUE(EpochTimer::FromString(Read, rRead.m_Text)) << rRead.m_Text;
            EXPECT_EQ(Read, rRead.m_Expected) << rRead.m_Text;
        }
    }
}

TEST_F(EpochTimerTest, WinterTextHas26Characters)
{
    // 10 for the date, 1 space, 8 for the time, 4 for the milliseconds and 3 for " ST". A summer
    // text is one longer.
    EXPECT_EQ(EpochTimer::ToString(1609574707123ull, true, true, true).size(), 26u);
}

TEST_F(EpochTimerTest, FileNameTextUsesHyphensAndDots)
{
    // Colons give way to dots and no suffix is added. Milliseconds are written unless the second
    // argument turns them off.
    EXPECT_EQ(EpochTimer::ToStringForFileName(1626386399999ull), "2021-07-15 23.59.59.999");
    EXPECT_EQ(EpochTimer::ToStringForFileName(1609574707123ull, false), "2021-01-02 09.05.07");
}

TEST_F(EpochTimerTest, Parts)
{
    TUInt32 Year, Month, Day, Hour, Minute, Second, Millisecond, Daylight;
    // The parts start uninitialised, so a failure has to end the test before they are read.
    ASSERT_TRUE(EpochTimer::ToParts(1626386399999ull, Year, Month, Day, Hour, Minute, Second, Millisecond, Daylight));
    EXPECT_EQ(Year, 2021u);
    // Months count from 1 here, unlike tm_mon of the C library, where July is 6.
    EXPECT_EQ(Month, 7u);
    EXPECT_EQ(Day, 15u);
    EXPECT_EQ(Hour, 23u);
    EXPECT_EQ(Minute, 59u);
    EXPECT_EQ(Second, 59u);
    EXPECT_EQ(Millisecond, 999u);
    EXPECT_EQ(Daylight, 1u);

    TUInt64 Ms = 0;
    // The last argument of -1 leaves it open whether daylight saving applies. The date settles it:
    // 15 July is read as UTC+2, which gives the original count back.
    ASSERT_TRUE(EpochTimer::FromParts(Ms, Year, Month, Day, Hour, Minute, Second, Millisecond, -1));
    EXPECT_EQ(Ms, 1626386399999ull);

    // Before 1970 (mktime's -1 included) is refused and leaves the target alone.
    Ms = 5;
    EXPECT_FALSE(EpochTimer::FromParts(Ms, 1970, 1, 1, 0, 59, 59, 0, -1)); // 1969-12-31 23:59:59 UTC
    EXPECT_FALSE(EpochTimer::FromParts(Ms, 1969, 6, 1, 0, 0, 0, 0, -1));
    EXPECT_EQ(Ms, 5u);

    // The largest count is still a calendar date, far out.
    EXPECT_TRUE(EpochTimer::ToParts(~0ull, Year, Month, Day, Hour, Minute, Second, Millisecond, Daylight));
    // The year outgrows four digits, so a text's length is not bounded by the usual 23 characters.
    // The count ends in 615, which shows up as the milliseconds.
    EXPECT_EQ(EpochTimer::ToString(~0ull), "584556019-04-03 15:25:51.615");
}

TEST_F(EpochTimerTest, DatelessTextsTakeTodaysDate)
{
    TUInt32 Year, Month, Day, Hour, Minute, Second, Millisecond, Daylight;
    // Around midnight the date may change between the two readings: read until it did not.
    for (int Attempt = 0; Attempt < 3; ++Attempt)
    {
        TUInt64 const Now = EpochTimer::Milliseconds();
        ASSERT_TRUE(EpochTimer::ToParts(Now, Year, Month, Day, Hour, Minute, Second, Millisecond, Daylight));
        // The 11 characters include the space after the date, so a time can be appended directly.
        std::string const Date = EpochTimer::ToString(Now, false).substr(0, 11);
        std::string const Suffix = Daylight ? " DST" : " ST";
        char const* const Times[] = {"12:34:56", "12:34:56.789"};
        bool bSameDay = true;
        for (char const* pTime : Times)
        {
            for (std::string const& rEnd : {std::string(), Suffix})
            {
                std::string const Text = pTime + rEnd;
                TUInt64 Dateless = 0;
                TUInt64 Dated = 0;
                ASSERT_TRUE(EpochTimer::FromString(Dateless, Text, false)) << Text;
                ASSERT_TRUE(EpochTimer::FromString(Dated, Date + Text)) << Date + Text;
                // A mismatch is only noted, not failed, because midnight may have passed since the
                // date was taken.
                bSameDay = bSameDay && Dateless == Dated;
                TUInt64 Unchanged = 3;
                // With true as the last argument a date is required, so the text just accepted is
                // now refused and the target keeps its 3.
                EXPECT_FALSE(EpochTimer::FromString(Unchanged, Text, true)) << Text;
                EXPECT_EQ(Unchanged, 3u);
            }
        }
        // The attempt counts only if the date is still the same after all the readings; otherwise
        // everything is read again, three times at most.
        if (bSameDay && EpochTimer::ToString(EpochTimer::Milliseconds(), false).substr(0, 11) == Date)
            return;
    }
    FAIL() << "a date-less text did not take today's date";
}

TEST_F(EpochTimerTest, RefusedTexts)
{
    // Near misses of the accepted forms: blanks, signs or letters in number fields, which a
    // lenient number parser might let through, days and times that do not exist, instants before
    // 1970, wrong separators, and milliseconds or suffixes of the wrong length. Each text should
    // have one reason to fail, so that it tests that rule alone.
    char const* const Texts[] = {
        "",
        "2021-1x-02 09:05:07",
        "2021-07-02 09:05:0x",
        "2021- 7-02 09:05:07",
        "2021-07-02 09:05:+7",
        "+021-07-02 09:05:07",
        "2021-02-31 09:05:07",  // no 31 February
        "2021-02-29 09:05:07",  // not a leap year
        "1900-02-29 09:05:07",  // nor was 1900
        "2021-04-31 09:05:07",
        "2021-00-10 09:05:07",
        "2021-13-10 09:05:07",
        "2021-07-00 09:05:07",
        "2021-07-02 24:00:00",
        "2021-07-02 09:60:00",
        "2021-07-02 09:05:61",
        "1969-12-31 12:00:00",  // before 1970
        "1970-01-01 00:59:59",  // 1969 in UTC
        "0000-01-01 00:00:00",
        "2021/07/02 09:05:07",
        "2021-07-02T09:05:07",
        "2021-07-02 09-05-07",
        "2021-07-02 09:05:07.12",
        "2021-07-02 09:05:07.12x",
        "2021-07-02 09:05:07,123",
        "2021-07-02 09:05:07.1234",
        "2021-07-02 09:05:07 XX",
        "2021-07-02 09:05:07 STX",
        "2021-07-02 09:05:07 DS",
        "2021-07-02 09:05:07  ST",
        "2021-07-02 09:05:07.123 DSTX",
        "2021-07-02 09:05:07.123 dst",
        "2021-07-02 09:05:07 ",
        " 2021-07-02 09:05:07",
        "2021-07-02 09:05:07.123 ST ",
        "12:34:5",
        "12:34:56:78",
        "12:34:56.78",
        "12:34:56 S",
        "9:05:07",
        "09:05:07.123.456",
        "12:34:56.789 DST x",
    };
    for (char const* pText : Texts)
    {
        TUInt64 Ms = 42;
        // A missing date is allowed here, so the short texts have to fail for their own fault and
        // not for lacking a date.
        EXPECT_FALSE(EpochTimer::FromString(Ms, pText, false)) << '"' << pText << '"';
        EXPECT_EQ(Ms, 42u) << pText;
    }
}

TEST_F(EpochTimerTest, LeapDayAndLeapSecondAreRead)
{
    TUInt64 Ms = 0;
    // 2000 is a leap year because 400 divides it, while 1900 is refused above.
    EXPECT_TRUE(EpochTimer::FromString(Ms, "2000-02-29 00:00:00"));
    EXPECT_EQ(EpochTimer::ToString(Ms, false), "2000-02-29 00:00:00");
    // Second 60 is accepted and carries into the next minute, 09:06:00; 61 is refused above.
    EXPECT_TRUE(EpochTimer::FromString(Ms, "2021-01-02 09:05:60"));
    EXPECT_EQ(EpochTimer::ToString(Ms, false), "2021-01-02 09:06:00");
}

TEST_F(EpochTimerTest, NowIsTheRealTimeClock)
{
    // Bounds from the fine real-time clock itself: time() reads a coarser clock, which may lag behind.
    auto const Milliseconds = [] {
        timespec Now{};
        clock_gettime(CLOCK_REALTIME, &Now);
        // Cut down to whole milliseconds, not rounded, so the bounds cannot run ahead of the
        // clock.
        return static_cast<TUInt64>(Now.tv_sec) * 1000 + static_cast<TUInt64>(Now.tv_nsec) / 1000000;
    };
    // The reading under test lies between two of the same clock. All three may fall in one
    // millisecond, so the comparisons allow equality.
    TUInt64 const Before = Milliseconds();
    TUInt64 const Now = EpochTimer::Milliseconds();
    TUInt64 const After = Milliseconds();
    EXPECT_GE(Now, Before);
    EXPECT_LE(Now, After);
}
} // namespace EpochTimerTest
