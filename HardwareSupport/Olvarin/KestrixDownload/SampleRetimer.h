// KestrixDownload::VSampleRetimer: places the output instants of one time group among the group's source
// samples: each timing record (sample index, sensor tick) is mapped through the time map onto the output time
// line, and each output instant then falls between two source samples. KestrixDownload::VOutputClock gives the
// output instants. Plain values: one user at a time.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/PiecewiseLinearFunction.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SequenceScreen.h"

#include <memory>
#include <optional>
#include <utility>

namespace KestrixDownload
{
// Output sample k lies at k / rate + start seconds, or at k x period / 135 MHz + start with the integer product
// formed first, so that a period that is no whole number of hertz (562.5 Hz, a configured 256 Hz) keeps its
// instants on the ticks the writers label them with.
class VOutputClock
{
public:
    // Nothing when the rate is 0.
    static std::optional<VOutputClock> FromRate(TUInt64 i_RateInHz, double i_StartInSeconds);
    // Nothing when the period is 0 or below.
    static std::optional<VOutputClock> FromPeriod(ZEL::ITick<135000000> i_Period, double i_StartInSeconds);

    double InstantInSeconds(TUInt64 i_Sample) const;

private:
    VOutputClock(TUInt64 i_RateInHz, TInt64 i_PeriodTicks, double i_StartInSeconds);

    TUInt64 m_RateInHz;    // 0 when the period holds
    TInt64 m_PeriodTicks;  // 135 MHz ticks
    double m_StartInSeconds;
};

class VSampleRetimer
{
public:
    using TMappedRecord = std::pair<double, TInt64>; // (output seconds, sample index)

    // Takes the records one at a time as the instants reach them, mapped through the time map (two points at
    // least, sensor time strictly increasing; it must outlive the retimer), so that only the segment in use is
    // held. A record that does not lie on the line of sample index against tick that the records around it
    // follow (VSequenceScreen, within a second and 1000 ppm) is left out, as is one whose mapped time does
    // not increase: a corrupt tick or index, or a run of them, costs its own records alone, while a pause or a
    // change of rate is taken up.
    VSampleRetimer(TKestrixTimeMap const& i_rTimeMap, VOutputClock const& i_rClock,
                   std::unique_ptr<IKestrixTimeRecordSource> i_pRecords);
    VSampleRetimer(VSampleRetimer&&) noexcept = default;
    VSampleRetimer(VSampleRetimer const&) = delete;
    VSampleRetimer& operator=(VSampleRetimer const&) = delete;

    // The source position of output sample k (k not below any given before): the sample index, and the
    // fraction of the way to the next sample (negative, down to -1, before the first record: one source
    // period of extrapolation at most, earlier instants repeat that value). False when fewer than two records
    // were kept or the instant lies beyond the last record.
    bool NextSample(TUInt64 i_Sample, TUInt32& o_rIndex, double& o_rFraction);
    // The output times of the sample before the first kept record's (down to which NextSample extrapolates) and
    // of the sample before the last record's: NextSample places instants from the former to below the latter
    // on or between samples the group holds (when its files hold the samples its records name). False when
    // fewer than two records were kept. It takes every record: a retimer asked for its span places no sample.
    bool FilledSpan(double& o_rFirst, double& o_rLast);

private:
    using TTimeMapCursor = VPiecewiseLinearFunction<TKestrixTimeMap::const_iterator>;
    using TStampOf = VStamp (*)(TKestrixTimeRecord const&);
    using TScreen = VSequenceScreen<TKestrixTimeRecord, TStampOf>;

    // The next record kept, on the output time line; false when none is left.
    bool NextMapped(TMappedRecord& o_rRecord);
    // Moves the segment on by one record; false when none is left.
    bool Advance();

    TTimeMapCursor m_TimeMapFunction;
    VOutputClock m_Clock;
    std::unique_ptr<IKestrixTimeRecordSource> m_pRecords;
    TScreen m_Screen;
    // The segment in use: from m_Lower to m_Upper, once two records were kept.
    bool m_bSegment = false;
    TMappedRecord m_Lower;
    TMappedRecord m_Upper;
    // The last record kept.
    std::optional<TMappedRecord> m_LastMapped;
};
} // namespace KestrixDownload
