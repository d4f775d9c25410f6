#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "ResampleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace KestrixDownloadTest;
using KestrixDownload::VKestrixResample;
using ZEL::ITick135MHz;

constexpr TFlags s_Accelerometer{EKestrixOutput::EAccelerometer};

// The accelerometer's x of each written sample: on a ramp, the source position of its instant.
std::vector<float> Positions(VRecordingWriter const& i_rWriter)
{
    std::vector<float> positions;
    for (VKestrixSample const& sample : i_rWriter.m_Samples)
        positions.push_back(sample.Vector(EKestrixOutput::EAccelerometer)[0]);
    return positions;
}

struct VRun
{
    VMemoryReader m_Reader;
    VKestrixResample::TWriters m_Writers;
    VRecordingWriter* m_pWriter = nullptr;

    VRun()
    {
        auto writer = std::make_unique<VRecordingWriter>();
        m_pWriter = writer.get();
        m_Writers.push_back(std::move(writer));
    }
    // A 100 Hz accelerometer ramp of i_Count samples with a timing record every ten samples.
    void Ramp100Hz(std::size_t i_Count)
    {
        m_Reader.AddRamp(EKestrixOutput::EAccelerometer, i_Count);
        for (TUInt32 index = 0; index < i_Count; index += 10)
            m_Reader.m_Records[ZEL::EKestrixTimeSource::ELowG].push_back(Record(index, index / 100.0));
    }
};

TEST(Resample, InstantsBetweenRecordsAreSpreadOverTheSamples)
{
    VRun run;
    run.Ramp100Hz(100); // records at 0 .. 90, every 0.1 s
    VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
    EXPECT_TRUE(resample.Resample(TUInt64{50}, 0.0));
    // 50 Hz: sample k at k / 50 s, position 2k; the instant at the last record (0.9 s) is written, since
    // sample 91 can still be read.
    std::vector<float> expected;
    for (int k = 0; k <= 45; ++k)
        expected.push_back(static_cast<float>(2 * k));
    EXPECT_EQ(Positions(*run.m_pWriter), expected);
}

TEST(Resample, AnInstantAtTheLastRecordNeedsTheSampleAfterIt)
{
    VRun run;
    run.Ramp100Hz(91); // samples 0 .. 90: the last record's sample is the last one
    VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
    EXPECT_TRUE(resample.Resample(TUInt64{50}, 0.0));
    EXPECT_EQ(Positions(*run.m_pWriter).size(), 45u);
}

TEST(Resample, StartAndPeriodPlaceTheInstants)
{
    struct VCase
    {
        char const* m_pName;
        std::optional<ITick135MHz> m_Period;
        TUInt64 m_Rate;
        double m_Start;
        TUInt64 m_Sample;
        double m_Instant; // seconds
    };
    VCase const cases[] = {
        {"rate 100", std::nullopt, 100, 0.0, 7, 0.07},
        {"rate 100 from 2.5 s", std::nullopt, 100, 2.5, 0, 2.5},
        {"562.5 Hz at one minute", ITick135MHz(240000), 0, 0.0, 33750, 60.0},
        {"a configured 256 Hz", ITick135MHz(527344), 0, 0.0, 15360, 15360.0 * 527344.0 / 135e6},
        {"period from 1 s", ITick135MHz(1350000), 0, 1.0, 50, 1.5},
    };
    for (VCase const& test : cases)
    {
        // A 1 kHz ramp of 100 s: position = instant x 1000.
        VRun run;
        run.m_Reader.AddRamp(EKestrixOutput::EAccelerometer, 100001);
        run.m_Reader.m_Records[ZEL::EKestrixTimeSource::ELowG] = {Record(0, 0.0), Record(100000, 100.0)};
        run.m_pWriter->m_RefuseAt = test.m_Sample;
        VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
        bool const result = test.m_Period ? resample.Resample(*test.m_Period, test.m_Start)
                                          : resample.Resample(test.m_Rate, test.m_Start);
        EXPECT_FALSE(result) << test.m_pName; // the writer refused after the sample of interest
        ASSERT_EQ(run.m_pWriter->m_Samples.size(), test.m_Sample + 1) << test.m_pName;
        EXPECT_NEAR(Positions(*run.m_pWriter).back(), test.m_Instant * 1000.0, 0.004) << test.m_pName;
    }
}

TEST(Resample, InstantsBeforeTheFirstRecordExtrapolateOneSampleAtMost)
{
    VRun run;
    run.m_Reader.AddRamp(EKestrixOutput::EAccelerometer, 40);
    run.m_Reader.m_Records[ZEL::EKestrixTimeSource::ELowG] = {Record(5, 0.05), Record(15, 0.15), Record(25, 0.25)};
    VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
    EXPECT_TRUE(resample.Resample(TUInt64{100}, -0.2));
    std::vector<float> const positions = Positions(*run.m_pWriter);
    ASSERT_EQ(positions.size(), 46u); // -0.2 .. 0.25 s
    // Sample 5 lies at 0.05 s: position t x 100, never below 4 (one sample before the first record's).
    for (std::size_t k = 0; k < positions.size(); ++k)
    {
        double const instant = -0.2 + static_cast<double>(k) / 100.0;
        EXPECT_NEAR(positions[k], std::max(instant * 100.0, 4.0), 1e-4) << k;
    }
}

TEST(Resample, RepeatedRecordsAndMapPointsAreLeftOut)
{
    VRun run;
    run.m_Reader.AddRamp(EKestrixOutput::EAccelerometer, 40);
    // Two records at one tick, a record repeating an index, one going back: only 0, 20 and 30 stay.
    run.m_Reader.m_Records[ZEL::EKestrixTimeSource::ELowG] = {Record(0, 0.0), Record(10, 0.0), Record(20, 0.2),
                                                             Record(20, 0.25), Record(15, 0.3), Record(30, 0.3)};
    // A zero-width point and a point going back in sensor time are dropped: the identity stays.
    run.m_Reader.m_TimeMap = {{0.0, 0.0}, {0.0, 7.0}, {1.0, 1.0}, {0.5, 3.0}};
    VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
    EXPECT_EQ(resample.TimeMap(), (TKestrixTimeMap{{0.0, 0.0}, {1.0, 1.0}}));
    EXPECT_TRUE(resample.Resample(TUInt64{100}, 0.0));
    std::vector<float> const positions = Positions(*run.m_pWriter);
    ASSERT_EQ(positions.size(), 31u);
    for (std::size_t k = 0; k < positions.size(); ++k)
        EXPECT_NEAR(positions[k], static_cast<float>(k), 1e-4) << k;
}

// Records whose ticks or indexes are far off, in runs of one to five, first, in the middle or last: each costs its
// own records alone, so every instant from one sample before the first record kept to the last one kept lies
// where it belongs.
TEST(Resample, ARunOfCorruptRecordsCostsItsOwnRecordsAlone)
{
    struct VCase
    {
        char const* m_pName;
        std::size_t m_First; // the run's first record of the 40
        std::size_t m_Length;
        TInt64 m_IndexShift;
        double m_Seconds; // added to the run's ticks
    };
    VCase const cases[] = {
        {"two ticks 100 s ahead in the middle", 20, 2, 0, 100.0},
        {"five ticks 100 s ahead in the middle", 20, 5, 0, 100.0},
        {"five ticks 100 s behind in the middle", 20, 5, 0, -100.0},
        {"five ticks 100 s ahead first", 0, 5, 0, 100.0},
        {"three ticks 100 s behind first", 0, 3, 0, -100.0},
        {"five ticks 100 s ahead last", 35, 5, 0, 100.0},
        {"four indexes far ahead in the middle", 20, 4, 100000, 0.0},
        {"one index far ahead last", 39, 1, 100000, 0.0},
    };
    for (VCase const& test : cases)
    {
        VRun run;
        run.Ramp100Hz(400); // 40 records, 10 samples apart
        TKestrixTimeRecords& rRecords = run.m_Reader.m_Records[ZEL::EKestrixTimeSource::ELowG];
        for (std::size_t i = test.m_First; i < test.m_First + test.m_Length; ++i)
        {
            rRecords[i].first = static_cast<TUInt32>(rRecords[i].first + test.m_IndexShift);
            rRecords[i].second = rRecords[i].second + ZEL::ITick<16000000>(std::llround(test.m_Seconds * 16e6));
        }
        TInt64 const firstKept = test.m_First == 0 ? static_cast<TInt64>(10 * test.m_Length) : 0;
        TInt64 const lastKept = test.m_First + test.m_Length == 40 ? static_cast<TInt64>(10 * test.m_First - 10) : 390;
        VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
        EXPECT_TRUE(resample.Resample(TUInt64{100}, 0.0)) << test.m_pName;
        std::vector<float> const positions = Positions(*run.m_pWriter);
        ASSERT_EQ(positions.size(), static_cast<std::size_t>(lastKept + 1)) << test.m_pName;
        for (std::size_t k = 0; k < positions.size(); ++k)
            ASSERT_NEAR(positions[k], std::max(static_cast<double>(k), static_cast<double>(firstKept - 1)), 1e-3)
                << test.m_pName << " " << k;
    }
}

TEST(Resample, RefusedSettingsWriteNothing)
{
    constexpr double s_NaN = std::numeric_limits<double>::quiet_NaN();
    struct VCase
    {
        char const* m_pName;
        TFlags m_Flags;
        TKestrixTimeMap m_Map;
        std::size_t m_Samples;
        std::optional<ITick135MHz> m_Period;
        TUInt64 m_Rate;
        double m_Start;
    };
    TKestrixTimeMap const identity{{0.0, 0.0}, {1.0, 1.0}};
    VCase const cases[] = {
        {"zero period", s_Accelerometer, identity, 100, ITick135MHz(0), 0, 0.0},
        {"negative period", s_Accelerometer, identity, 100, ITick135MHz(-5), 0, 0.0},
        {"zero rate", s_Accelerometer, identity, 100, std::nullopt, 0, 0.0},
        {"NaN start", s_Accelerometer, identity, 100, std::nullopt, 100, s_NaN},
        {"no output", TFlags(), identity, 100, std::nullopt, 100, 0.0},
        {"one map point", s_Accelerometer, {{0.0, 0.0}}, 100, std::nullopt, 100, 0.0},
        {"one distinct map point", s_Accelerometer, {{1.0, 0.0}, {1.0, 1.0}}, 100, std::nullopt, 100, 0.0},
        {"one sample", s_Accelerometer, identity, 1, std::nullopt, 100, 0.0},
        {"output without data", TFlags(EKestrixOutput::EGyroscope), identity, 100, std::nullopt, 100, 0.0},
    };
    for (VCase const& test : cases)
    {
        VRun run;
        run.Ramp100Hz(test.m_Samples);
        run.m_Reader.m_TimeMap = test.m_Map;
        VKestrixResample resample(run.m_Reader, run.m_Writers, test.m_Flags);
        bool const result =
            test.m_Period ? resample.Resample(*test.m_Period, test.m_Start) : resample.Resample(test.m_Rate, test.m_Start);
        EXPECT_FALSE(result) << test.m_pName;
        EXPECT_TRUE(run.m_pWriter->m_Samples.empty()) << test.m_pName;
    }
    // A group with fewer than two timing records ends the output at once, as data that ran out.
    VRun run;
    run.Ramp100Hz(5);
    VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
    EXPECT_TRUE(resample.Resample(TUInt64{100}, 0.0));
    EXPECT_TRUE(run.m_pWriter->m_Samples.empty());
}

TEST(Resample, EveryWriterGetsTheSampleOneRefused)
{
    VRun run;
    run.Ramp100Hz(100);
    run.m_pWriter->m_RefuseAt = 3;
    auto second = std::make_unique<VRecordingWriter>();
    VRecordingWriter& rSecond = *second;
    run.m_Writers.push_back(std::move(second));
    VKestrixResample resample(run.m_Reader, run.m_Writers, s_Accelerometer);
    EXPECT_FALSE(resample.Resample(TUInt64{100}, 0.0));
    EXPECT_EQ(run.m_pWriter->m_Samples.size(), 4u);
    EXPECT_EQ(rSecond.m_Samples.size(), 4u);
}

TEST(Resample, GroupsAreTimedApartAndTheFirstToEndStopsTheOutput)
{
    VRun run;
    run.Ramp100Hz(100);
    // High-g at 400 Hz for 0.5 s, starting 0.1 s late: its ramp value is 4 x (t - 0.1).
    run.m_Reader.AddRamp(EKestrixOutput::EHighGAccelerometer, 201);
    run.m_Reader.m_Records[ZEL::EKestrixTimeSource::EHighG] = {Record(0, 0.1), Record(100, 0.35), Record(200, 0.6)};
    TFlags const flags = s_Accelerometer | EKestrixOutput::EHighGAccelerometer;
    VKestrixResample resample(run.m_Reader, run.m_Writers, flags);
    EXPECT_TRUE(resample.Resample(TUInt64{50}, 0.2));
    std::vector<VKestrixSample> const& samples = run.m_pWriter->m_Samples;
    ASSERT_EQ(samples.size(), 20u); // 0.2 .. 0.58 s; 0.6 s would need high-g sample 201
    for (std::size_t k = 0; k < samples.size(); ++k)
    {
        double const instant = 0.2 + static_cast<double>(k) / 50.0;
        EXPECT_NEAR(samples[k].Vector(EKestrixOutput::EAccelerometer)[0], instant * 100.0, 1e-3) << k;
        EXPECT_NEAR(samples[k].Vector(EKestrixOutput::EHighGAccelerometer)[0], (instant - 0.1) * 400.0, 1e-3) << k;
    }
}

TEST(Resample, QuaternionsFollowTheShortArc)
{
    VRun run;
    // Nine-axis orientation turning about z by 90 degrees per sample at 100 Hz.
    std::vector<VKestrixSample> turns;
    for (int i = 0; i < 4; ++i)
    {
        VKestrixSample sample;
        double const half = i * M_PI / 4.0;
        sample.SetQuaternion(EKestrixOutput::ENineAxisQuaternion,
                             {0.0f, 0.0f, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
        turns.push_back(sample);
    }
    run.m_Reader.AddValues(EKestrixOutput::ENineAxisQuaternion, turns);
    run.m_Reader.m_Records[ZEL::EKestrixTimeSource::ELowG] = {Record(0, 0.0), Record(3, 0.03)};
    VKestrixResample resample(run.m_Reader, run.m_Writers, TFlags(EKestrixOutput::ENineAxisQuaternion));
    EXPECT_TRUE(resample.Resample(TUInt64{200}, 0.0));
    std::vector<VKestrixSample> const& samples = run.m_pWriter->m_Samples;
    ASSERT_EQ(samples.size(), 6u); // 0 .. 0.025 s; 0.03 s would need a fifth orientation
    for (std::size_t k = 0; k < samples.size(); ++k)
    {
        double const half = static_cast<double>(k) * M_PI / 8.0; // 45 degrees per output sample
        ZEL::TKestrixQuaternion const& q = samples[k].Quaternion(EKestrixOutput::ENineAxisQuaternion);
        EXPECT_NEAR(q[2], std::sin(half), 1e-6) << k;
        EXPECT_NEAR(q[3], std::cos(half), 1e-6) << k;
    }
}
} // namespace
