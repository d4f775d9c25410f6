#include "HardwareSupport/Olvarin/KestrixDownload/SampleRetimer.h"

#include <algorithm>
#include <cmath>

namespace KestrixDownload
{
std::optional<VOutputClock> VOutputClock::FromRate(TUInt64 i_RateInHz, double i_StartInSeconds)
{
    if (i_RateInHz == 0)
        return std::nullopt;
    return VOutputClock(i_RateInHz, 0, i_StartInSeconds);
}

std::optional<VOutputClock> VOutputClock::FromPeriod(ZEL::ITick<135000000> i_Period, double i_StartInSeconds)
{
    if (i_Period.Tick() <= 0)
        return std::nullopt;
    return VOutputClock(0, i_Period.Tick(), i_StartInSeconds);
}

VOutputClock::VOutputClock(TUInt64 i_RateInHz, TInt64 i_PeriodTicks, double i_StartInSeconds)
    : m_RateInHz(i_RateInHz), m_PeriodTicks(i_PeriodTicks), m_StartInSeconds(i_StartInSeconds)
{
}

double VOutputClock::InstantInSeconds(TUInt64 i_Sample) const
{
    if (m_RateInHz != 0)
        return static_cast<double>(i_Sample) / static_cast<double>(m_RateInHz) + m_StartInSeconds;
    // Exact while the product stays below 2^127; the quotient is then rounded once.
    unsigned __int128 const ticks = static_cast<unsigned __int128>(i_Sample) * static_cast<TUInt64>(m_PeriodTicks);
    return static_cast<double>(ticks) / 135000000.0 + m_StartInSeconds;
}

namespace
{
// A record's stamp: its sample index at its tick.
VStamp StampOf(TKestrixTimeRecord const& i_rRecord)
{
    return {static_cast<TInt64>(i_rRecord.first), i_rRecord.second.Tick()};
}

// One sample period on the segment, at its records' spacing.
double Period(VSampleRetimer::TMappedRecord const& i_rLower, VSampleRetimer::TMappedRecord const& i_rUpper)
{
    return (i_rUpper.first - i_rLower.first) / static_cast<double>(i_rUpper.second - i_rLower.second);
}
} // namespace

VSampleRetimer::VSampleRetimer(TKestrixTimeMap const& i_rTimeMap, VOutputClock const& i_rClock,
                               std::unique_ptr<IKestrixTimeRecordSource> i_pRecords)
    : m_TimeMapFunction(i_rTimeMap.begin(), i_rTimeMap.end()), m_Clock(i_rClock), m_pRecords(std::move(i_pRecords)),
      m_Screen(&StampOf)
{
    m_bSegment = NextMapped(m_Lower) && NextMapped(m_Upper);
}

bool VSampleRetimer::NextMapped(TMappedRecord& o_rRecord)
{
    auto take = [this](TKestrixTimeRecord& o_rTaken) { return m_pRecords && m_pRecords->Next(o_rTaken); };
    TKestrixTimeRecord record;
    while (m_Screen.Next(take, record))
    {
        // Kept records come in increasing tick: the map's cursor only moves forwards.
        m_TimeMapFunction.MoveToNextValue(record.second.ToSeconds());
        double const outputTime = m_TimeMapFunction.Value();
        if (!std::isfinite(outputTime) || (m_LastMapped && !(outputTime > m_LastMapped->first)))
            continue;
        o_rRecord = m_LastMapped.emplace(outputTime, static_cast<TInt64>(record.first));
        return true;
    }
    return false;
}

bool VSampleRetimer::Advance()
{
    TMappedRecord next;
    if (!NextMapped(next))
        return false;
    m_Lower = m_Upper;
    m_Upper = next;
    return true;
}

bool VSampleRetimer::NextSample(TUInt64 i_Sample, TUInt32& o_rIndex, double& o_rFraction)
{
    if (!m_bSegment)
        return false;
    // The segment for the instant: the first one reaching it, else the last (instants never go back).
    double const instant = m_Clock.InstantInSeconds(i_Sample);
    while (instant > m_Upper.first && Advance())
    {
    }
    double const fraction = (instant - m_Lower.first) / (m_Upper.first - m_Lower.first);
    if (!(fraction <= 1.0))
        return false;
    double const position = std::max(static_cast<double>(m_Upper.second - m_Lower.second) * fraction, -1.0);
    TInt64 const whole = static_cast<TInt64>(std::max(std::floor(position), 0.0));
    o_rIndex = static_cast<TUInt32>(m_Lower.second + whole);
    o_rFraction = position - static_cast<double>(whole);
    return true;
}

bool VSampleRetimer::FilledSpan(double& o_rFirst, double& o_rLast)
{
    if (!m_bSegment)
        return false;
    // Down to one sample before the first record the group extrapolates; the instant of the last record's
    // sample before needs that sample's successor.
    o_rFirst = m_Lower.first - Period(m_Lower, m_Upper);
    while (Advance())
    {
    }
    o_rLast = m_Upper.first - Period(m_Lower, m_Upper);
    return true;
}
} // namespace KestrixDownload
