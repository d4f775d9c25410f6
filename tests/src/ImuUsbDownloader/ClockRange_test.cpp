// Spans of a sensor's clock with an open end: the stored form, overlap, clip and intersection with open ends, the
// aligned fetch margin and the ticks, down to the edges of the 64-bit range.
#include "src/ImuUsbDownloader/ClockRange.h"

#include "src/ImuUsbDownloader/ImuSession.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace IMU
{
    namespace
    {
        constexpr std::int64_t s = 1000000; // microseconds per second
        constexpr std::int64_t s_Max = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t s_Min = std::numeric_limits<std::int64_t>::min();
        using TTick16 = ZEL::ITick<16000000>;
        constexpr std::nullopt_t Open = std::nullopt;

        // "start-end" (end "open"), or "none".
        std::string Text(std::optional<ClockRange> const& i_rRange)
        {
            if (!i_rRange)
                return "none";
            return std::to_string(i_rRange->Start()) + "-" +
                   (i_rRange->End() ? std::to_string(*i_rRange->End()) : std::string("open"));
        }

        RecordingMetadata Recording(std::int64_t i_TrimStart, std::int64_t i_TrimEnd, std::int64_t i_End = 100)
        {
            RecordingMetadata Recording;
            Recording.m_Start = 10;
            Recording.m_End = i_End;
            Recording.m_TrimStart = i_TrimStart;
            Recording.m_TrimEnd = i_TrimEnd;
            return Recording;
        }

        // An end of 0 as stored is open; a recording is trimmed when either stored time is not 0, and its open trim
        // end lies at its end (left open when the list gave none).
        TEST(ClockRange, StoredFormAndTrims)
        {
            EXPECT_EQ(ClockRange::FromStored(5, 0), ClockRange(5, Open));
            EXPECT_EQ(ClockRange::FromStored(5, 7).StoredEnd(), 7);
            EXPECT_EQ(ClockRange(5, Open).StoredEnd(), 0);
            EXPECT_EQ(Text(ClockRange::TrimOf(Recording(0, 0))), "none");
            EXPECT_EQ(Text(ClockRange::TrimOf(Recording(0, 30))), "0-30");
            EXPECT_EQ(Text(ClockRange::TrimOf(Recording(20, 0))), "20-open");
            EXPECT_EQ(Text(ClockRange::TrimWithin(Recording(20, 0))), "20-100");
            EXPECT_EQ(Text(ClockRange::TrimWithin(Recording(20, 0, 0))), "20-open");
            EXPECT_EQ(Text(ClockRange::TrimWithin(Recording(20, 30))), "20-30");
            EXPECT_EQ(Text(ClockRange::SpanOf(Recording(0, 0))), "10-100");
            EXPECT_TRUE(ClockRange(5, 4).IsReversed());
            EXPECT_FALSE(ClockRange(5, Open).IsReversed());
            EXPECT_FALSE(ClockRange(5, 5).HasDuration());
            EXPECT_TRUE(ClockRange(5, 6).HasDuration());
            EXPECT_TRUE(ClockRange(s_Max, Open).HasDuration());
        }

        // Both ends inclusive; an open end reaches every later time, and a clip to a span keeps it open.
        TEST(ClockRange, OverlapClipAndIntersection)
        {
            ClockRange const Span(10, 100);
            struct ICase
            {
                ClockRange m_Range;
                bool m_bOverlaps;
                char const* m_pClipped;
                char const* m_pIntersection;
            };
            ICase const Cases[] = {
                {ClockRange(0, 5), false, "none", "10-5"},
                {ClockRange(0, 10), true, "10-10", "10-10"},
                {ClockRange(20, 30), true, "20-30", "20-30"},
                {ClockRange(s_Min, s_Max), true, "10-100", "10-100"},
                {ClockRange(100, Open), true, "100-open", "100-100"},
                {ClockRange(101, Open), false, "none", "101-100"},
                {ClockRange(s_Min, Open), true, "10-open", "10-100"},
                {ClockRange(50, 200), true, "50-100", "50-100"},
            };
            for (ICase const& rCase : Cases)
            {
                SCOPED_TRACE(Text(rCase.m_Range));
                EXPECT_EQ(rCase.m_Range.Overlaps(Span), rCase.m_bOverlaps);
                EXPECT_EQ(Span.Overlaps(rCase.m_Range), rCase.m_bOverlaps);
                EXPECT_EQ(Text(rCase.m_Range.ClippedTo(Span)), rCase.m_pClipped);
                EXPECT_EQ(Text(rCase.m_Range.Intersection(Span)), rCase.m_pIntersection);
                EXPECT_EQ(Text(Span.Intersection(rCase.m_Range)), rCase.m_pIntersection);
            }
            EXPECT_EQ(Text(ClockRange(5, Open).Intersection(ClockRange(7, Open))), "7-open");
            EXPECT_TRUE(ClockRange(5, Open).Overlaps(ClockRange(s_Max, Open)));
        }

        // The fetched range moves each end by the margin without leaving the 64-bit range (no signed overflow),
        // never before 0, and keeps an open end open (to the recording's end).
        TEST(ClockRange, FetchMarginStaysWithinTheRange)
        {
            struct ICase
            {
                char const* m_pName;
                ClockRange m_Range;
                ClockRange m_Expected;
            };
            ICase const Cases[] = {
                {"from the recording's start", ClockRange(1 * s, 10 * s), ClockRange(0, 12 * s + 10 * s / 1000)},
                {"to the recording's end", ClockRange(5 * s, Open), ClockRange(3 * s, Open)},
                {"near the largest time", ClockRange(s_Max - 10, s_Max), ClockRange(s_Max - 10 - 2 * s - s_Max / 1000, s_Max)},
                {"the whole 64-bit range", ClockRange(s_Min, s_Max), ClockRange(0, s_Max)},
                {"an end within the margin of the largest time", ClockRange(0, s_Max - 1000), ClockRange(0, s_Max)},
            };
            for (ICase const& rCase : Cases)
                EXPECT_EQ(Text(rCase.m_Range.WithFetchMargin()), Text(rCase.m_Expected)) << rCase.m_pName;
        }

        // The ends as sensor ticks hold at the ends of the tick range; an open end is the latest tick.
        TEST(ClockRange, TicksHoldWithinTheTickRange)
        {
            EXPECT_EQ(ClockRange(5, 7).StartTick(), TTick16(80));
            EXPECT_EQ(ClockRange(5, 7).EndTick(), TTick16(112));
            EXPECT_EQ(ClockRange(5, Open).EndTick(), TTick16::Max());
            EXPECT_EQ(ClockRange(s_Min, s_Max).StartTick(), TTick16::Min());
            EXPECT_EQ(ClockRange(s_Min, s_Max).EndTick(), TTick16::Max());
            EXPECT_EQ(ClockRange(0, s_Max / 16).EndTick(), TTick16(s_Max / 16 * 16));
            EXPECT_EQ(ClockRange(0, s_Max / 16 + 1).EndTick(), TTick16::Max());
            EXPECT_EQ(SaturatedTick(s_Max / 16, 100), TTick16::Max());
            EXPECT_EQ(SaturatedTick(s_Min / 16, -100), TTick16::Min());
        }

        // The span every trim holds, each open end at its recording's end; nothing without a trim.
        TEST(ClockRange, CommonTrim)
        {
            EXPECT_EQ(Text(CommonTrim({Recording(0, 0), Recording(0, 0)})), "none");
            EXPECT_EQ(Text(CommonTrim({Recording(0, 0), Recording(20, 0)})), "20-100");
            EXPECT_EQ(Text(CommonTrim({Recording(20, 0, 0), Recording(30, 0, 0)})), "30-open");
            EXPECT_EQ(Text(CommonTrim({Recording(20, 60), Recording(30, 0)})), "30-60");
            EXPECT_EQ(Text(CommonTrim({Recording(20, 30), Recording(40, 0)})), "40-30");
            EXPECT_FALSE(CommonTrim({Recording(20, 30), Recording(30, 50)})->HasDuration());
        }
    }
}
