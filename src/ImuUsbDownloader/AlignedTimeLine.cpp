/*
 * Works out which instants the rows of an aligned export cover and translates them between each
 * sensor's clock and the common line. The range is first settled in ticks, then sensors are added,
 * then Place turns it into microseconds; StartSeconds and PlaceRegion read what Place stored and
 * mean nothing before it. Sensors with beacons are measured from a shared origin, the others from
 * 0. An impossible line is expressed as an end before the start, not as an error.
 */
#include "src/ImuUsbDownloader/AlignedTimeLine.h"

#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/PiecewiseLinearFunction.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "src/ImuUsbDownloader/ClockRange.h"

#include <algorithm>
#include <cmath>

namespace IMU
{
    namespace
    {
        // How far a record may lie outside its recording's listed span.
        constexpr std::int64_t s_SpanToleranceTicks = 16000000; // one second
        // The time line ends this far before the earliest end of a sensor's samples, an instant its resampling
        // cannot reach.
        constexpr double s_EndGuardMicrosecs = 1.0;
        // The time line's seconds per second of a sensor's clock at most: beacons of a clock drifting 1000 ppm, far
        // beyond any real sensor's drift.
        constexpr double s_LongestLinePerSensorSecond = 1.001;

        // The map's value at x (its end segments extended); NaN for a map of fewer than two points. The map must
        // be read as the resampler reads it (VKestrixResample::TimeMap).
        double MapTime(KestrixDownload::TKestrixTimeMap const& i_rMap, double i_X)
        {
            if (i_rMap.size() < 2)
                return std::numeric_limits<double>::quiet_NaN();
            KestrixDownload::VPiecewiseLinearFunction Function(i_rMap.begin(), i_rMap.end());
            Function.MoveToNextValue(i_X);
            return Function.Value();
        }
    }

    std::optional<AlignedTimeLine::TTickRange> AlignedTimeLine::ListedSpan(RecordingSpec const& i_rSpec)
    {
        if (i_rSpec.m_EndMicrosecs <= i_rSpec.m_StartMicrosecs)
            return std::nullopt;
        return TTickRange(SaturatedTick(i_rSpec.m_StartMicrosecs, -s_SpanToleranceTicks),
                          SaturatedTick(i_rSpec.m_EndMicrosecs, s_SpanToleranceTicks));
    }

    AlignedTimeLine::AlignedTimeLine(TTick16 i_Earliest, TTick16 i_Latest)
        : m_Earliest(i_Earliest),
          m_Latest(i_Latest),
          m_bFromRecords(i_Earliest == TTick16::Max() && i_Latest == TTick16::Min())
    {
    }

    void AlignedTimeLine::ComputeRange(std::vector<TTickRange> const& i_rRecords)
    {
        // Starting from the widest range lets each sensor only narrow it: records over 10 to 50 s
        // and 12 to 48 s leave 12 to 48 s. Sensors that share no instant leave the start after the
        // end, which HasDuration reports as false.
        m_Earliest = TTick16::Min();
        m_Latest = TTick16::Max();
        for (TTickRange const& rRecords : i_rRecords)
        {
            m_Earliest = std::max(m_Earliest, rRecords.first);
            m_Latest = std::min(m_Latest, rRecords.second);
        }
    }

    bool AlignedTimeLine::ClampToRecordings(std::vector<RecordingSpec> const& i_rRecordings)
    {
        std::optional<TTickRange> hull;
        for (RecordingSpec const& rRecording : i_rRecordings)
        {
            if (std::optional<TTickRange> const Span = ListedSpan(rRecording))
                hull = hull ? TTickRange(std::min(hull->first, Span->first), std::max(hull->second, Span->second))
                            : *Span;
        }
        if (!hull)
            return true;
        // A range wholly outside the hull collapses onto one edge: with a hull of 10 to 20 s, 25
        // to 30 s becomes 20 to 20 s, and the strict comparison in HasDuration rejects it.
        m_Earliest = std::clamp(m_Earliest, hull->first, hull->second);
        m_Latest = std::clamp(m_Latest, hull->first, hull->second);
        return HasDuration();
    }

    KestrixDownload::TKestrixTimeMap AlignedTimeLine::GivenMap() const
    {
        double const Start = m_Earliest.ToSeconds();
        KestrixDownload::TKestrixTimeMap map;
        // For a range of 100 to 160 s, sensor time 100 s lands on 0 and 160 s on 60 s.
        KestrixDownload::BuildTimeMapFromDriftWaypoints(map, Start, 0.0, m_Latest.ToSeconds() - Start,
                                                        {{0.0, 1.0}, {1.0, 1.0}});
        return map;
    }

    void AlignedTimeLine::AddSensor(KestrixDownload::VKestrixResample& io_rResample, bool i_bBeacons,
                                    std::size_t i_Rank, TTickRange const& i_rRecords)
    {
        ISensor sensor;
        sensor.m_bBeacons = i_bBeacons;
        sensor.m_bFilled = io_rResample.FilledSpan(sensor.m_FirstSeconds, sensor.m_LastSeconds);
        // From its first sample: a time group that starts a little later extrapolates back to it.
        double const RecordsStart = i_rRecords.first.ToSeconds();
        // The order of the arguments matters: MapTime gives NaN for a map of fewer than two
        // points, and std::max then keeps its first argument, the filled span's start.
        sensor.m_FirstSeconds = std::max(sensor.m_FirstSeconds, MapTime(io_rResample.TimeMap(), RecordsStart));
        // Records lasting 100 s allow at most 100 * 1.001 + 1 = 101.1 s on the line.
        double const LongestSeconds =
            (i_rRecords.second.ToSeconds() - RecordsStart) * s_LongestLinePerSensorSecond + 1.0;
        sensor.m_LastSeconds = std::min(sensor.m_LastSeconds, sensor.m_FirstSeconds + LongestSeconds);
        if (i_bBeacons)
        {
            m_bOnBeacons = true;
            // Sensors may be added in any order, since the lowest rank wins: rank 2 followed by
            // rank 0 ends with the map of rank 0.
            if (m_ReferenceMap.empty() || i_Rank < m_ReferenceRank)
            {
                m_ReferenceMap = io_rResample.TimeMap();
                m_ReferenceRank = i_Rank;
            }
        }
        m_Sensors.push_back(sensor);
    }

    void AlignedTimeLine::Place()
    {
        double rangeEnd = (m_Latest.ToSeconds() - m_Earliest.ToSeconds()) * 1e6;
        if (m_bOnBeacons && m_bFromRecords)
        {
            // Below any real time, so the first sensor with beacons replaces it. First samples at
            // 5.0 s and 5.2 s put the origin at 5.2 s.
            m_Origin = -INFINITY;
            for (ISensor const& rSensor : m_Sensors)
            {
                if (rSensor.m_bBeacons)
                    m_Origin = std::max(m_Origin, rSensor.m_FirstSeconds);
            }
            // Left open here; the loop below brings it down to the earliest end of a sensor's
            // samples.
            rangeEnd = INFINITY;
        }
        else if (m_bOnBeacons)
        {
            m_Origin = MapTime(m_ReferenceMap, m_Earliest.ToSeconds());
            rangeEnd = (MapTime(m_ReferenceMap, m_Latest.ToSeconds()) - m_Origin) * 1e6;
        }
        m_StartMicrosecs = 0.0;
        m_EndMicrosecs = rangeEnd;
        for (ISensor const& rSensor : m_Sensors)
        {
            // No later std::min can raise this, so one sensor without samples empties the whole
            // line.
            if (!rSensor.m_bFilled)
                m_EndMicrosecs = -INFINITY;
            // With an origin of 5.2 s, a sensor with samples from 5.0 s to 65.2 s gives -200000
            // and 59999999 microseconds: the start stays at 0 and the end is cut to just under 60
            // s.
            m_StartMicrosecs = std::max(m_StartMicrosecs, (rSensor.m_FirstSeconds - Base(rSensor)) * 1e6);
            m_EndMicrosecs =
                std::min(m_EndMicrosecs, (rSensor.m_LastSeconds - Base(rSensor)) * 1e6 - s_EndGuardMicrosecs);
        }
    }

    bool AlignedTimeLine::MixesTimeBases() const
    {
        auto const OnBeacons = [](ISensor const& i_rSensor) { return i_rSensor.m_bBeacons; };
        return m_bOnBeacons && !std::all_of(m_Sensors.begin(), m_Sensors.end(), OnBeacons);
    }

    double AlignedTimeLine::StartSeconds(std::size_t i_Sensor) const
    {
        // The same offset is added to each sensor's own base: a line start of 250000 microseconds
        // is 5.45 s for a sensor on an origin of 5.2 s, and 0.25 s for one without beacons. The
        // index follows the order of the AddSensor calls and is not checked.
        return Base(m_Sensors[i_Sensor]) + m_StartMicrosecs / 1e6;
    }

    std::optional<AlignedRegion> AlignedTimeLine::PlaceRegion(ROI const& i_rRegion) const
    {
        double start = m_StartMicrosecs;
        double end = m_EndMicrosecs;
        if (i_rRegion.IsSet() && m_bOnBeacons)
        {
            // Region times are microseconds of the sensor clock, while the map takes and gives
            // seconds, hence the scaling on both sides.
            start = (MapTime(m_ReferenceMap, static_cast<double>(i_rRegion.Start) / 1e6) - m_Origin) * 1e6;
            end = (MapTime(m_ReferenceMap, static_cast<double>(i_rRegion.End) / 1e6) - m_Origin) * 1e6;
        }
        else if (i_rRegion.IsSet())
        {
            double const Earliest = m_Earliest.ToMicroseconds();
            // A tick is a sixteenth of a microsecond, so the range's start can have a fraction: a
            // region at 3000000 with a start of 1000000.5 gives 1999999.5, cut to 1999999.
            start = std::trunc(static_cast<double>(i_rRegion.Start) - Earliest);
            end = std::trunc(static_cast<double>(i_rRegion.End) - Earliest);
        }
        start = std::max(start, m_StartMicrosecs);
        end = std::min(end, m_EndMicrosecs);
        // Negated rather than written as start > end, so that a NaN from the reference map also
        // counts as no region.
        if (!(start <= end))
            return std::nullopt;
        // Rebased from the range's start to the line's first instant: on a line starting at
        // 250000, a region from 1000000 to 2000000 becomes 750000 to 1750000.
        return AlignedRegion{start - m_StartMicrosecs, end - m_StartMicrosecs};
    }
}
