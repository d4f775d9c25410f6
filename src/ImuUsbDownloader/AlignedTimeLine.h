// IMU::AlignedTimeLine: the common span of an aligned export, the one place that decides which instants its rows
// cover, one time line for every sensor:
// 1. The range on the sensors' clock: the one given (a trim, or a range of regions), or, when none is given, the
//    instants every sensor's records cover (ComputeRange); then kept within the recordings' spans as the session
//    list gives them (ClampToRecordings).
// 2. Each sensor on its map's output time (AddSensor): where it has samples, from its first sample to the end every
//    time group reaches, no longer than its records last on its clock.
// 3. The line (Place): the range on the output time, through the map of the first sensor of the serial list that
//    has beacons when any has, else through the given map (GivenMap: the range's start at 0); clipped to where
//    every sensor has samples, since a row past a sensor's data would be made up.
// 4. A region (PlaceRegion): its times on the sensor clock put on the line the same way, clipped to it.
// A plain value, no lock of its own: the aligned writer's post-processing builds and reads it on the job's service.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"
#include "src/ImuUsbDownloader/AlignedRegion.h"
#include "src/ImuUsbDownloader/ImuRoi.h"
#include "src/ImuUsbDownloader/RecordingSpec.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace KestrixDownload
{
    class VKestrixResample;
}

namespace IMU
{
    class AlignedTimeLine
    {
    public:
        using TTick16 = ZEL::ITick<16000000>;
        using TTickRange = std::pair<TTick16, TTick16>;

        // The recording's span on its sensor's clock as the session list gives it, widened by a second (the list's
        // times are cut to whole microseconds, and its markers lie just outside); beyond it, a record's times are
        // not the recording's. Nothing when the list gave no span (its end not after its start).
        static std::optional<TTickRange> ListedSpan(RecordingSpec const& i_rSpec);

        // The range given on the sensors' clock; i_Earliest Max() with i_Latest Min(): none, it is computed from
        // the records (ComputeRange).
        AlignedTimeLine(TTick16 i_Earliest, TTick16 i_Latest);

        // 1. No range was given.
        bool FromRecords() const { return m_bFromRecords; }
        // 1. The range becomes the instants every sensor's records cover: the latest first record's start to the
        // earliest last record's end (each sensor's CommonSampleTickRange); the whole tick range without any.
        void ComputeRange(std::vector<TTickRange> const& i_rRecords);
        // 1. Keeps the range within the hull of the recordings' listed spans (ListedSpan; as it is when none
        // lists one): false when nothing of it is left.
        bool ClampToRecordings(std::vector<RecordingSpec> const& i_rRecordings);
        TTick16 Earliest() const { return m_Earliest; }
        TTick16 Latest() const { return m_Latest; }
        bool HasDuration() const { return m_Earliest < m_Latest; }
        // The map of a sensor without beacons, which every sensor's reader is given: sensor time t to t - the
        // range's start, so the range lies on [0, its duration].
        KestrixDownload::TKestrixTimeMap GivenMap() const;

        // 2. Adds the next sensor, as the resampler over its reader (given GivenMap()) reads it: i_bBeacons when its
        // map rests on its beacons, i_Rank its place in the download's serial list (the first with beacons gives
        // the reference map), i_rRecords its first record's start and last record's end on its clock. It has
        // samples from its first sample (or later, where a time group cannot reach back to it) to the end every
        // group reaches (VKestrixResample::FilledSpan), for no longer than its records last on its clock (plus a
        // second, at 1000 ppm of drift): a map stretched by hostile beacon times places its samples apart, but
        // cannot make the rows outlast the recording. None when a group has too few records.
        void AddSensor(KestrixDownload::VKestrixResample& io_rResample, bool i_bBeacons, std::size_t i_Rank,
                       TTickRange const& i_rRecords);
        // 3. Places the line once every sensor is added. Its start, on beacons: for a computed range the latest
        // first sample of a sensor with beacons, for a given range the range's start through the reference map;
        // without beacons 0 (the range's start on the given map). Its end likewise (open for a computed range on
        // beacons). Then clipped to where every sensor has samples, each on its own base (the line's start on
        // beacons, else 0), ending a microsecond before the earliest end, which resampling cannot reach; empty
        // when a sensor has no samples.
        void Place();
        // Only some sensors have beacons: their time bases differ.
        bool MixesTimeBases() const;
        // The instant of the placed line's start on the map of the i_Sensor-th sensor added (from 0): where its
        // resampling starts.
        double StartSeconds(std::size_t i_Sensor) const;
        // 4. The region on the placed line, in microseconds after the line's start (an unset region, the full
        // trial: the whole line), clipped to it; nothing when it lies wholly outside it.
        std::optional<AlignedRegion> PlaceRegion(ROI const& i_rRegion) const;

    private:
        struct ISensor
        {
            bool m_bBeacons = false;
            bool m_bFilled = false;
            // Where it has samples on its map's output time, in seconds.
            double m_FirstSeconds = 0.0;
            double m_LastSeconds = 0.0;
        };

        // The sensor's base on the line: the origin on beacons, else 0.
        double Base(ISensor const& i_rSensor) const { return i_rSensor.m_bBeacons ? m_Origin : 0.0; }

        TTick16 m_Earliest;
        TTick16 m_Latest;
        bool const m_bFromRecords;
        std::vector<ISensor> m_Sensors;
        bool m_bOnBeacons = false;
        // The map of the first sensor of the serial list that has beacons: a given range and the regions, times of
        // the sensor clock, go through it.
        KestrixDownload::TKestrixTimeMap m_ReferenceMap;
        std::size_t m_ReferenceRank = std::numeric_limits<std::size_t>::max();
        // The range's start on the beacons' time line.
        double m_Origin = 0.0;
        // The line's rows, in microseconds after the range's start. Empty when the end lies before the start.
        double m_StartMicrosecs = 0.0;
        double m_EndMicrosecs = 0.0;
    };
}
