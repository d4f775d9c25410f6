/*
 * Holds the arithmetic behind ClockRange and the trim shared by several recordings. A stored pair
 * of times comes in through FromStored or FromStoredIfSet, which turn an end of 0 into an empty
 * optional. From there Overlaps, Intersection and ClippedTo work in microseconds, while
 * HoldsRecord compares in ticks through SaturatedTick. Nothing here changes the range it is called
 * on: a new value is returned.
 */
#include "src/ImuUsbDownloader/ClockRange.h"

#include "src/ImuUsbDownloader/ImuSession.h"

#include <algorithm>
#include <limits>

namespace IMU
{
    namespace
    {
        constexpr std::int64_t s_Largest = std::numeric_limits<std::int64_t>::max();

        // What an aligned writer's item fetches beyond each end of a range ending at i_EndMicrosecs.
        std::int64_t AlignedFetchMargin(std::int64_t i_EndMicrosecs)
        {
            // The margin grows with the end: an end at 600 s (600,000,000) gives 2,000,000 +
            // 600,000, so 2.6 s. A negative end counts as 0 and cannot shrink it below 2 s.
            return 2'000'000 + std::max<std::int64_t>(0, i_EndMicrosecs) / 1000;
        }
    }

    ZEL::ITick<16000000> SaturatedTick(std::int64_t i_Microseconds, std::int64_t i_Ticks)
    {
        // One microsecond is 16 ticks at 16 MHz. The product can exceed 64 bits, so it is formed
        // in 128 and clamped before the narrowing cast.
        __int128 const Ticks = static_cast<__int128>(i_Microseconds) * 16 + i_Ticks;
        return ZEL::ITick<16000000>(static_cast<long long>(
            std::clamp<__int128>(Ticks, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max())));
    }

    ClockRange ClockRange::FromStored(std::int64_t i_Start, std::int64_t i_End)
    {
        return ClockRange(i_Start, i_End != 0 ? std::optional(i_End) : std::nullopt);
    }

    std::optional<ClockRange> ClockRange::FromStoredIfSet(std::int64_t i_Start, std::int64_t i_End)
    {
        if (i_Start == 0 && i_End == 0)
            return std::nullopt;
        return FromStored(i_Start, i_End);
    }

    std::optional<ClockRange> ClockRange::TrimOf(RecordingMetadata const& i_rRecording)
    {
        return FromStoredIfSet(i_rRecording.m_TrimStart, i_rRecording.m_TrimEnd);
    }

    std::optional<ClockRange> ClockRange::TrimWithin(RecordingMetadata const& i_rRecording)
    {
        std::optional<ClockRange> Trim = TrimOf(i_rRecording);
        if (Trim && !Trim->m_End && i_rRecording.m_End != 0)
            Trim->m_End = i_rRecording.m_End;
        return Trim;
    }

    ClockRange ClockRange::SpanOf(RecordingMetadata const& i_rRecording)
    {
        return ClockRange(i_rRecording.m_Start, i_rRecording.m_End);
    }

    bool ClockRange::Overlaps(ClockRange const& i_rOther) const
    {
        return m_Start <= i_rOther.m_End.value_or(s_Largest) && i_rOther.m_Start <= m_End.value_or(s_Largest);
    }

    bool ClockRange::HoldsRecord(ZEL::ITick<16000000> i_Start, ZEL::ITick<16000000> i_End) const
    {
        // The two tests differ at the edges: a record ending exactly on the start tick is out, one
        // starting exactly on the end tick is in.
        return i_End > StartTick() && i_Start <= EndTick();
    }

    ClockRange ClockRange::Intersection(ClockRange const& i_rOther) const
    {
        std::optional<std::int64_t> End = m_End;
        // An open end gives way to the other's end: [10, open] and [5, 40] give [10, 40].
        if (!End || (i_rOther.m_End && *i_rOther.m_End < *End))
            End = i_rOther.m_End;
        return ClockRange(std::max(m_Start, i_rOther.m_Start), End);
    }

    std::optional<ClockRange> ClockRange::ClippedTo(ClockRange const& i_rSpan) const
    {
        if (!Overlaps(i_rSpan))
            return std::nullopt;
        ClockRange Clipped = Intersection(i_rSpan);
        // Intersection has taken the span's end here, so the open end is put back.
        if (!m_End)
            Clipped.m_End = std::nullopt;
        return Clipped;
    }

    ClockRange ClockRange::WithFetchMargin() const
    {
        std::int64_t const Margin = AlignedFetchMargin(m_End.value_or(0));
        // A start within the margin of the recording's start fetches from there, an end within the margin of the
        // largest time stays there.
        std::int64_t const Start = m_Start > Margin ? m_Start - Margin : 0;
        if (!m_End)
            return ClockRange(Start, std::nullopt);
        // Comparing against s_Largest - Margin avoids the overflow that adding first could cause.
        // A range of 1 s to 10 s has a margin of 2.01 s and becomes 0 to 12.01 s.
        return ClockRange(Start, *m_End > s_Largest - Margin ? s_Largest : *m_End + Margin);
    }

    ZEL::ITick<16000000> ClockRange::EndTick() const
    {
        return m_End ? SaturatedTick(*m_End) : ZEL::ITick<16000000>::Max();
    }

    std::optional<ClockRange> CommonTrim(std::vector<RecordingMetadata> const& i_rRecordings)
    {
        std::optional<ClockRange> Common;
        for (RecordingMetadata const& rRecording : i_rRecordings)
        {
            // Untrimmed recordings put no limit on the result. Trims [0, 10] and [20, 30] give the
            // reversed [20, 10], and further trims can only raise the start or lower the end, so
            // it stays reversed.
            if (std::optional<ClockRange> const Trim = ClockRange::TrimWithin(rRecording))
                Common = Common ? Common->Intersection(*Trim) : *Trim;
        }
        return Common;
    }
}
