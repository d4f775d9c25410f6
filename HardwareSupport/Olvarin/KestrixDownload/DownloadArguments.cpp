/*
 * Vets a download request and converts its range into the units that the sensor lookups take.
 * CheckDownloadArguments has to pass first, because its limits keep the later conversions in
 * range. DownloadRangeTicks is the shared step: beacon frames and 16 MHz ticks are both derived
 * from its 135 MHz ticks. DownloadTransferRange handles the way back, turning a lookup's reply
 * into a half-open record range.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadArguments.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"

#include <cmath>
#include <limits>

namespace KestrixDownload
{
namespace
{
using TTick135 = ZEL::ITick<135000000>;

constexpr double s_BeaconRateInHz = ZEL::KESTRIX_BEACON_RATE_HZ;
constexpr double s_TickLimit = 4611686018427387904.0;  // 2^62
constexpr double s_FrameLimit = 2147483648.0;          // 2^31

TTick135 BeaconPeriod()
{
    return TTick135::TickFromHz(s_BeaconRateInHz);
}

// The range end in 135 MHz ticks, within the limit.
bool FitsTicks(double i_Periods, TTick135 i_Period)
{
    // The product is formed in floating point, so an oversized range is caught here instead of
    // overflowing an integer tick count.
    return std::fabs(i_Periods * static_cast<double>(i_Period.Tick())) < s_TickLimit;
}

// The frame index of a time in seconds, plus the offset, within the 32-bit frames.
bool FitsFrames(double i_Periods, TTick135 i_Period, double i_Offset)
{
    double const frames = i_Periods * i_Period.ToSeconds() * s_BeaconRateInHz + i_Offset;
    return frames > -s_FrameLimit && frames < s_FrameLimit;
}
} // namespace

ZEL::IResult CheckDownloadArguments(VDownloadArguments const& i_rArguments)
{
    if (i_rArguments.m_Period.Tick() <= 0)
        return ZEL::Result::InvalidValue;
    for (auto const& [fraction, ratio] : i_rArguments.m_DriftRatioWaypoints)
    {
        if (!std::isfinite(fraction) || !std::isfinite(ratio) || !(ratio > 0.0))
            return ZEL::Result::InvalidValue;
    }
    ZEL::IKestrixCaptureRecord const& record = i_rArguments.m_CaptureRecord;
    // A whole session uses neither start, end nor record period, so those are left unchecked.
    if (record.IsWholeSession())
        return ZEL::Result::Ok;
    if (record.m_Period.Tick() <= 0 || !std::isfinite(record.m_Start) || !std::isfinite(record.m_End) ||
        record.m_Start > record.m_End || !FitsTicks(record.m_Start, record.m_Period) ||
        !FitsTicks(record.m_End, record.m_Period))
        return ZEL::Result::InvalidValue;
    // The end is tested with an offset of 1 because DownloadRangeBeaconFrames adds 1 before its
    // cast, and casting a double outside the 32-bit range is undefined.
    if (record.m_RangeKind == ZEL::KESTRIX_RANGE_KIND_HARD_SYNC &&
        (!FitsFrames(record.m_Start, record.m_Period, 0.0) || !FitsFrames(record.m_End, record.m_Period, 1.0)))
        return ZEL::Result::InvalidValue;
    return ZEL::Result::Ok;
}

std::pair<TTick135, TTick135> DownloadRangeTicks(ZEL::IKestrixCaptureRecord const& i_rRecord)
{
    if (i_rRecord.IsWholeSession())
        return {TTick135(0), TTick135(0)};
    return {TTick135::TickFromFloatingPointSampleIndex(i_rRecord.m_Start, i_rRecord.m_Period),
            TTick135::TickFromFloatingPointSampleIndex(i_rRecord.m_End, i_rRecord.m_Period)};
}

std::pair<ZEL::TInt32, ZEL::TInt32> DownloadRangeBeaconFrames(ZEL::IKestrixCaptureRecord const& i_rRecord)
{
    auto const [start, end] = DownloadRangeTicks(i_rRecord);
    // At 25 Hz a range from 1.5 s to 2.02 s gives 37.5 and 50.5 + 1, so frames [37, 51).
    return {static_cast<ZEL::TInt32>(start.ToFloatingPointSampleIndex(BeaconPeriod())),
            static_cast<ZEL::TInt32>(end.ToFloatingPointSampleIndex(BeaconPeriod()) + 1.0)};
}

std::pair<ZEL::ITick<16000000>, ZEL::ITick<16000000>> DownloadRangeSensorTicks(
    ZEL::IKestrixCaptureRecord const& i_rRecord)
{
    auto const [start, end] = DownloadRangeTicks(i_rRecord);
    // 135 ticks of the fine clock make 16 sensor ticks, so most values have no exact counterpart
    // and the conversion must be the lossy one.
    std::pair<ZEL::ITick<16000000>, ZEL::ITick<16000000>> ticks{ZEL::ITick<16000000>(0), ZEL::ITick<16000000>(0)};
    ticks.first.LossyConvertFrom(start);
    ticks.second.LossyConvertFrom(end);
    return ticks;
}

ZEL::IResult DownloadTransferRange(ZEL::IKestrixSessionRecordRangeReply const& i_rReply, ZEL::TInt32& o_rFirst,
                                   ZEL::TInt32& o_rEnd)
{
    constexpr ZEL::TInt32 s_LastRecord = std::numeric_limits<ZEL::TInt32>::max();
    if (i_rReply.m_FirstRecord < 0 || i_rReply.m_LastRecord < i_rReply.m_FirstRecord)
        return ZEL::Result::InvalidFormat;
    o_rFirst = i_rReply.m_FirstRecord;
    // A last record of 9 gives an end of 10; adding 1 to the largest value would overflow, so it
    // is kept as it is.
    o_rEnd = i_rReply.m_LastRecord == s_LastRecord ? s_LastRecord : i_rReply.m_LastRecord + 1;
    return ZEL::Result::Ok;
}
} // namespace KestrixDownload
