/*
 * Checks the texts shown for sizes and durations, and the log category of the download code. The
 * first two tests are tables of input and exact text, chosen around the points where rounding or a
 * change of unit alters the result. The third compares addresses, since callers share one name and
 * one category object.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/JobLog.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SummaryTexts.h"

#include "Core/DebugServices/Log.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
using KestrixDownload::FormatDuration;
using KestrixDownload::FormatDurationImpl;
using KestrixDownload::FormatSize;
using TSensorTick = ZEL::ITick<135000000>;

TEST(SummaryTexts, SizesTakeTheLargestUnitBelow1024)
{
    struct VCase
    {
        unsigned long long m_Bytes;
        char const* m_pExpected;
    };
    // The unit is chosen before rounding, which is why 1024.00 KiB can appear. TiB is the last
    // unit, so 2^50 bytes are 1024 of them, and the largest input, just under 2^64, rounds to 2^24
    // TiB.
    VCase const cases[] = {
        {0, "0.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1024.00 KiB"}, // 1023.999 rounds up in the text
        {1048576, "1.00 MiB"},
        {5000000, "4.77 MiB"}, // 4882 whole KiB divided by 1024
        {1ull << 30, "1.00 GiB"},
        {1ull << 40, "1.00 TiB"},
        {1ull << 50, "1024.00 TiB"},
        {std::numeric_limits<unsigned long long>::max(), "16777216.00 TiB"},
    };
    for (VCase const& rCase : cases)
        EXPECT_EQ(FormatSize(rCase.m_Bytes), rCase.m_pExpected) << rCase.m_Bytes;
}

TEST(SummaryTexts, DurationsRoundToMillisecondsBeforeSplitting)
{
    struct VCase
    {
        long long m_Ticks;
        char const* m_pExpected;
    };
    constexpr long long s_PerSecond = 135000000;
    // 135000 ticks, so half a millisecond is 67500: that many round up to 1 ms, while one tick
    // fewer still rounds down.
    constexpr long long s_PerMillisecond = s_PerSecond / 1000;
    // Products are formed before the division to stay exact: 905 / 10 seconds is 90.5 s, not 90 s.
    // Hours are not wrapped at a day. A negative duration is split by its magnitude with the sign
    // in front; the smallest value's magnitude does not fit a long long, yet it has to give the
    // same digits as the largest.
    VCase const cases[] = {
        {0, "00:00:00.000"},
        {s_PerSecond * 905 / 10, "00:01:30.500"},
        {s_PerSecond * 3725, "01:02:05.000"},
        {s_PerSecond * 599996 / 10000, "00:01:00.000"}, // 59.9996 s carries into the minute
        {s_PerSecond * 35999996 / 10000, "01:00:00.000"}, // and into the hour
        {s_PerSecond * 59 + s_PerMillisecond * 999 + s_PerMillisecond / 2 - 1, "00:00:59.999"},
        {s_PerMillisecond / 2, "00:00:00.001"},
        {s_PerSecond * 3600 * 100 + s_PerMillisecond, "100:00:00.001"},
        {-s_PerSecond * 905 / 10, "-00:01:30.500"},
        {std::numeric_limits<long long>::max(), "18978131:45:47.072"},
        {std::numeric_limits<long long>::min(), "-18978131:45:47.072"},
    };
    for (VCase const& rCase : cases)
        EXPECT_EQ(FormatDuration(TSensorTick(rCase.m_Ticks)), rCase.m_pExpected) << rCase.m_Ticks;
    // Other clock rates go through the same split.
    EXPECT_EQ(FormatDurationImpl(ZEL::ITick<16000000>(16000000LL * 61)), "00:01:01.000");
}

TEST(SummaryTexts, LogCategoryIsNamedOnceAndKept)
{
    EXPECT_EQ(KestrixDownload::LogCategoryName(), "KestrixDownload");
    // Two calls return the same string object, so a reference to the name can be kept.
    EXPECT_EQ(&KestrixDownload::LogCategoryName(), &KestrixDownload::LogCategoryName());
    ZEL::ILogCategorised::ICategory const& rCategory = KestrixDownload::LogCategory();
    EXPECT_EQ(&rCategory, &KestrixDownload::LogCategory());
    // The category is the one the global log holds under this name, not a separate object with an
    // equal name.
    EXPECT_EQ(&rCategory, &ZEL::GlobalLog()->Category("KestrixDownload"));
}
} // namespace
