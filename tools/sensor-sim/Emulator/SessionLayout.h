// The records of one stored session: where each record lies in time and which samples it carries, in the order the
// sensor streams them, and the records of its preview. Built once per session from the settings, the serial and the
// session's index; immutable afterwards, so any thread may read it.
#pragma once

#include "tools/sensor-sim/Emulator/SessionSettings.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace SensorSim
{
// Kinds of records; on equal start ticks records are ordered by kind.
enum class ERecordKind : std::uint8_t
{
    EMarker = 0,     // sample-less record (type 20, legacy 6) before the first and after the last sample
    EHardSync = 1,   // hard-sync beacon events (type 25)
    ELowG = 2,       // low-g samples (type 21, legacy 7)
    EQuaternion = 3, // quaternion samples (type 23)
    EHighG = 4,      // high-g samples (type 22, legacy 8)
    EPreview = 5,    // preview magnitudes (type 24, legacy 11); only in the preview
};

struct IRecordSlot
{
    ERecordKind m_Kind = ERecordKind::EMarker;
    std::uint16_t m_SampleCount = 0; // samples, or beacon events for hard sync, 0 for markers
    std::uint32_t m_FirstSample = 0; // index of the first sample in its stream; first beacon frame for hard sync;
                                     // 1 (session start) or 2 (session end) for markers
    std::int64_t m_StartTick = 0;    // sensor clock, 16 MHz
    std::int64_t m_EndTick = 0;
};

// Samples per record of each stream, and the fixed numbers of the layout.
constexpr std::uint16_t LOWG_SAMPLES_PER_RECORD = 60;      // a multiple of every magnetometer divisor + 1
constexpr std::uint16_t HIGHG_SAMPLES_PER_RECORD = 120;
constexpr std::uint16_t QUATERNION_SAMPLES_PER_RECORD = 20;
constexpr std::uint16_t PREVIEW_SAMPLES_PER_RECORD = 50;
constexpr std::uint16_t BEACONS_PER_RECORD = 8;
constexpr double PREVIEW_RATE_HZ = 25.0;
constexpr std::int64_t MARKER_OFFSET_TICKS = 16000; // markers lie 1 ms outside the sampled range

class VSessionLayout
{
public:
    VSessionLayout(ISessionSettings const& i_rSettings, std::uint32_t i_Serial, std::uint32_t i_SessionIndex);

    ISessionSettings const& Settings() const { return m_Settings; }
    std::uint32_t Serial() const { return m_Serial; }
    std::uint32_t SessionIndex() const { return m_SessionIndex; }

    // Tick of the first sample of every stream.
    std::int64_t FirstSampleTick() const { return m_FirstSampleTick; }

    // The exact sensor tick of sample k of a stream (ELowG, EQuaternion, EHighG or EPreview).
    double SampleTick(ERecordKind i_Stream, std::uint64_t i_Sample) const;

    // The records in streaming order; record indices of the protocol index this vector.
    std::vector<IRecordSlot> const& Records() const { return m_Records; }
    std::vector<IRecordSlot> const& PreviewRecords() const { return m_Previews; }

    // The session's time range: the earliest start and the latest end of every record but the markers.
    std::int64_t StartTick() const { return m_StartTick; }
    std::int64_t EndTick() const { return m_EndTick; }

    // The first record ending after i_Start and, when an end is given, the last record starting at or before it;
    // none when either does not exist or the last lies before the first.
    std::optional<std::pair<std::int32_t, std::int32_t>> FindRecordRange(std::int64_t i_Start,
                                                                          std::optional<std::int64_t> i_End) const;

    // The first and last hard-sync record holding a beacon frame in [i_FirstFrame, i_EndFrame); none when no
    // record does.
    std::optional<std::pair<std::int32_t, std::int32_t>> FindSyncRecordRange(std::int32_t i_FirstFrame,
                                                                              std::int32_t i_EndFrame) const;

    // The sensor tick at which beacon frame n arrived (frame n is sent at true time n / beacon rate).
    std::int64_t BeaconTick(std::int64_t i_Frame) const;

private:
    std::int64_t RoundTick(double i_Tick) const;
    void AddStream(ERecordKind i_Kind, double i_RateHz, std::uint16_t i_PerRecord, std::vector<IRecordSlot>& o_rSlots);
    void AddHardSync();
    void SortAndMark();

    ISessionSettings m_Settings;
    std::uint32_t m_Serial;
    std::uint32_t m_SessionIndex;
    std::int64_t m_FirstSampleTick = 0;
    std::int64_t m_StartTick = 0;
    std::int64_t m_EndTick = 0;
    std::vector<IRecordSlot> m_Records;
    std::vector<IRecordSlot> m_Previews;
};

// The true time in seconds at which session i of sensors with these settings starts:
// 1000 + start delay + i * (seconds + 60).
double SessionTrueStartSeconds(ISessionSettings const& i_rSettings, std::uint32_t i_SessionIndex);
} // namespace SensorSim
