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
        ZEL::IKestrixPreviewSample Cached(std::int64_t i_Ticks, std::int16_t i_Magnitude)
        {
            ZEL::IKestrixPreviewSample Sample;
            Sample.m_Tick = ZEL::ITick<16000000>(i_Ticks);
            Sample.m_AccelerometerMagnitude = i_Magnitude;
            return Sample;
        }

        std::vector<ImuPreviewSample> Thin(std::vector<ZEL::IKestrixPreviewSample> const& i_rCache)
        {
            std::size_t Next = 0;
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
            Case const Cases[] = {{0, 0, 1}, {1000, 1000, 1}, {1001, 501, 2}, {2500, 834, 3}, {90000, 990, 91}};
            for (Case const& rCase : Cases)
            {
                std::vector<ZEL::IKestrixPreviewSample> Cache;
                for (std::uint32_t Index = 0; Index < rCase.m_Count; ++Index)
                {
                    Cache.push_back(Cached(Index * 16000, 2048));
                }
                std::vector<ImuPreviewSample> const Kept = Thin(Cache);
                EXPECT_EQ(PreviewStride(rCase.m_Count), rCase.m_Stride);
                ASSERT_EQ(Kept.size(), rCase.m_Kept) << rCase.m_Count;
                for (std::size_t Index = 0; Index < Kept.size(); ++Index)
                {
                    EXPECT_EQ(Kept[Index].m_TimeMicrosecs, static_cast<std::int64_t>(Index * rCase.m_Stride * 1000));
                }
            }
        }

        TEST(PreviewThinningTest, MagnitudesInSiUnitsNegativeOnesTakeThePreviousAndTimesAreSorted)
        {
            std::vector<ImuPreviewSample> const Kept =
                Thin({Cached(48, 2048), Cached(16, -5), Cached(32, 1024), Cached(-17, 0)});
            ASSERT_EQ(Kept.size(), 4u);
            EXPECT_EQ(Kept[0].m_TimeMicrosecs, -1); // truncated toward zero
            EXPECT_EQ(Kept[1].m_TimeMicrosecs, 1);
            EXPECT_FLOAT_EQ(Kept[1].m_Value, 9.80665f); // -5 took the 2048 kept before it
            EXPECT_EQ(Kept[2].m_TimeMicrosecs, 2);
            EXPECT_FLOAT_EQ(Kept[2].m_Value, 4.903325f);
            EXPECT_EQ(Kept[3].m_TimeMicrosecs, 3);
            EXPECT_FLOAT_EQ(Kept[3].m_Value, 9.80665f);
            std::vector<ImuPreviewSample> const First = Thin({Cached(0, -1), Cached(16, 0)});
            ASSERT_EQ(First.size(), 2u);
            EXPECT_FLOAT_EQ(First[0].m_Value, 9.80665f); // one standard gravity before any kept
            EXPECT_FLOAT_EQ(First[1].m_Value, 0.0f);
        }

        TEST(PreviewThinningTest, TransferFractionIsZeroWithoutATotalAndClamped)
        {
            EXPECT_EQ(TransferFraction(0, 0), 0.0f);
            EXPECT_EQ(TransferFraction(5, 0), 0.0f);
            EXPECT_EQ(TransferFraction(5, -3), 0.0f);
            EXPECT_EQ(TransferFraction(1, 4), 0.25f);
            EXPECT_EQ(TransferFraction(9, 4), 1.0f);
            EXPECT_EQ(TransferFraction(-1, 4), 0.0f);
        }

        class PreviewProgressAggregatorTest : public ::testing::Test
        {
        protected:
            std::vector<std::pair<std::string, std::uint32_t>> m_Reports;
            PreviewProgressAggregator m_Aggregator{
                [this](std::string const& i_rUuid, std::uint32_t i_Percent) { m_Reports.emplace_back(i_rUuid, i_Percent); }};
        };

        TEST_F(PreviewProgressAggregatorTest, AveragesTheSessionsSensorsAndStartsAfreshAfterAnAnswer)
        {
            m_Aggregator.AddProgress("s", 1, 40.0);
            m_Aggregator.AddProgress("s", 2, 60.0);
            m_Aggregator.AddProgress("t", 1, 33.3);
            m_Aggregator.AddProgress("s", 1, 100.0);
            m_Aggregator.AddProgress("s", 2, 100.0);
            m_Aggregator.AddProgress("s", 1, 10.0); // the session was dropped at 100
            using Report = std::pair<std::string, std::uint32_t>;
            EXPECT_EQ(m_Reports, (std::vector<Report>{{"s", 40}, {"s", 50}, {"t", 33}, {"s", 80}, {"s", 100}, {"s", 10}}));

            // A failed preview's sensor leaves nothing behind: the other sensor's next preview reaches 100 alone.
            m_Reports.clear();
            m_Aggregator.AddProgress("s", 2, 40.0);
            m_Aggregator.RemoveSensor("s", 2);
            m_Aggregator.RemoveSensor("s", 1);
            m_Aggregator.RemoveSensor("never", 1);
            m_Aggregator.AddProgress("s", 1, 100.0);
            m_Aggregator.AddProgress("s", 3, std::numeric_limits<double>::quiet_NaN());
            m_Aggregator.AddProgress("s", 3, 250.0);
            EXPECT_EQ(m_Reports, (std::vector<Report>{{"s", 25}, {"s", 100}, {"s", 0}, {"s", 100}}));
        }
    }
}
