/*
 * Writes small binary cache files, opens them through a VTransferSessionDataHandler and checks
 * what a VSessionCacheDataReader makes of them. The reader gives a time map, timing records and
 * converted samples, and each of these comes from its own file. Files have to be written before
 * Handler() is called, and the reader then works on that handler. FillTimeMap settles the origin
 * and the refused rate that the tests query afterwards. A cancel poll handed to the reader is
 * shared by its passes, so a cancel seen in one of them also ends those that follow.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"

#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "tests/FileIO/FileIOTestSupport.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/CacheTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using KestrixDownload::ETimeMapOrigin;
using KestrixDownload::TKestrixTimeMap;
using KestrixDownload::VKestrixSample;
using KestrixDownload::VSessionCacheDataReader;
using KestrixUsbCacheTest::Append;
using KestrixUsbCacheTest::TBytes;
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;
using ZEL::EKestrixOutput;

// Cache files of one prefix in a fresh directory, written from the documented layout.
class SessionCacheFiles : public testing::Test
{
protected:
    // The leading "s" is the prefix that Handler() passes to ReadCache; with another one the
    // handler would not find the file.
    void Write(char const* i_pSuffix, TBytes const& i_rBytes)
    {
        KestrixUsbCacheTest::WriteFile(*m_pDirectory / (std::string("s") + i_pSuffix), i_rBytes);
    }
    // The first argument is taken by value, so the caller's bytes stay as they were. The tests use
    // this to put a partial entry behind whole ones.
    static TBytes Concat(TBytes i_First, TBytes const& i_rSecond)
    {
        i_First.insert(i_First.end(), i_rSecond.begin(), i_rSecond.end());
        return i_First;
    }
    // Raw 16-bit vectors (v, -v, 2v) for each v.
    static TBytes Vectors16(std::vector<std::int16_t> const& i_rValues)
    {
        TBytes bytes;
        for (std::int16_t v : i_rValues)
        {
            Append(bytes, v);
            // Negating or doubling a 16-bit value gives an int, and Append takes its width from
            // the argument's type. Without the casts these two components would be written as
            // 32-bit values and shift what follows.
            Append(bytes, static_cast<std::int16_t>(-v));
            Append(bytes, static_cast<std::int16_t>(2 * v));
        }
        return bytes;
    }
    static TBytes Timing(std::vector<std::pair<std::uint32_t, std::int64_t>> const& i_rEntries)
    {
        TBytes bytes;
        for (auto const& [index, tick] : i_rEntries)
        {
            // An entry is a 32-bit index followed directly by a 64-bit tick, with no padding
            // between them; writing a struct instead could add some.
            Append(bytes, index);
            Append(bytes, tick);
        }
        return bytes;
    }
    // Beacons from frame 100, delivered on a clock running true from 2 s, one per i_Period ticks (25 Hz).
    static TBytes Beacons(int i_Count, std::int64_t i_Period = 640000)
    {
        TBytes bytes;
        for (int i = 0; i < i_Count; ++i)
        {
            std::int32_t const frame = 100 + i;
            // At 16 MHz, 32000000 ticks are 2 s and 640000 ticks are 0.04 s. Beacon 1 is therefore
            // frame 101 at tick 32640000, or 2.04 s. The cast widens before multiplying, so long
            // periods do not overflow an int.
            std::int64_t const tick = 32000000 + static_cast<std::int64_t>(i) * i_Period;
            Append(bytes, frame);
            Append(bytes, tick);
            Append(bytes, tick / 16e6);
            // This last field stays 0.04 even when i_Period asks for another rate, so in the 1 Hz
            // cases it disagrees with the spacing of the ticks.
            Append(bytes, 0.04);
        }
        return bytes;
    }
    std::shared_ptr<KestrixUsb::VTransferSessionDataHandler> Handler()
    {
        return KestrixUsb::VTransferSessionDataHandler::ReadCache(m_pDirectory->Path(), "s");
    }

    // Held by pointer so that a test can swap in an empty directory between its cases.
    std::unique_ptr<KestrixUsbCacheTest::VCacheDirectory> m_pDirectory =
        std::make_unique<KestrixUsbCacheTest::VCacheDirectory>();
};

TEST_F(SessionCacheFiles, TimeMapComesFromTheBeaconsOrTheCaller)
{
    TKestrixTimeMap const given{{5.0, 0.0}, {6.0, 1.0}};
    struct VCase
    {
        char const* m_pName;
        std::optional<int> m_Beacons; // no hard-sync file when empty
        // When this is empty and the beacons give no map, the expected map is the identity {0, 0},
        // {1, 1}.
        TKestrixTimeMap m_Given;
        ETimeMapOrigin m_Origin;
        std::optional<TKestrixTimeMap> m_Map; // from the beacons when empty
        // The default is 25 Hz; 16000000 ticks make it one beacon a second.
        std::int64_t m_BeaconPeriod = 640000;
        double m_RefusedRate = 0.0;
    };
    // Too few beacons and beacons at a wrong rate both fall back to the caller's map, but with
    // different origins. One beacon has no rate to refuse, so it counts as EGivenMap with a rate
    // of 0. Ten beacons at 1 Hz do have one, and it is reported.
    VCase const cases[] = {
        {"no hard sync, no map", std::nullopt, {}, ETimeMapOrigin::EGivenMap, TKestrixTimeMap{{0, 0}, {1, 1}}},
        {"no hard sync", std::nullopt, given, ETimeMapOrigin::EGivenMap, given},
        {"beacons", 50, given, ETimeMapOrigin::EBeacons, std::nullopt},
        {"empty hard-sync file", 0, given, ETimeMapOrigin::EGivenMap, given},
        {"one beacon", 1, given, ETimeMapOrigin::EGivenMap, given},
        {"one beacon, no map", 1, {}, ETimeMapOrigin::EGivenMap, TKestrixTimeMap{{0, 0}, {1, 1}}},
        {"beacons at 1 Hz", 10, given, ETimeMapOrigin::EBeaconsRefused, given, 16000000, 1.0},
        {"beacons at 1 Hz, no map", 10, {}, ETimeMapOrigin::EBeaconsRefused, TKestrixTimeMap{{0, 0}, {1, 1}}, 16000000,
         1.0},
    };
    for (VCase const& test : cases)
    {
        // A hard-sync file left by the case before would turn a "no hard sync" case into a beacon
        // case.
        m_pDirectory = std::make_unique<KestrixUsbCacheTest::VCacheDirectory>();
        // No value writes no file, while 0 writes an empty one. Both have to lead to the caller's
        // map.
        if (test.m_Beacons)
            Write(".hardsync-timing.bin", Beacons(*test.m_Beacons, test.m_BeaconPeriod));
        auto const handler = Handler();
        VSessionCacheDataReader reader(*handler, test.m_Given);
        // The map starts with a point that no case expects, which shows that FillTimeMap replaces
        // the contents instead of appending.
        TKestrixTimeMap map{{9.0, 9.0}};
        reader.FillTimeMap(map);
        EXPECT_EQ(reader.TimeMapOrigin(), test.m_Origin) << test.m_pName;
        EXPECT_DOUBLE_EQ(reader.RefusedBeaconRate(), test.m_RefusedRate) << test.m_pName;
        if (test.m_Map)
        {
            EXPECT_EQ(map, *test.m_Map) << test.m_pName;
            continue;
        }
        ASSERT_EQ(map.size(), 50u) << test.m_pName;
        for (std::size_t i = 0; i < map.size(); ++i)
        {
            // The output time is the frame number divided by 25, so frame 100 lies at exactly 4.0
            // s, while its sensor time is the delivery at 2.0 s. The frames are not counted from
            // zero.
            EXPECT_EQ(map[i].second, (100.0 + i) / 25.0) << i;
            EXPECT_NEAR(map[i].first, 2.0 + i * 0.04, 1e-6) << i;
        }
    }
}

TEST_F(SessionCacheFiles, OutputsAndTimingRecordsFollowTheFiles)
{
    Write(".lowg-accel.bin", Vectors16({2048, 0}));
    Write(".lowg-mag-uncal.bin", Vectors16({1}));
    Write(".highg.bin", Vectors16({205}));
    Write(".lowg-timing.bin", Timing({{0, 16000000}, {60, 17000000}}));
    Write(".mag-timing.bin", Concat(Timing({{0, 16000000}}), TBytes{1, 2, 3})); // a partial entry is never read
    auto const handler = Handler();
    VSessionCacheDataReader reader(*handler, {});
    // The flags follow from the sample files present. The two timing files add none, and the
    // uncalibrated magnetometer file stands for EMagnetometer.
    EXPECT_EQ(reader.OutputFlags(),
              EKestrixOutput::EAccelerometer | EKestrixOutput::EMagnetometer | EKestrixOutput::EHighGAccelerometer);

    FileIOTest::VWarningRecorder warnings;
    // lowG is read again further down, after the magnetometer's records have been fetched, so that
    // later request must not disturb it.
    auto const& lowG = reader.TimeRecords(TFlags(std::uint8_t(0x03))); // accelerometer and gyroscope: low-g
    ASSERT_EQ(lowG.size(), 2u);
    EXPECT_EQ(lowG[1].first, 60u);
    EXPECT_EQ(lowG[1].second.Tick(), 17000000);
    // No calibrated magnetometer samples were written, yet the record is found: the timing file is
    // chosen by the sensor, not by the sample file. The three trailing bytes do not make a second
    // entry.
    EXPECT_EQ(reader.TimeRecords(TFlags(EKestrixOutput::ECalibratedMagnetometer)).size(), 1u);
    // Taken one at a time, the records are those of the list, read from the file again.
    auto const pSource = reader.TimeRecordSource(TFlags(std::uint8_t(0x03)));
    KestrixDownload::TKestrixTimeRecords taken;
    for (KestrixDownload::TKestrixTimeRecord record; pSource->Next(record);)
        taken.push_back(record);
    EXPECT_EQ(taken, lowG);
    EXPECT_TRUE(warnings.Messages().empty());

    // The accelerometer takes its times from the low-g file and the magnetometer from its own, so
    // no single list fits both. The request gives an empty list and a warning.
    EXPECT_TRUE(reader.TimeRecords(EKestrixOutput::EAccelerometer | EKestrixOutput::EMagnetometer).empty());
    EXPECT_TRUE(warnings.Saw("*FlagsTimeSource == TimeSource"));
    EXPECT_TRUE(reader.TimeRecords(TFlags()).empty());
    EXPECT_TRUE(warnings.Saw("FlagsTimeSource.has_value()"));
    EXPECT_TRUE(reader.TimeRecords(TFlags(EKestrixOutput::EHighGAccelerometer)).empty()); // no high-g timing file
    EXPECT_TRUE(warnings.Saw("bTimingFile"));
    // One warning for each of the three refused requests, and none from the valid ones before
    // them.
    EXPECT_EQ(warnings.Messages().size(), 3u);
}

TEST_F(SessionCacheFiles, SamplesAreConvertedAndEndWithTheShortestFile)
{
    // A raw 2048 is 1 g, or 9.80665, so 1024 is half of that. The third value is 0 and is needed
    // below to tell a consumed value from a repeated one.
    Write(".lowg-accel.bin", Vectors16({2048, 1024, 0}));
    Write(".lowg-gyro-uncal.bin", Concat(Vectors16({1000}), TBytes{7, 7})); // one whole value and a partial one
    TBytes quaternion;
    // Three components are stored, with 2^30 standing for 1.0, and the sample holds four. From 1,
    // 0, 0 the remaining one comes out as 0.
    for (std::int32_t v : {1 << 30, 0, 0})
        Append(quaternion, v);
    Write(".lowg-quat9.bin", quaternion);
    TBytes calibrated;
    // 65536 is 2^16 and converts to 1e-6, as the expectations below show.
    for (std::int32_t v : {65536, -65536, 0})
        Append(calibrated, v);
    Write(".lowg-mag-cal.bin", calibrated);
    auto const handler = Handler();
    VSessionCacheDataReader reader(*handler, {});

    VKestrixSample sample;
    TFlags const both = EKestrixOutput::EAccelerometer | EKestrixOutput::EGyroscope;
    // One call takes the next value from each of the four files, which all have at least one whole
    // value.
    ASSERT_TRUE(reader.UpdateSample(both | EKestrixOutput::ENineAxisQuaternion |
                                        EKestrixOutput::ECalibratedMagnetometer,
                                    sample));
    EXPECT_NEAR(sample.m_Accelerometer[0], 9.80665f, 1e-5);
    EXPECT_NEAR(sample.m_Accelerometer[1], -9.80665f, 1e-5);
    // A raw 1000 gives 1.065, and the third component, stored as 2000, gives twice that.
    EXPECT_NEAR(sample.m_Gyroscope[0], 1.065f, 1e-6);
    EXPECT_NEAR(sample.m_Gyroscope[2], 2.13f, 1e-6);
    EXPECT_EQ(sample.m_NineAxisQuaternion, (ZEL::TKestrixQuaternion{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(sample.m_CalibratedMagnetometer[0], 1e-6f, 1e-12);
    EXPECT_NEAR(sample.m_CalibratedMagnetometer[1], -1e-6f, 1e-12);

    // The gyroscope runs out first: the accelerometer member has already taken its next value.
    EXPECT_FALSE(reader.UpdateSample(both, sample));
    EXPECT_NEAR(sample.m_Accelerometer[0], 9.80665f / 2, 1e-5);
    EXPECT_NEAR(sample.m_Gyroscope[0], 1.065f, 1e-6);
    // The failed call used up the accelerometer's second value, so this one gets the third. A
    // caller cannot repeat a failed update without losing a value.
    ASSERT_TRUE(reader.UpdateSample(TFlags(EKestrixOutput::EAccelerometer), sample));
    EXPECT_EQ(sample.m_Accelerometer[0], 0.0f);
    EXPECT_FALSE(reader.UpdateSample(TFlags(EKestrixOutput::EAccelerometer), sample));

    FileIOTest::VWarningRecorder warnings;
    // Asking for an output that has no file also returns false, but with a warning, unlike
    // reaching the end of a file.
    EXPECT_FALSE(reader.UpdateSample(TFlags(EKestrixOutput::EHighGAccelerometer), sample));
    EXPECT_TRUE(warnings.Saw("HandledOutputFlags == i_rOutputFlags"));
}
// A cancel ends every pass over the caches within one poll interval of values: the beacons read and the map built
// from them (screened, then mapped entry by entry), the timing records taken and the samples read. The cancel comes
// at the predicate's n-th look; it is not looked at again after it said so.
TEST_F(SessionCacheFiles, ACancelEndsEveryPassWithinAPollInterval)
{
    // Twenty intervals leave plenty of data behind each cancel, so a pass that stopped early
    // cannot be mistaken for one that reached its end.
    constexpr int s_Values = 20 * KestrixDownload::VCancelPoll::s_Interval;
    Write(".hardsync-timing.bin", Beacons(s_Values));
    std::vector<std::pair<std::uint32_t, std::int64_t>> records;
    std::vector<std::int16_t> values;
    for (int i = 0; i < s_Values; ++i)
    {
        // Consecutive records are 60 samples and 960000 ticks apart, which is 60 ms at 16 MHz.
        records.emplace_back(60 * i, 16000000 + 960000 * static_cast<std::int64_t>(i));
        values.push_back(static_cast<std::int16_t>(i));
    }
    Write(".lowg-timing.bin", Timing(records));
    Write(".lowg-accel.bin", Vectors16(values));
    auto const handler = Handler();
    TKestrixTimeMap const Given{{5.0, 0.0}, {6.0, 1.0}};
    TFlags const Accelerometer(EKestrixOutput::EAccelerometer);

    // The looks of a whole pass: one per interval of the values read, one at the end of the file; then one per
    // interval of the entries screened and of those mapped.
    constexpr int s_ReadLooks = s_Values / KestrixDownload::VCancelPoll::s_Interval + 1;
    struct ICase
    {
        char const* m_pPass;
        int m_CancelAtLook; // 0: never
        ETimeMapOrigin m_Origin;
        std::size_t m_Taken; // timing records taken and samples read
    } const Cases[] = {
        {"no cancel", 0, ETimeMapOrigin::EBeacons, s_Values},
        {"while the beacons are read", 2, ETimeMapOrigin::EGivenMap, 0},
        {"while they are screened", s_ReadLooks + 1, ETimeMapOrigin::EGivenMap, 0},
        {"while they are mapped", 2 * s_ReadLooks + 2, ETimeMapOrigin::EGivenMap, 0},
    };
    for (ICase const& rCase : Cases)
    {
        int looks = 0;
        // This is true for a single look and false again afterwards. A reader that asked once more
        // would carry on and raise the count, so the check of looks below proves that the cancel
        // is remembered. Counting starts at 1, so 0 never matches.
        auto const Cancelled = [&looks, &rCase] { return ++looks == rCase.m_CancelAtLook; };
        VSessionCacheDataReader reader(*handler, Given, KestrixDownload::VCancelPoll(Cancelled));
        TKestrixTimeMap map;
        reader.FillTimeMap(map);
        EXPECT_EQ(reader.TimeMapOrigin(), rCase.m_Origin) << rCase.m_pPass;
        if (rCase.m_CancelAtLook != 0)
        {
            // A cancelled build leaves no half-built map: the caller's map is used, and the origin
            // is EGivenMap, not EBeaconsRefused.
            EXPECT_EQ(map, Given) << rCase.m_pPass;
            EXPECT_EQ(looks, rCase.m_CancelAtLook) << rCase.m_pPass;
        }
        auto const pSource = reader.TimeRecordSource(Accelerometer);
        std::size_t taken = 0;
        for (KestrixDownload::TKestrixTimeRecord record; pSource->Next(record);)
            ++taken;
        // The cancel came during FillTimeMap, yet the record source made afterwards gives nothing,
        // because it goes by the same cancel state.
        EXPECT_EQ(taken, rCase.m_Taken) << rCase.m_pPass;
        VKestrixSample sample;
        std::size_t read = 0;
        while (reader.UpdateSample(Accelerometer, sample))
            ++read;
        EXPECT_EQ(read, rCase.m_Taken) << rCase.m_pPass;
    }

    // A cancel once the map is built and a record was taken: the records stop at the next look, and with them the
    // samples.
    bool cancelled = false;
    // The flag is captured by reference, so setting it later reaches the reader. Unlike the
    // counting predicate above, it then stays true.
    VSessionCacheDataReader reader(*handler, Given, KestrixDownload::VCancelPoll([&cancelled] { return cancelled; }));
    TKestrixTimeMap map;
    reader.FillTimeMap(map);
    ASSERT_EQ(reader.TimeMapOrigin(), ETimeMapOrigin::EBeacons);
    auto const pSource = reader.TimeRecordSource(Accelerometer);
    KestrixDownload::TKestrixTimeRecord record;
    ASSERT_TRUE(pSource->Next(record));
    cancelled = true;
    // Starts at 1 for the record taken before the cancel, so that the limit covers the whole run
    // up to the next look.
    std::size_t taken = 1;
    while (pSource->Next(record))
        ++taken;
    EXPECT_LE(taken, std::size_t{KestrixDownload::VCancelPoll::s_Interval});
    VKestrixSample sample;
    EXPECT_FALSE(reader.UpdateSample(Accelerometer, sample)) << "the reader's data ended with the cancel";
}
} // namespace
