// Preview thinning and progress: strides, magnitudes in SI units, the order by time, transfer fractions and the
// per-session progress aggregation.
#include "src/ImuUsbDownloader/PreviewProgressAggregator.h"
#include "src/ImuUsbDownloader/PreviewThinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace IMU
{
    namespace
    {
        // Builds one cached sample from raw values. At 16000000 ticks a second, 16 ticks are one
        // microsecond. A magnitude of 2048 stands for one standard gravity, as the expected values
        // below show.
        ZEL::IKestrixPreviewSample Cached(std::int64_t i_Ticks, std::int16_t i_Magnitude)
        {
            ZEL::IKestrixPreviewSample Sample;
            Sample.m_Tick = ZEL::ITick<16000000>(i_Ticks);
            Sample.m_AccelerometerMagnitude = i_Magnitude;
            return Sample;
        }

        // Plays the cache's reader: each call hands out the next sample in cache order and returns
        // false once all are used up. The lambda refers to Next and the cache, which both outlive
        // the call.
        std::vector<ImuPreviewSample> Thin(std::vector<ZEL::IKestrixPreviewSample> const& i_rCache)
        {
            std::size_t Next = 0;
            // The count is passed ahead of the samples because the stride depends on it. No test
            // here looks at what becomes of the last two arguments.
            return ThinPreviewSamples(
                static_cast<std::uint32_t>(i_rCache.size()),
                [&](ZEL::IKestrixPreviewSample& o_rSample) {
                    if (Next == i_rCache.size())
                        return false;
                    o_rSample = i_rCache[Next++];
                    return true;
                },
                7, "uuid");
        }

        TEST(PreviewThinningTest, KeepsEveryStrideThSampleFromTheFirst)
        {
            struct Case
            {
                std::uint32_t m_Count;
                std::size_t m_Kept;
                std::uint32_t m_Stride;
            };
            // Up to 1000 samples the stride is 1. Above that the values fit the count divided by
            // 1000 in whole numbers, plus one: 2500 gives 3 and keeps 834, while 90000 gives 91,
            // not 90, and keeps the 990 samples from index 0 to 89999. The pair 1000 and 1001 pins
            // down the edge.
            Case const Cases[] = {{0, 0, 1}, {1000, 1000, 1}, {1001, 501, 2}, {2500, 834, 3}, {90000, 990, 91}};
            for (Case const& rCase : Cases)
            {
                std::vector<ZEL::IKestrixPreviewSample> Cache;
                for (std::uint32_t Index = 0; Index < rCase.m_Count; ++Index)
                {
                    // Samples are 16000 ticks or 1000 microseconds apart. The largest product,
                    // 89999 * 16000 = 1439984000, still fits in 32 bits.
                    Cache.push_back(Cached(Index * 16000, 2048));
                }
                std::vector<ImuPreviewSample> const Kept = Thin(Cache);
                EXPECT_EQ(PreviewStride(rCase.m_Count), rCase.m_Stride);
                ASSERT_EQ(Kept.size(), rCase.m_Kept) << rCase.m_Count;
                for (std::size_t Index = 0; Index < Kept.size(); ++Index)
                {
                    // The kept sample at Index is the source sample at Index times the stride.
                    // With 2500 samples the second one kept is source sample 3, at 3000
                    // microseconds.
                    EXPECT_EQ(Kept[Index].m_TimeMicrosecs, static_cast<std::int64_t>(Index * rCase.m_Stride * 1000));
                }
            }
        }

        TEST(PreviewThinningTest, MagnitudesInSiUnitsNegativeOnesTakeThePreviousAndTimesAreSorted)
        {
            // Four samples are too few to be thinned, so all stay and only their order and values
            // change. The -5 takes the sample before it in the cache, 2048 at tick 48, although
            // that one is later in time. Replacing therefore has to come before sorting.
            std::vector<ImuPreviewSample> const Kept =
                Thin({Cached(48, 2048), Cached(16, -5), Cached(32, 1024), Cached(-17, 0)});
            ASSERT_EQ(Kept.size(), 4u);
            // -17 / 16 is -1.0625, where rounding down would give -2.
            EXPECT_EQ(Kept[0].m_TimeMicrosecs, -1); // truncated toward zero
            EXPECT_EQ(Kept[1].m_TimeMicrosecs, 1);
            EXPECT_FLOAT_EQ(Kept[1].m_Value, 9.80665f); // -5 took the 2048 kept before it
            EXPECT_EQ(Kept[2].m_TimeMicrosecs, 2);
            // 1024 / 2048 is half a standard gravity.
            EXPECT_FLOAT_EQ(Kept[2].m_Value, 4.903325f);
            EXPECT_EQ(Kept[3].m_TimeMicrosecs, 3);
            EXPECT_FLOAT_EQ(Kept[3].m_Value, 9.80665f);
            // A negative magnitude at the very start has no earlier one to take. The 0 after it is
            // a valid reading and is kept as it is.
            std::vector<ImuPreviewSample> const First = Thin({Cached(0, -1), Cached(16, 0)});
            ASSERT_EQ(First.size(), 2u);
            EXPECT_FLOAT_EQ(First[0].m_Value, 9.80665f); // one standard gravity before any kept
            EXPECT_FLOAT_EQ(First[1].m_Value, 0.0f);
        }

        TEST(PreviewThinningTest, TransferFractionIsZeroWithoutATotalAndClamped)
        {
            // A total of zero or less gives 0 with no division, however much was transferred.
            EXPECT_EQ(TransferFraction(0, 0), 0.0f);
            EXPECT_EQ(TransferFraction(5, 0), 0.0f);
            EXPECT_EQ(TransferFraction(5, -3), 0.0f);
            EXPECT_EQ(TransferFraction(1, 4), 0.25f);
            // 9 / 4 would be 2.25 and is held at 1. The -1 / 4 below is raised to 0.
            EXPECT_EQ(TransferFraction(9, 4), 1.0f);
            EXPECT_EQ(TransferFraction(-1, 4), 0.0f);
        }

        // Steps on the aggregator of one test case: a preview asked of a sensor, its progress, its answer.
        struct ProgressStep
        {
            enum Kind
            {
                Ask,
                Progress,
                Answer
            } m_Kind;
            std::string m_Uuid;
            std::uint32_t m_Serial;
            // The default lets the Ask and Answer steps leave the percent out, as only Progress
            // uses it.
            double m_Percent = 0.0;
        };

        // The reports are pairs of session and whole percent in the order expected, repeats
        // included. Asking for a preview reports nothing, so a case has fewer reports than steps.
        struct ProgressCase
        {
            char const* m_pName;
            std::vector<ProgressStep> m_Steps;
            std::vector<std::pair<std::string, std::uint32_t>> m_Reports;
        };

        // A session's progress is the average over every preview of it asked (answered ones 100, those not heard
        // from 0), never lower than the last report, 100 only once all are answered; then the session starts
        // afresh.
        TEST(PreviewProgressAggregatorTest, ProgressNeverGoesBackAndEndsAt100WhenEverySensorAnswered)
        {
            using S = ProgressStep;
            double const NaN = std::numeric_limits<double>::quiet_NaN();
            // In the first case 80 and an unheard sensor average to 40, then 80 and 60 to 70.
            // Sensor 1 at 100 gives 80, and its answer repeats that. At 62 the average is 81. With
            // both at 100 the report stops at 99 until sensor 2 answers. The next ask starts a new
            // round, so 10 may follow 100. Averages lose their fraction: 93 and 0 in the second
            // case give 46.
            std::vector<ProgressCase> const Cases = {
                {"the faster sensor answers first",
                 {{S::Ask, "s", 1}, {S::Ask, "s", 2}, {S::Progress, "s", 1, 80}, {S::Progress, "s", 2, 60},
                  {S::Progress, "s", 1, 100}, {S::Answer, "s", 1}, {S::Progress, "s", 2, 62},
                  {S::Progress, "s", 2, 100}, {S::Answer, "s", 2}, {S::Ask, "s", 1}, {S::Progress, "s", 1, 10}},
                 {{"s", 40}, {"s", 70}, {"s", 80}, {"s", 80}, {"s", 81}, {"s", 99}, {"s", 100}, {"s", 10}}},
                {"the slower sensor not heard from yet",
                 {{S::Ask, "s", 1}, {S::Ask, "s", 2}, {S::Progress, "s", 1, 93}, {S::Progress, "s", 1, 96},
                  {S::Progress, "s", 1, 100}, {S::Answer, "s", 1}, {S::Progress, "s", 2, 3}, {S::Progress, "s", 2, 6},
                  {S::Answer, "s", 2}},
                 {{"s", 46}, {"s", 48}, {"s", 50}, {"s", 50}, {"s", 51}, {"s", 53}, {"s", 100}}},
                {"a failed sensor counts as answered",
                 {{S::Ask, "s", 1}, {S::Ask, "s", 2}, {S::Progress, "s", 2, 40}, {S::Answer, "s", 2},
                  {S::Progress, "s", 1, 50}, {S::Answer, "s", 1}},
                 {{"s", 20}, {"s", 50}, {"s", 75}, {"s", 100}}},
                {"a sensor asked twice, and a third preview asked while the others run",
                 {{S::Ask, "s", 1}, {S::Ask, "s", 1}, {S::Progress, "s", 1, 50}, {S::Answer, "s", 1},
                  {S::Ask, "s", 2}, {S::Progress, "s", 1, 10}, {S::Answer, "s", 1}, {S::Answer, "s", 2}},
                 {{"s", 25}, {"s", 50}, {"s", 50}, {"s", 66}, {"s", 100}}},
                {"sessions apart; what was not asked, and odd percents",
                 {{S::Ask, "s", 1}, {S::Ask, "t", 1}, {S::Progress, "t", 1, 33.3}, {S::Progress, "s", 2, 50},
                  {S::Answer, "s", 2}, {S::Answer, "u", 1}, {S::Progress, "s", 1, NaN}, {S::Progress, "s", 1, 250},
                  {S::Answer, "s", 1}, {S::Answer, "s", 1}, {S::Progress, "s", 1, 50}},
                 {{"t", 33}, {"s", 0}, {"s", 99}, {"s", 100}}},
            };
            for (ProgressCase const& rCase : Cases)
            {
                std::vector<std::pair<std::string, std::uint32_t>> Reports;
                // The callback writes to Reports, which is declared first and so outlives the
                // aggregator. The list is read right after the steps, so reports have to arrive
                // within the calls themselves.
                PreviewProgressAggregator Aggregator([&Reports](std::string const& i_rUuid, std::uint32_t i_Percent) {
                    Reports.emplace_back(i_rUuid, i_Percent);
                });
                for (ProgressStep const& rStep : rCase.m_Steps)
                {
                    switch (rStep.m_Kind)
                    {
                    case ProgressStep::Ask:
                        // Asking the same sensor twice counts as two previews: 50 on one of them
                        // averages to 25. A third one asked later lowers the average to 110 / 3 =
                        // 36, yet the report stays at 50.
                        Aggregator.AddSensor(rStep.m_Uuid, rStep.m_Serial);
                        break;
                    case ProgressStep::Progress:
                        // Progress for a sensor that was not asked, or whose session has ended,
                        // brings no report. NaN counts as 0, and 250 is held at 99 while the
                        // answer is outstanding.
                        Aggregator.AddProgress(rStep.m_Uuid, rStep.m_Serial, rStep.m_Percent);
                        break;
                    case ProgressStep::Answer:
                        // An answer counts as 100 whatever progress came before it. With two of
                        // three answered and the third not heard from, 200 / 3 gives 66. An answer
                        // with no preview outstanding reports nothing.
                        Aggregator.SensorAnswered(rStep.m_Uuid, rStep.m_Serial);
                        break;
                    }
                }
                // The whole lists are compared, so a report too many or too few fails just like a
                // wrong number.
                EXPECT_EQ(Reports, rCase.m_Reports) << rCase.m_pName;
            }
        }
    }
}
