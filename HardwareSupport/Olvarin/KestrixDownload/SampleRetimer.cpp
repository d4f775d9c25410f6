#include "HardwareSupport/Olvarin/KestrixDownload/SampleRetimer.h"

#include "HardwareSupport/Olvarin/KestrixDownload/SequenceScreen.h"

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

VSampleRetimer::VSampleRetimer(TKestrixTimeMap const& i_rTimeMap, VOutputClock const& i_rClock,
                               TKestrixTimeRecords const& i_rRecords)
    : m_TimeMapFunction(i_rTimeMap.begin(), i_rTimeMap.end()), m_Clock(i_rClock)
{
    // A record out of order (a corrupt tick or index) is judged against both neighbours and dropped alone.
    TKestrixTimeRecords const records = InSequence(
        i_rRecords,
        [](TKestrixTimeRecord const& i_rEarlier, TKestrixTimeRecord const& i_rLater) {
            return i_rLater.first > i_rEarlier.first && i_rLater.second > i_rEarlier.second;
        },
        [](TKestrixTimeRecord const& i_rEarlier, TKestrixTimeRecord const& i_rLater) {
            return i_rLater.first < i_rEarlier.first || i_rLater.second < i_rEarlier.second;
        });
    m_MappedRecords.reserve(std::max<std::size_t>(records.size(), 2));
    for (TKestrixTimeRecord const& record : records)
        AddRecord(record);
    if (m_MappedRecords.size() >= 2)
        m_RecordFunction.emplace(m_MappedRecords.cbegin(), m_MappedRecords.cend());
}

void VSampleRetimer::AddRecord(TKestrixTimeRecord const& i_rRecord)
{
    m_TimeMapFunction.MoveToNextValue(i_rRecord.second.ToSeconds());
    double const outputTime = m_TimeMapFunction.Value();
    TInt64 const index = i_rRecord.first;
    if (!std::isfinite(outputTime))
        return;
    if (!m_MappedRecords.empty() &&
        (index <= m_MappedRecords.back().second || !(outputTime > m_MappedRecords.back().first)))
        return;
    m_MappedRecords.emplace_back(outputTime, index);
}

bool VSampleRetimer::NextSample(TUInt64 i_Sample, TUInt32& o_rIndex, double& o_rFraction)
{
    if (!m_RecordFunction)
        return false;
    double const instant = m_Clock.InstantInSeconds(i_Sample);
    double const fraction = m_RecordFunction->MoveToNextValue(instant);
    if (!(fraction <= 1.0))
        return false;
    TInt64 const firstIndex = m_RecordFunction->Previous().second;
    TInt64 const lastIndex = m_RecordFunction->Current().second;
    double const position = std::max(static_cast<double>(lastIndex - firstIndex) * fraction, -1.0);
    TInt64 const whole = static_cast<TInt64>(std::max(std::floor(position), 0.0));
    o_rIndex = static_cast<TUInt32>(firstIndex + whole);
    o_rFraction = position - static_cast<double>(whole);
    return true;
}

bool VSampleRetimer::FilledSpan(double& o_rFirst, double& o_rLast) const
{
    if (m_MappedRecords.size() < 2)
        return false;
    // One sample period on a segment, at its records' spacing.
    auto const Period = [](TMappedRecords::value_type const& i_rLower, TMappedRecords::value_type const& i_rUpper) {
        return (i_rUpper.first - i_rLower.first) / static_cast<double>(i_rUpper.second - i_rLower.second);
    };
    // Down to one sample before the first record the group extrapolates; the instant of the last record's
    // sample before needs that sample's successor.
    o_rFirst = m_MappedRecords[0].first - Period(m_MappedRecords[0], m_MappedRecords[1]);
    o_rLast = m_MappedRecords.back().first - Period(m_MappedRecords[m_MappedRecords.size() - 2], m_MappedRecords.back());
    return true;
}
} // namespace KestrixDownload
