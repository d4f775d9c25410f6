/*
 * Checks the two builders of the sensor-to-output time map, one working from drift waypoints and
 * one from hard-sync beacons, as well as the measured beacon rate. The beacon tests make ideal
 * deliveries on a known straight line, damage some of them, and then look at which frames remain.
 * MappedFrames turns a map back into frame numbers and checks each point against that line, so a
 * wrong point fails even when the count is right. A refused build returns false and leaves an
 * empty map.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace
{
using KestrixDownload::BuildTimeMapFromBeaconFrameTimes;
using KestrixDownload::BuildTimeMapFromDriftWaypoints;
using KestrixDownload::MeasuredBeaconRate;
using KestrixDownload::TKestrixTimeMap;
using TEntries = std::vector<ZEL::IKestrixHardSyncTimeEntry>;

TEST(DriftWaypointMap, PointsFollowTheWaypoints)
{
    struct VCase
    {
        char const* m_pName;
        double m_Start;
        double m_Offset;
        double m_End;
        std::vector<std::pair<double, double>> m_Waypoints;
        TKestrixTimeMap m_Expected;
    };
    // A waypoint is a fraction of the output span and a clock ratio. In the offset case, 0.5 of
    // the span from 1 to 11 gives output 6; that is 5 s past the offset, and divided by the ratio
    // 2 and added to the start 2 it gives sensor time 4.5.
    VCase const cases[] = {
        {"no waypoint", 10.0, 0.0, 5.0, {}, {}},
        {"identity", 10.0, 0.0, 5.0, {{0.0, 1.0}, {1.0, 1.0}}, {{10.0, 0.0}, {15.0, 5.0}}},
        {"drift ratio", 0.0, 0.0, 100.0, {{0.5, 1.001}}, {{50.0 / 1.001, 50.0}}},
        {"offset", 2.0, 1.0, 11.0, {{0.0, 1.0}, {0.5, 2.0}}, {{2.0, 1.0}, {4.5, 6.0}}},
    };
    for (VCase const& test : cases)
    {
        // The old point has to disappear even when there is no waypoint and nothing takes its
        // place.
        TKestrixTimeMap map{{99.0, 99.0}};
        BuildTimeMapFromDriftWaypoints(map, test.m_Start, test.m_Offset, test.m_End, test.m_Waypoints);
        ASSERT_EQ(map.size(), test.m_Expected.size()) << test.m_pName;
        for (std::size_t i = 0; i < map.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(map[i].first, test.m_Expected[i].first) << test.m_pName << " " << i;
            EXPECT_DOUBLE_EQ(map[i].second, test.m_Expected[i].second) << test.m_pName << " " << i;
        }
    }
    TKestrixTimeMap map;
    BuildTimeMapFromDriftWaypoints(map, 0.0, 0.0, 100.0, {{0.5, 1.001}});
    // The value is written out here, so the direction of the ratio is checked without repeating
    // the division used in the table.
    EXPECT_NEAR(map[0].first, 49.95004995004995, 1e-12);
}

// Beacon n delivered at sensor time 3 s + n / 25 s, as 16 MHz ticks.
ZEL::IKestrixHardSyncTimeEntry Beacon(TInt32 i_Frame, double i_ExtraSeconds = 0.0)
{
    // Frame 25 is delivered at 4 s, or tick 64000000. Rounding matters because frame / 25.0 is
    // often inexact, and truncating could lose a tick.
    double const seconds = 3.0 + i_Frame / 25.0 + i_ExtraSeconds;
    return {i_Frame, ZEL::ITick<16000000>(std::llround(seconds * 16000000.0))};
}

TEntries Beacons(TInt32 i_First, TInt32 i_Count)
{
    TEntries entries;
    for (TInt32 frame = i_First; frame < i_First + i_Count; ++frame)
        entries.push_back(Beacon(frame));
    return entries;
}

// The frames of the map's points (output time times 25), checking each point lies on the true line.
std::vector<TInt32> MappedFrames(TKestrixTimeMap const& i_rMap)
{
    std::vector<TInt32> frames;
    for (auto const& [sensor, output] : i_rMap)
    {
        // Rounded, because output times 25 may fall just beside the whole number. The next check
        // then requires the output to be exactly that frame over 25.
        TInt32 const frame = static_cast<TInt32>(std::lround(output * 25.0));
        EXPECT_EQ(output, frame / 25.0);
        // The beacons start at 3 s for frame 0, so sensor time is output time plus 3. This holds
        // just for entries made by Beacon.
        EXPECT_NEAR(sensor, 3.0 + output, 1e-6) << frame;
        frames.push_back(frame);
    }
    return frames;
}

TEST(BeaconMap, UnusableEntriesAreLeftOut)
{
    struct VCase
    {
        char const* m_pName;
        TEntries m_Entries;
        std::vector<TInt32> m_Frames; // empty: the builder refuses
    };
    TEntries repeated = Beacons(0, 60);
    // Delivered at 4.18 s, between its neighbours at 4.16 s and 4.20 s, so the repeated frame
    // number is the sole reason to drop it. The first delivery of frame 29 is kept.
    repeated[30] = Beacon(29, 0.02); // frame repeated, later delivery
    TEntries backwards = Beacons(0, 60);
    backwards[40].m_BeaconSyncFrameNumber = 12;
    TEntries earlier = Beacons(0, 60);
    // Equal times are enough to drop the later entry; entry 49 stays.
    earlier[50].m_BeaconDeliveryTime = earlier[49].m_BeaconDeliveryTime; // delivery time not increasing
    TEntries farAhead = Beacons(0, 60);
    // If this number were accepted as the newest frame, frames 21 to 59 would all look like steps
    // backwards.
    farAhead[20].m_BeaconSyncFrameNumber = 2000000000; // a corrupt frame number does not hide the rest
    TEntries gap = Beacons(0, 10);
    TEntries const later = Beacons(5000, 10); // beacons lost for 200 s: kept
    gap.insert(gap.end(), later.begin(), later.end());

    std::vector<TInt32> all(60);
    for (TInt32 i = 0; i < 60; ++i)
        all[i] = i;
    // Works on a copy, so all stays complete for the next case. Position and frame number agree
    // because all holds 0 to 59 in order.
    auto without = [&](std::vector<TInt32> i_Frames, TInt32 i_Frame) {
        i_Frames.erase(i_Frames.begin() + i_Frame);
        return i_Frames;
    };
    std::vector<TInt32> gapFrames;
    for (auto const& entry : gap)
        gapFrames.push_back(entry.m_BeaconSyncFrameNumber);

    // Two usable beacons are the fewest that give a map. Five copies of frame 4 leave one usable
    // entry and are refused like a single beacon.
    VCase const cases[] = {
        {"none", {}, {}},
        {"one", Beacons(7, 1), {}},
        {"two", Beacons(7, 2), {7, 8}},
        {"all repeated", TEntries(5, Beacon(4)), {}},
        {"repeated frame", repeated, without(all, 30)},
        {"backward frame", backwards, without(all, 40)},
        {"delivery not later", earlier, without(all, 50)},
        {"frame far ahead", farAhead, without(all, 20)},
        {"long gap", gap, gapFrames},
    };
    for (VCase const& test : cases)
    {
        TKestrixTimeMap map{{1.0, 1.0}};
        bool const built = BuildTimeMapFromBeaconFrameTimes(map, test.m_Entries, 25);
        EXPECT_EQ(built, !test.m_Frames.empty()) << test.m_pName;
        EXPECT_EQ(MappedFrames(map), test.m_Frames) << test.m_pName;
    }
    TKestrixTimeMap map;
    // A rate of zero cannot turn frame numbers into times, so the build is refused even with good
    // beacons.
    EXPECT_FALSE(BuildTimeMapFromBeaconFrameTimes(map, Beacons(0, 10), 0));
    EXPECT_TRUE(map.empty());
}

// Runs of one to five delivery times or frames far off, first, in the middle or last: each costs its own entries
// alone, and every other point lies on the true line.
TEST(BeaconMap, ARunOfCorruptEntriesCostsItsOwnEntriesAlone)
{
    struct VCorruption
    {
        char const* m_pName;
        TInt32 m_FrameShift;
        double m_Seconds; // added to the delivery times
    };
    VCorruption const corruptions[] = {
        {"delivered 100 s late", 0, 100.0},
        {"delivered 100 s early", 0, -100.0},
        {"frames far ahead", 1000000, 0.0},
    };
    for (VCorruption const& corruption : corruptions)
    {
        // The first two values are start positions; 200 stands for a run that ends with the last
        // entry.
        for (TInt32 const first : {0, 100, 200})
        {
            for (TInt32 length = 1; length <= 5; ++length)
            {
                // A run of three at the end starts at 197 and covers 197 to 199.
                TInt32 const start = first == 200 ? 200 - length : first;
                TEntries entries = Beacons(0, 200);
                std::vector<TInt32> kept;
                for (TInt32 frame = 0; frame < 200; ++frame)
                {
                    if (frame < start || frame >= start + length)
                        kept.push_back(frame);
                    else
                        entries[frame] = {frame + corruption.m_FrameShift,
                                          Beacon(frame, corruption.m_Seconds).m_BeaconDeliveryTime};
                }
                TKestrixTimeMap map;
                EXPECT_TRUE(BuildTimeMapFromBeaconFrameTimes(map, entries, 25));
                EXPECT_EQ(MappedFrames(map), kept) << corruption.m_pName << ", " << length << " from " << start;
            }
        }
    }
}

// The map is built only from beacons that came at the given rate, within 1000 ppm and two frames over half the
// recording: jitter, lost beacons and a few corrupt ones are no other rate. The measured rate is the median over
// those spans.
TEST(BeaconMap, BeaconsAtAnotherRateGiveNoMap)
{
    // n beacons at the rate from frame 1000 on, each delivered up to i_Jitter seconds late.
    auto const AtRate = [](double i_Rate, TInt32 i_Count, double i_Jitter = 0.0) {
        TEntries entries;
        for (TInt32 i = 0; i < i_Count; ++i)
        {
            // The pattern (i * 7) % 5 runs through 0, 2, 4, 1, 3, which makes the delay 0, a half,
            // all, a quarter and three quarters of i_Jitter. It is uneven but the same in every
            // run.
            double const seconds = 3.0 + (1000 + i) / i_Rate + i_Jitter * ((i * 7) % 5) / 4.0;
            entries.push_back({1000 + i, ZEL::ITick<16000000>(std::llround(seconds * 16000000.0))});
        }
        return entries;
    };
    TEntries lost = AtRate(25.0, 250);
    lost.erase(lost.begin() + 10, lost.begin() + 60);
    // After the first erase, index 100 is the beacon that was at 150, so the losses are 50 in a
    // row and a single one elsewhere.
    lost.erase(lost.begin() + 100, lost.begin() + 101);
    TEntries corrupt = AtRate(25.0, 250);
    // Half a second late at the front and half a second early at the back shorten the span from
    // 9.96 s to 8.96 s. A rate taken from the two ends alone would be about 27.8 Hz; the median
    // has to ignore them.
    corrupt.front().m_BeaconDeliveryTime = corrupt.front().m_BeaconDeliveryTime + ZEL::ITick<16000000>(8000000);
    corrupt.back().m_BeaconDeliveryTime = corrupt.back().m_BeaconDeliveryTime - ZEL::ITick<16000000>(8000000);
    corrupt[120].m_BeaconDeliveryTime = corrupt[120].m_BeaconDeliveryTime + ZEL::ITick<16000000>(4000000);
    // 500 ppm is half of the allowed 1000 ppm, so the map is still built and the measured rate is
    // about 24.99 Hz.
    TEntries drifting = AtRate(25.0 * (1.0 - 500e-6), 2500);

    struct VCase
    {
        char const* m_pName;
        TEntries m_Entries;
        bool m_bBuilt;
        double m_Rate;
    };
    // 24 Hz is the closest refused rate. Half of that recording is about 120 frames in 5 s, where
    // 25 Hz would bring 125, which is more than the two frames and 1000 ppm allowed. For two
    // beacons at 1 Hz, one frame took the time of 25.
    VCase const cases[] = {
        {"25 Hz", AtRate(25.0, 250), true, 25.0},
        {"25 Hz, delivered up to 10 ms late", AtRate(25.0, 250, 0.01), true, 25.0},
        {"25 Hz, two beacons", AtRate(25.0, 2), true, 25.0},
        {"25 Hz, 51 beacons lost", lost, true, 25.0},
        {"25 Hz, three delivered a quarter or half a second off", corrupt, true, 25.0},
        {"25 Hz from a clock 500 ppm slow", drifting, true, 25.0 * (1.0 - 500e-6)},
        {"1 Hz", AtRate(1.0, 10), false, 1.0},
        {"1 Hz, two beacons", AtRate(1.0, 2), false, 1.0},
        {"20 Hz", AtRate(20.0, 200), false, 20.0},
        {"30 Hz", AtRate(30.0, 300), false, 30.0},
        {"24 Hz", AtRate(24.0, 240), false, 24.0},
    };
    for (VCase const& test : cases)
    {
        TKestrixTimeMap map;
        EXPECT_EQ(BuildTimeMapFromBeaconFrameTimes(map, test.m_Entries, 25), test.m_bBuilt) << test.m_pName;
        EXPECT_EQ(map.empty(), !test.m_bBuilt) << test.m_pName;
        // Measured from the entries without the expected rate, so a refused recording still has a
        // rate that can be reported.
        std::optional<double> const rate = MeasuredBeaconRate(test.m_Entries);
        ASSERT_TRUE(rate) << test.m_pName;
        EXPECT_NEAR(*rate, test.m_Rate, test.m_Rate * 1e-3) << test.m_pName;
    }
    // A single beacon spans no time, so there is no rate, as opposed to a rate of zero.
    EXPECT_FALSE(MeasuredBeaconRate(AtRate(25.0, 1)));
}

TEST(BeaconMap, LongRecordingsRunInAThousandEntries)
{
    TKestrixTimeMap map;
    // 200 s of beacons, with frames starting at 100. No point may be lost or merged in a long
    // recording.
    ASSERT_TRUE(BuildTimeMapFromBeaconFrameTimes(map, Beacons(100, 5000), 25));
    ASSERT_EQ(map.size(), 5000u);
    // Called for the checks it makes on each point; the returned frames are not needed.
    MappedFrames(map);
}
} // namespace
