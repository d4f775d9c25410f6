// IMU::ClockRange: a span of one sensor's clock in microseconds, as trims, regions and download items give it: a
// start and an end that may be open (to the recording's end). Sessions, items and requests store an open end as
// 0; this type reads that once, and holds every computation on such spans (overlap, clip, fetch margin, ticks)
// within the 64-bit range. A plain value: any thread.
#pragma once

#include "Core/TypesInterface/ZELTick.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace IMU
{
    struct RecordingMetadata;

    // The sensor clock's tick at i_Microseconds plus i_Ticks, held within the 64-bit tick range: a time beyond it
    // stays at its near end.
    ZEL::ITick<16000000> SaturatedTick(std::int64_t i_Microseconds, std::int64_t i_Ticks = 0);

    class ClockRange
    {
    public:
        // [i_Start, i_End]; without an end, from i_Start to the recording's end.
        ClockRange(std::int64_t i_Start, std::optional<std::int64_t> i_End) : m_Start(i_Start), m_End(i_End) {}
        // A range as stored: an end of 0 is open.
        static ClockRange FromStored(std::int64_t i_Start, std::int64_t i_End);
        // A range as stored where both times 0 stand for no range at all (an untrimmed recording, a download item of
        // the whole recording): nothing then, else FromStored.
        static std::optional<ClockRange> FromStoredIfSet(std::int64_t i_Start, std::int64_t i_End);
        // The recording's trim; nothing when it is untrimmed (both stored times 0).
        static std::optional<ClockRange> TrimOf(RecordingMetadata const& i_rRecording);
        // The recording's trim with an open end at the recording's end (left open when the session list gave no
        // end); nothing when it is untrimmed.
        static std::optional<ClockRange> TrimWithin(RecordingMetadata const& i_rRecording);
        // The recording's span as its sensor's session list gives it (m_Start to m_End).
        static ClockRange SpanOf(RecordingMetadata const& i_rRecording);

        std::int64_t Start() const { return m_Start; }
        std::optional<std::int64_t> End() const { return m_End; }
        // The end as stored: 0 when open.
        std::int64_t StoredEnd() const { return m_End.value_or(0); }
        // The end lies before the start.
        bool IsReversed() const { return m_End && *m_End < m_Start; }
        // The range lasts: its end lies after its start, or is open.
        bool HasDuration() const { return !m_End || *m_End > m_Start; }

        // The two share an instant (both ends inclusive; an open end reaches every later time).
        bool Overlaps(ClockRange const& i_rOther) const;
        // A record spanning these ticks of the sensor's clock belongs to the range: it ends after the range's start
        // and starts at or before its end (with an open end, any later start); a record of no duration (a marker)
        // by its one instant. The sensor's look-up of a range fetches from the first record ending after its start
        // to the last one starting at or before its end: every record of the range among them.
        bool HoldsRecord(ZEL::ITick<16000000> i_Start, ZEL::ITick<16000000> i_End) const;
        // The instants both hold, open only where both are; a reversed range when they share none.
        ClockRange Intersection(ClockRange const& i_rOther) const;
        // The part within a recording's span, an open end staying open (it is the recording's end); nothing when
        // they share no instant.
        std::optional<ClockRange> ClippedTo(ClockRange const& i_rSpan) const;
        // The range an aligned writer's item fetches: 2 s plus 1000 ppm of the end further at both ends, never
        // before 0 (the recording's start) nor past the 64-bit range; an open end stays open. The sensors' clocks
        // differ at the end by up to the end times their relative drift, while each sensor's records are looked
        // up on its own clock and the range placed through one sensor's clock: the margin covers clocks that
        // drift apart by up to a few hundred ppm.
        ClockRange WithFetchMargin() const;
        // The ends as ticks of the sensor clock, held within the tick range; an open end is Max().
        ZEL::ITick<16000000> StartTick() const { return SaturatedTick(m_Start); }
        ZEL::ITick<16000000> EndTick() const;

        bool operator==(ClockRange const&) const = default;

    private:
        std::int64_t m_Start;
        std::optional<std::int64_t> m_End;
    };

    // The instants every trimmed recording's trim holds (TrimWithin); nothing when no recording is trimmed, a range
    // without duration when the trims share no span of time.
    std::optional<ClockRange> CommonTrim(std::vector<RecordingMetadata> const& i_rRecordings);
}
