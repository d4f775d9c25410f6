/*
 * Computes where the records of a session lie in time, without producing any sample values. The
 * constructor fixes the first sample tick, cuts the streams and beacon events into slots, and
 * finishes with SortAndMark(), which adds the markers and puts the slots in streaming order. The
 * two searches return positions in that sorted vector, so its order must not change afterwards.
 * Preview slots go to a vector of their own and take no part in sorting, the time range or the
 * searches.
 */
#include "tools/sensor-sim/Emulator/SessionLayout.h"

#include "tools/sensor-sim/Emulator/SignalModel.h"

#include <algorithm>
#include <cmath>

namespace SensorSim
{
namespace
{
// Markers and hard sync have no sample rate and yield 0. SampleTick() divides by this value, so it
// must be asked about sampled streams with a nonzero rate.
double RateOf(ISessionSettings const& i_rSettings, ERecordKind i_Stream)
{
    switch (i_Stream)
    {
    case ERecordKind::ELowG:
        return LowGRateHz(i_rSettings);
    case ERecordKind::EQuaternion:
        return i_rSettings.m_QuaternionRate;
    case ERecordKind::EHighG:
        return HighGRateHz(i_rSettings);
    case ERecordKind::EPreview:
        return PREVIEW_RATE_HZ;
    default:
        return 0;
    }
}
} // namespace

// With 600 seconds per session and no delay, session 2 starts at 1000 + 2 * 660 = 2320 and session
// 3 at 2980, which leaves 60 seconds between them.
double SessionTrueStartSeconds(ISessionSettings const& i_rSettings, std::uint32_t i_SessionIndex)
{
    return 1000.0 + i_rSettings.m_StartDelaySeconds + i_SessionIndex * (i_rSettings.m_Seconds + 60.0);
}

VSessionLayout::VSessionLayout(ISessionSettings const& i_rSettings, std::uint32_t i_Serial,
                               std::uint32_t i_SessionIndex)
    : m_Settings(i_rSettings), m_Serial(i_Serial), m_SessionIndex(i_SessionIndex)
{
    // Must come before the streams are added, because SampleTick() and AddHardSync() count from
    // this tick.
    m_FirstSampleTick = RoundTick(
        TickOfTrueSeconds(SessionTrueStartSeconds(i_rSettings, i_SessionIndex), i_rSettings.m_DriftPpm));
    // Quaternions take the place of the low-g stream: a session with a quaternion rate gets no
    // low-g records, even with the accelerometer on.
    if (i_rSettings.m_QuaternionRate != 0)
    {
        AddStream(ERecordKind::EQuaternion, RateOf(i_rSettings, ERecordKind::EQuaternion),
                  QUATERNION_SAMPLES_PER_RECORD, m_Records);
    }
    else if (i_rSettings.m_Accelerometer || i_rSettings.m_Gyroscope || i_rSettings.m_Magnetometer)
    {
        AddStream(ERecordKind::ELowG, RateOf(i_rSettings, ERecordKind::ELowG), LOWG_SAMPLES_PER_RECORD, m_Records);
    }
    if (i_rSettings.m_HighG)
    {
        AddStream(ERecordKind::EHighG, RateOf(i_rSettings, ERecordKind::EHighG), HIGHG_SAMPLES_PER_RECORD, m_Records);
    }
    if (i_rSettings.m_HardSync)
    {
        AddHardSync();
    }
    AddStream(ERecordKind::EPreview, PREVIEW_RATE_HZ, PREVIEW_SAMPLES_PER_RECORD, m_Previews);
    SortAndMark();
}

// Computed from the sample index rather than by adding up periods, so rounding errors do not
// accumulate. At 25 Hz, sample 50 lies 50 * 16,000,000 / 25 = 32,000,000 ticks after the first.
double VSessionLayout::SampleTick(ERecordKind i_Stream, std::uint64_t i_Sample) const
{
    return static_cast<double>(m_FirstSampleTick) +
           static_cast<double>(i_Sample) * SENSOR_TICKS_PER_SECOND / RateOf(m_Settings, i_Stream);
}

// For a legacy sensor, tick 100 becomes 16 * 6 = 96, and tick 104, halfway at 6.5, becomes 16 * 7
// = 112.
std::int64_t VSessionLayout::RoundTick(double i_Tick) const
{
    // The older generation counts whole microseconds.
    return m_Settings.m_Legacy ? 16 * std::llround(i_Tick / 16.0) : std::llround(i_Tick);
}

// i_RateHz sets just the number of samples; the ticks come from SampleTick(), which looks up the
// rate by kind, so both must agree. Three seconds of preview give 75 samples in records of 50 and
// 25.
void VSessionLayout::AddStream(ERecordKind i_Kind, double i_RateHz, std::uint16_t i_PerRecord,
                               std::vector<IRecordSlot>& o_rSlots)
{
    std::uint64_t const SampleCount = static_cast<std::uint64_t>(std::llround(m_Settings.m_Seconds * i_RateHz));
    for (std::uint64_t first = 0; first < SampleCount; first += i_PerRecord)
    {
        std::uint64_t const End = std::min<std::uint64_t>(first + i_PerRecord, SampleCount);
        IRecordSlot slot;
        slot.m_Kind = i_Kind;
        slot.m_SampleCount = static_cast<std::uint16_t>(End - first);
        slot.m_FirstSample = static_cast<std::uint32_t>(first);
        slot.m_StartTick = RoundTick(SampleTick(i_Kind, first));
        // The end is the tick of the sample after the last one, so it equals the start of the
        // stream's next record and leaves no gap.
        slot.m_EndTick = RoundTick(SampleTick(i_Kind, End));
        o_rSlots.push_back(slot);
    }
}

std::int64_t VSessionLayout::BeaconTick(std::int64_t i_Frame) const
{
    return std::llround(TickOfTrueSeconds(static_cast<double>(i_Frame) / m_Settings.m_BeaconRateHz, m_Settings.m_DriftPpm));
}

// Beacon frames are numbered from true time 0, not from the session's start. At 2 Hz without
// drift, a session from 1000 s to 1010.2 s holds frames 2000 to 2020, split into records of 8, 8
// and 5 frames.
void VSessionLayout::AddHardSync()
{
    double const Start = SessionTrueStartSeconds(m_Settings, m_SessionIndex);
    // The session lasts m_Seconds on the sensor's clock, so its end is converted back to true
    // time; with drift it differs from Start + m_Seconds.
    double const End = TrueSecondsOfTick(static_cast<double>(m_FirstSampleTick) +
                                             m_Settings.m_Seconds * SENSOR_TICKS_PER_SECOND,
                                         m_Settings.m_DriftPpm);
    std::int64_t const FirstFrame = static_cast<std::int64_t>(std::ceil(Start * m_Settings.m_BeaconRateHz));
    std::int64_t endFrame = FirstFrame;
    while (static_cast<double>(endFrame) / m_Settings.m_BeaconRateHz < End)
    {
        ++endFrame;
    }
    for (std::int64_t frame = FirstFrame; frame < endFrame; frame += BEACONS_PER_RECORD)
    {
        std::int64_t const Last = std::min<std::int64_t>(frame + BEACONS_PER_RECORD, endFrame) - 1;
        IRecordSlot slot;
        slot.m_Kind = ERecordKind::EHardSync;
        slot.m_SampleCount = static_cast<std::uint16_t>(Last - frame + 1);
        slot.m_FirstSample = static_cast<std::uint32_t>(frame);
        slot.m_StartTick = BeaconTick(frame);
        // Unlike a sample record, this one ends at its last beacon, so a record with a single
        // beacon starts and ends on the same tick.
        slot.m_EndTick = BeaconTick(Last);
        m_Records.push_back(slot);
    }
}

// Needs all other records in place: the time range is taken before the markers are pushed, which
// keeps them out of it. Without records, both ends stay at the first sample tick.
void VSessionLayout::SortAndMark()
{
    m_StartTick = m_FirstSampleTick;
    m_EndTick = m_FirstSampleTick;
    if (!m_Records.empty())
    {
        m_StartTick = m_Records.front().m_StartTick;
        m_EndTick = m_Records.front().m_EndTick;
        for (IRecordSlot const& rSlot : m_Records)
        {
            m_StartTick = std::min(m_StartTick, rSlot.m_StartTick);
            m_EndTick = std::max(m_EndTick, rSlot.m_EndTick);
        }
    }
    IRecordSlot first;
    first.m_FirstSample = 1;
    first.m_StartTick = first.m_EndTick = m_StartTick - MARKER_OFFSET_TICKS;
    IRecordSlot last;
    last.m_FirstSample = 2;
    last.m_StartTick = last.m_EndTick = m_EndTick + MARKER_OFFSET_TICKS;
    m_Records.push_back(first);
    m_Records.push_back(last);
    // The offsets put the start marker at index 0 and the end marker last, whatever the streams
    // hold.
    std::stable_sort(m_Records.begin(), m_Records.end(), [](IRecordSlot const& i_rA, IRecordSlot const& i_rB) {
        return i_rA.m_StartTick != i_rB.m_StartTick ? i_rA.m_StartTick < i_rB.m_StartTick : i_rA.m_Kind < i_rB.m_Kind;
    });
}

std::optional<std::pair<std::int32_t, std::int32_t>>
VSessionLayout::FindRecordRange(std::int64_t i_Start, std::optional<std::int64_t> i_End) const
{
    // A linear search, since end ticks need not ascend when streams with different record lengths
    // overlap. A record ending exactly at i_Start is passed over.
    auto const First = std::find_if(m_Records.begin(), m_Records.end(),
                                    [&](IRecordSlot const& i_rSlot) { return i_rSlot.m_EndTick > i_Start; });
    if (First == m_Records.end())
    {
        return std::nullopt;
    }
    std::int32_t const FirstIndex = static_cast<std::int32_t>(First - m_Records.begin());
    if (!i_End)
    {
        // An index of -1 stands for an open end.
        return std::make_pair(FirstIndex, std::int32_t(-1));
    }
    // Records are ordered by start tick: the last one starting at or before the end precedes the first after it.
    auto const After = std::upper_bound(m_Records.begin(), m_Records.end(), *i_End,
                                        [](std::int64_t i_Tick, IRecordSlot const& i_rSlot) {
                                            return i_Tick < i_rSlot.m_StartTick;
                                        });
    std::int32_t const LastIndex = static_cast<std::int32_t>(After - m_Records.begin()) - 1;
    // Happens when the range falls into a gap: from 8000 to 4000 ticks before the first sample,
    // the first index is 1, after the start marker, but the last is 0.
    if (LastIndex < FirstIndex)
    {
        return std::nullopt;
    }
    return std::make_pair(FirstIndex, LastIndex);
}

std::optional<std::pair<std::int32_t, std::int32_t>> VSessionLayout::FindSyncRecordRange(std::int32_t i_FirstFrame,
                                                                                          std::int32_t i_EndFrame) const
{
    std::optional<std::pair<std::int32_t, std::int32_t>> range;
    for (std::size_t index = 0; index < m_Records.size(); ++index)
    {
        IRecordSlot const& rSlot = m_Records[index];
        std::int64_t const First = rSlot.m_FirstSample;
        std::int64_t const Last = First + rSlot.m_SampleCount - 1;
        // The kind test also keeps out the markers and other streams, whose m_FirstSample is not a
        // beacon frame. With records of frames 2000 to 2007 and 2008 to 2015, the request [2007,
        // 2008) matches the first alone.
        if (rSlot.m_Kind != ERecordKind::EHardSync || Last < i_FirstFrame || First >= i_EndFrame)
        {
            continue;
        }
        std::int32_t const Index = static_cast<std::int32_t>(index);
        // The first match fixes the start and later ones move the end, so records of other kinds
        // may lie between the two.
        range = range ? std::make_pair(range->first, Index) : std::make_pair(Index, Index);
    }
    return range;
}
} // namespace SensorSim
