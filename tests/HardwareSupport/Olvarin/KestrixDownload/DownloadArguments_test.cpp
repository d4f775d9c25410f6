/*
 * Tests which download arguments are refused, and how a requested range becomes ticks and beacon
 * frames and a range reply becomes the records to transfer. A range is counted in periods of its
 * own record, 10 Hz in most cases here, and is converted to 135 MHz ticks, 16 MHz sensor ticks or
 * 25 Hz beacon frames. The limits tested in the check belong to those conversions: a range has to
 * stay inside 2^62 ticks and, for kind 2, its frames inside 32 bits. All of it is plain
 * computation without a device.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadArguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using KestrixDownload::CheckDownloadArguments;
using KestrixDownload::VDownloadArguments;
using TTick135 = ZEL::ITick<135000000>;

constexpr double s_Inf = std::numeric_limits<double>::infinity();
constexpr double s_NaN = std::numeric_limits<double>::quiet_NaN();

// A range of kind i_Kind from i_Start to i_End periods of 10 Hz.
VDownloadArguments Range(int i_Kind, double i_Start, double i_End)
{
    VDownloadArguments arguments;
    // 135,000,000 / 10 gives 13,500,000 ticks a period, so a start of 1.5 lies at tick 20,250,000.
    arguments.m_CaptureRecord.m_Period = TTick135::TickFromHz(10);
    arguments.m_CaptureRecord.m_RangeKind = static_cast<TUInt8>(i_Kind);
    arguments.m_CaptureRecord.m_Start = i_Start;
    arguments.m_CaptureRecord.m_End = i_End;
    return arguments;
}

TEST(DownloadArguments, DefaultsAndWhatIsRefusedBeforeQueueing)
{
    VDownloadArguments const defaults;
    // 1,350,000 ticks of 135 MHz are 10 ms, a rate of 100 Hz.
    EXPECT_EQ(defaults.m_Period, TTick135(1350000));
    EXPECT_TRUE(defaults.m_bRemoveCache);
    EXPECT_TRUE(defaults.m_CaptureRecord.IsWholeSession());
    // A record period of 0 passes here only because the record asks for the whole session; with a
    // real range it is refused, as a case below shows.
    EXPECT_EQ(defaults.m_CaptureRecord.m_Period, TTick135(0));
    EXPECT_EQ(CheckDownloadArguments(defaults), ZEL::Result::Ok);

    // An end of 0 or NaN selects the whole session, and the start beside it is then not looked at,
    // so even a NaN or infinite start passes.
    struct VCase
    {
        char const* m_pName;
        VDownloadArguments m_Arguments;
        bool m_bValid;
    };
    auto withPeriod = [](long long i_Ticks) {
        VDownloadArguments arguments;
        arguments.m_Period = TTick135(i_Ticks);
        return arguments;
    };
    // The first waypoint is valid, so the second alone decides. Its ratio must be finite and above
    // 0; its fraction must be finite but may exceed 1.
    auto withWaypoint = [](double i_Fraction, double i_Ratio) {
        VDownloadArguments arguments;
        arguments.m_DriftRatioWaypoints = {{0.0, 1.0}, {i_Fraction, i_Ratio}};
        return arguments;
    };
    // The range from 1 to 2 keeps the record from counting as the whole session, which would hide
    // a bad period.
    auto withRecordPeriod = [](long long i_Ticks) {
        VDownloadArguments arguments = Range(0, 1.0, 2.0);
        arguments.m_CaptureRecord.m_Period = TTick135(i_Ticks);
        return arguments;
    };
    // 2^62 ticks of 135 MHz are 34,160,637,173 s: 341,606,371,735.5 periods of 10 Hz; 2^31 beacon frames at 25 Hz
    // are 858,993,459 periods.
    VCase const cases[] = {
        {"period 0", withPeriod(0), false},
        {"negative period", withPeriod(-1), false},
        {"period 1 tick", withPeriod(1), true},
        {"ratio 0", withWaypoint(1.0, 0.0), false},
        {"negative ratio", withWaypoint(1.0, -1.0), false},
        {"infinite ratio", withWaypoint(1.0, s_Inf), false},
        {"NaN ratio", withWaypoint(1.0, s_NaN), false},
        {"NaN fraction", withWaypoint(s_NaN, 1.0), false},
        {"infinite fraction", withWaypoint(s_Inf, 1.0), false},
        {"fraction beyond 1", withWaypoint(2.0, 0.5), true},
        {"whole session ignores the range", Range(0, s_NaN, 0.0), true},
        {"NaN end: whole session", Range(0, s_Inf, s_NaN), true},
        {"range", Range(0, 1.0, 2.0), true},
        {"empty range", Range(0, 2.0, 2.0), true},
        {"negative start", Range(0, -5.0, 2.0), true},
        {"start after end", Range(0, 3.0, 2.0), false},
        {"NaN start", Range(0, s_NaN, 2.0), false},
        {"infinite end", Range(0, 1.0, s_Inf), false},
        {"record period 0", withRecordPeriod(0), false},
        {"negative record period", withRecordPeriod(-5), false},
        {"end at the tick limit", Range(0, 0.0, 341606371736.0), false},
        {"end below the tick limit", Range(0, 0.0, 341606371000.0), true},
        {"start below the negative limit", Range(0, -341606371736.0, 1.0), false},
        {"kind 2 end beyond the frames", Range(2, 0.0, 858993459.0), false},
        {"kind 2 end within the frames", Range(2, 0.0, 858993458.0), true},
        {"kind 2 start below the frames", Range(2, -858993460.0, 1.0), false},
        {"kind 0 end beyond the frames", Range(0, 0.0, 858993459.0), true},
    };
    // One period of 10 Hz is 2.5 beacon frames. An end of 858993458 gives frame 2147483645, and
    // one more still fits 32 bits; 858993459 gives 2147483647, where one more overflows. Kind 0 is
    // not held to the frame limit, so it accepts that same end.
    for (VCase const& test : cases)
        EXPECT_EQ(CheckDownloadArguments(test.m_Arguments),
                  test.m_bValid ? ZEL::Result::Ok : ZEL::Result::InvalidValue)
            << test.m_pName;
}

TEST(DownloadArguments, RangesBecomeTicksAndBeaconFrames)
{
    // Kind 2 from 0 to 2 periods of 10 Hz: 0.2 s are 5 beacon periods at 25 Hz, the end one frame on: [0, 6).
    ZEL::IKestrixCaptureRecord record = Range(2, 0.0, 2.0).m_CaptureRecord;
    EXPECT_EQ(KestrixDownload::DownloadRangeBeaconFrames(record), std::make_pair(0, 6));
    // Fractions of a period: 1.5 and 2.25 periods of 10 Hz; frames truncated toward zero.
    record = Range(2, 1.5, 2.25).m_CaptureRecord;
    EXPECT_EQ(KestrixDownload::DownloadRangeTicks(record), std::make_pair(TTick135(20250000), TTick135(30375000)));
    // 0.15 s * 25 = 3.75 becomes frame 3; 0.225 s * 25 = 5.625 becomes 5, and the end goes one
    // further to 6.
    EXPECT_EQ(KestrixDownload::DownloadRangeBeaconFrames(record), std::make_pair(3, 6));
    EXPECT_EQ(KestrixDownload::DownloadRangeSensorTicks(record),
              std::make_pair(ZEL::ITick<16000000>(2400000), ZEL::ITick<16000000>(3600000)));
    // The emulator's sessions start 1,000 s into the sensor clock.
    record = Range(0, 10015.0, 10045.0).m_CaptureRecord;
    // 10015 periods are 1001.5 s, times 16,000,000 ticks. The results exceed 32 bits, so the
    // arithmetic has to be done in 64.
    EXPECT_EQ(KestrixDownload::DownloadRangeSensorTicks(record),
              std::make_pair(ZEL::ITick<16000000>(16024000000LL), ZEL::ITick<16000000>(16072000000LL)));
    // A whole-session record gives 0 to 0, so this pair must not be taken for a range without
    // content.
    EXPECT_EQ(KestrixDownload::DownloadRangeTicks(VDownloadArguments().m_CaptureRecord),
              std::make_pair(TTick135(0), TTick135(0)));
}

TEST(DownloadArguments, RangeRepliesBecomeTheRecordsToTransfer)
{
    // A reply names its last record inclusively, while the transfer uses an end one past it: 3 to
    // 7 becomes 3 to 8. For the largest value one more would overflow, so the end stays there, the
    // same as for a last record one lower.
    constexpr TInt32 s_Last = std::numeric_limits<TInt32>::max();
    struct VCase
    {
        TInt32 m_First;
        TInt32 m_Last;
        bool m_bValid;
        TInt32 m_End;
    };
    VCase const cases[] = {
        {0, s_Last, true, s_Last}, {3, 7, true, 8},      {3, 3, true, 4},        {0, s_Last - 1, true, s_Last},
        {-1, 5, false, 0},         {5, 4, false, 0},     {5, -1, false, 0},      {-2, -1, false, 0},
    };
    for (VCase const& test : cases)
    {
        // No valid case yields -7, so finding it afterwards proves that a refused reply left both
        // outputs untouched.
        TInt32 first = -7;
        TInt32 end = -7;
        ZEL::IResult const result = KestrixDownload::DownloadTransferRange({test.m_First, test.m_Last}, first, end);
        EXPECT_EQ(result, test.m_bValid ? ZEL::Result::Ok : ZEL::Result::InvalidFormat) << test.m_First;
        EXPECT_EQ(first, test.m_bValid ? test.m_First : -7) << test.m_First;
        EXPECT_EQ(end, test.m_bValid ? test.m_End : -7) << test.m_First;
    }
}
} // namespace
