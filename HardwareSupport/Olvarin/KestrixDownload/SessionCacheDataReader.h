// KestrixDownload::VSessionCacheDataReader: the source of samples for time alignment over the cache files that a
// session-data transfer handler wrote for one download item (docs/session-cache-files.md): samples in SI units,
// output by output, the timing records of each time source, and a time map from the hard-sync beacons or the
// caller. It writes and deletes nothing. A cancel (the poll it is given, one unit per value read) ends its data:
// from then on every read, of samples, timing records or beacons, finds none, so the passes over it end at once
// and their callers look at the cancel themselves. One thread at a time.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/CancelPoll.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTimeSource.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include <map>
#include <memory>
#include <optional>

namespace KestrixUsb
{
class VTransferSessionDataHandler;
}

namespace KestrixDownload
{
// Where a reader's time map came from.
enum class ETimeMapOrigin
{
    EBeacons,        // built from the hard-sync beacon entries
    EGivenMap,       // the caller's map (the identity when it gave none)
    EBeaconsRefused, // the caller's map: the beacons came at another rate than the sensors send them
};

class VSessionCacheDataReader : public IKestrixDataReader
{
public:
    // Opens a reader on each output's cache file. The handler names and opens the files and must outlive the
    // reader.
    VSessionCacheDataReader(KestrixUsb::VTransferSessionDataHandler const& i_rHandler, TKestrixTimeMap i_GivenTimeMap,
                            VCancelPoll i_Cancel = VCancelPoll());

    // Every output whose cache file exists.
    ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override;
    // From the hard-sync file's beacons at 25 Hz when it exists and holds two usable entries that came at that
    // rate (BuildTimeMapFromBeaconFrameTimes); otherwise the given map, or the identity (0, 0), (1, 1) when that
    // is empty (a hard-sync file without a map logs a warning). After a cancel the given map, without a warning.
    void FillTimeMap(TKestrixTimeMap& o_rTimeMap) override;
    // The records of the outputs' common time source, read whole from its timing file at the first call; a
    // shared empty list (with a warning) when no output is given, they have no common source, or the source
    // has no timing file.
    TKestrixTimeRecords const& TimeRecords(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs) override;
    // The same records read from the timing file as they are taken: memory does not grow with the recording.
    std::unique_ptr<IKestrixTimeRecordSource> TimeRecordSource(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs) override;
    // Reads the next value of each given output, in ascending order of output, into the sample; false at the
    // first that has no further whole value, or (with a warning) when a given output has no cache file.
    bool UpdateSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample& o_rSample) override;

    // The origin of the map the last FillTimeMap gave (EGivenMap before any).
    ETimeMapOrigin TimeMapOrigin() const { return m_TimeMapOrigin; }
    // The rate, in Hz, at which the beacons that the last FillTimeMap refused came (0 when it refused none).
    double RefusedBeaconRate() const { return m_RefusedBeaconRate; }

private:
    // FillTimeMap from the hard-sync file's beacons: true with the map built; otherwise false with the reason
    // logged (and the refused rate noted), or after a cancel without a word.
    bool MapFromBeacons(TKestrixTimeMap& o_rTimeMap);
    // The time source whose timing file holds the records of the outputs; nothing (with a warning) when no
    // output is given, they have no common source, or the source has no timing file.
    std::optional<ZEL::EKestrixTimeSource> TimingFile(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs) const;
    // Reads and converts the next value of one output into the sample; false when there is none.
    bool ReadOutput(ZEL::EKestrixOutput i_Output, KestrixUsb::VTransferCacheReader& io_rReader,
                    VKestrixSample& o_rSample);

    KestrixUsb::VTransferSessionDataHandler const& m_rHandler;
    ZEL::IBitFlags<ZEL::EKestrixOutput> m_OutputFlags;
    TKestrixTimeMap const m_GivenTimeMap;
    std::map<ZEL::EKestrixTimeSource, TKestrixTimeRecords> m_TimeRecordMap;
    std::map<ZEL::EKestrixOutput, KestrixUsb::VTransferCacheReader> m_CacheReaders;
    VCancelPoll m_Cancel;
    ETimeMapOrigin m_TimeMapOrigin = ETimeMapOrigin::EGivenMap;
    double m_RefusedBeaconRate = 0.0;
};
} // namespace KestrixDownload
