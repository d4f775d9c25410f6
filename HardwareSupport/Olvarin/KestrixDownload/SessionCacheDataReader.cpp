/*
 * Turns the cache files of one transfer into converted samples, timing records and a time map. The
 * constructor opens one reader per output, and UpdateSample moves the requested readers on by one
 * value at a time, so samples come in file order and nothing here rewinds them. Timing records and
 * beacons are read through readers of their own, made when they are asked for. All these reads
 * poll the one m_Cancel, which the beacon functions also receive, so a cancel met in one pass
 * holds for the next.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "HardwareSupport/Olvarin/KestrixUsb/SessionCacheFormat.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"

#include <optional>

namespace KestrixDownload
{
namespace
{
using ZEL::EKestrixOutput;
using ZEL::EKestrixTimeSource;

// TimeRecords returns a reference, so its empty answer needs an object that outlives the call.
TKestrixTimeRecords const& EmptyTimeRecords()
{
    static TKestrixTimeRecords const s_Empty;
    return s_Empty;
}

// Reads one raw value and stores its conversion as the output's vector or quaternion.
template <typename TRaw, typename TConvert>
bool ReadConverted(KestrixUsb::VTransferCacheReader& io_rReader, TConvert const& i_rConvert, EKestrixOutput i_Output,
                   VKestrixSample& o_rSample)
{
    TRaw raw{};
    if (!io_rReader.ReadValue(raw))
        return false;
    auto const value = i_rConvert(raw);
    // The size of the conversion's result picks the setter at compile time: four components go to
    // SetQuaternion, any other count to SetVector. The branch not taken is discarded, so only the
    // setter that fits the type has to compile.
    if constexpr (std::tuple_size_v<decltype(value)> == 4)
        o_rSample.SetQuaternion(i_Output, value);
    else
        o_rSample.SetVector(i_Output, value);
    return true;
}
} // namespace

VSessionCacheDataReader::VSessionCacheDataReader(KestrixUsb::VTransferSessionDataHandler const& i_rHandler,
                                                 TKestrixTimeMap i_GivenTimeMap, VCancelPoll i_Cancel)
    : m_rHandler(i_rHandler), m_GivenTimeMap(std::move(i_GivenTimeMap)), m_Cancel(std::move(i_Cancel))
{
    for (EKestrixOutput output : ZEL::Enum::Values<EKestrixOutput>())
    {
        // The flag depends on the cache file being there, not on its opening. An output whose
        // reader is not open stays in OutputFlags but gets no entry in m_CacheReaders, and
        // UpdateSample returns false when asked for it.
        if (m_rHandler.HasOutputCache(output))
            m_OutputFlags |= output;
    }
    m_OutputFlags.ForEachFlag([&](EKestrixOutput i_Output) {
        KestrixUsb::VTransferCacheReader reader = m_rHandler.OutputCacheReader(i_Output);
        if (reader.IsOpen())
            m_CacheReaders.emplace(i_Output, std::move(reader));
    });
}

ZEL::IBitFlags<EKestrixOutput> VSessionCacheDataReader::OutputFlags() const
{
    return m_OutputFlags;
}

void VSessionCacheDataReader::FillTimeMap(TKestrixTimeMap& o_rTimeMap)
{
    // Both values are reset first because MapFromBeacons sets them only on a refusal; without
    // this, a refusal from an earlier call would still be reported.
    m_TimeMapOrigin = ETimeMapOrigin::EGivenMap;
    m_RefusedBeaconRate = 0.0;
    if (m_rHandler.HasOutputCache(EKestrixTimeSource::EHardSync) && MapFromBeacons(o_rTimeMap))
    {
        m_TimeMapOrigin = ETimeMapOrigin::EBeacons;
        return;
    }
    // The whole map is assigned here, since a failed beacon build leaves it cleared.
    if (m_GivenTimeMap.empty())
        o_rTimeMap = {{0.0, 0.0}, {1.0, 1.0}};
    else
        o_rTimeMap = m_GivenTimeMap;
}

bool VSessionCacheDataReader::MapFromBeacons(TKestrixTimeMap& o_rTimeMap)
{
    KestrixUsb::VTransferCacheReader reader = m_rHandler.OutputCacheReader(EKestrixTimeSource::EHardSync);
    std::vector<ZEL::IKestrixHardSyncTimeEntry> entries;
    ZEL::IKestrixHardSyncRecord record;
    entries.reserve(static_cast<std::size_t>(reader.ValueCount(ZEL::IO::Size(record))));
    while (!m_Cancel.Stop() && reader.ReadValue(record))
        entries.push_back(record);
    // Fails on a cancel, on fewer than two usable entries or on a wrong rate. With beacons at 50
    // Hz where 25 Hz is expected, a span of 100 frames lasts 2 s instead of 4 s; the tolerance is
    // (0.1 + 2) / 25 = 0.084 s, so the map is refused and the rate measured next is 100 / 2 = 50
    // Hz.
    if (BuildTimeMapFromBeaconFrameTimes(o_rTimeMap, entries, ZEL::KESTRIX_BEACON_RATE_HZ, &m_Cancel))
        return true;
    std::optional<double> const Rate = MeasuredBeaconRate(entries, &m_Cancel);
    // Tested before the warnings because a cancel also leaves Rate empty, which would otherwise be
    // logged as too few beacons.
    if (m_Cancel.Stopped())
        return false;
    if (Rate)
    {
        LOG_FORMAT("KestrixDownload", Warn,
                   "hard-sync beacons came at %1% Hz, not at %2% Hz: the given time map is used", *Rate,
                   ZEL::KESTRIX_BEACON_RATE_HZ);
        m_TimeMapOrigin = ETimeMapOrigin::EBeaconsRefused;
        m_RefusedBeaconRate = *Rate;
    }
    else
    {
        LOG_FORMAT("KestrixDownload", Warn,
                   "hard-sync cache holds %1% beacon entries, fewer than two usable: the given time map is used",
                   entries.size());
    }
    return false;
}

std::optional<EKestrixTimeSource> VSessionCacheDataReader::TimingFile(ZEL::IBitFlags<EKestrixOutput> const& i_rOutputs) const
{
    std::optional<EKestrixTimeSource> FlagsTimeSource;
    bool common = true;
    i_rOutputs.ForEachFlag([&](EKestrixOutput i_Output) {
        EKestrixTimeSource const TimeSource = ZEL::KestrixOutputTimeSource(i_Output);
        // Each output is compared with the one before it, and the first mismatch is final. For
        // sources A, B, B the last two agree, but common is already false and the result is
        // nothing.
        if (FlagsTimeSource && common)
        {
            common = *FlagsTimeSource == TimeSource;
            ASSERT_WARN(*FlagsTimeSource == TimeSource);
        }
        FlagsTimeSource = TimeSource;
    });
    if (!common)
        return std::nullopt;
    ASSERT_WARN(FlagsTimeSource.has_value());
    if (!FlagsTimeSource)
        return std::nullopt;
    bool const bTimingFile = m_rHandler.HasOutputCache(*FlagsTimeSource);
    ASSERT_WARN(bTimingFile);
    return bTimingFile ? FlagsTimeSource : std::nullopt;
}

TKestrixTimeRecords const& VSessionCacheDataReader::TimeRecords(ZEL::IBitFlags<EKestrixOutput> const& i_rOutputs)
{
    std::optional<EKestrixTimeSource> const Source = TimingFile(i_rOutputs);
    if (!Source)
        return EmptyTimeRecords();
    // The key is the time source, so different sets of outputs with the same source share one list
    // and one pass over the file. Adding to a std::map leaves its other elements in place, so
    // references returned earlier stay valid as long as this reader lives. A cancel during the
    // pass leaves the records read so far in the list.
    auto [It, bAdded] = m_TimeRecordMap.try_emplace(*Source);
    if (bAdded)
    {
        KestrixUsb::VTransferCacheReader reader = m_rHandler.OutputCacheReader(*Source);
        KestrixUsb::TSampleTimingEntry entry;
        It->second.reserve(static_cast<std::size_t>(reader.ValueCount(ZEL::IO::Size(entry))));
        while (!m_Cancel.Stop() && reader.ReadValue(entry))
            It->second.push_back(entry);
    }
    return It->second;
}

std::unique_ptr<IKestrixTimeRecordSource> VSessionCacheDataReader::TimeRecordSource(
    ZEL::IBitFlags<EKestrixOutput> const& i_rOutputs)
{
    // The timing file read as the records are taken, until a cancel.
    class VTimingFile : public IKestrixTimeRecordSource
    {
    public:
        VTimingFile(KestrixUsb::VTransferCacheReader i_Reader, VCancelPoll& io_rCancel)
            : m_Reader(std::move(i_Reader)), m_rCancel(io_rCancel)
        {
        }
        bool Next(TKestrixTimeRecord& o_rRecord) override
        {
            KestrixUsb::TSampleTimingEntry entry;
            if (m_rCancel.Stop() || !m_Reader.ReadValue(entry))
                return false;
            o_rRecord = entry;
            return true;
        }

    private:
        KestrixUsb::VTransferCacheReader m_Reader;
        // This is the data reader's own poll, not a copy, so a cancel is shared in both
        // directions. The record source must therefore not outlive the data reader that made it.
        VCancelPoll& m_rCancel;
    };
    std::optional<EKestrixTimeSource> const Source = TimingFile(i_rOutputs);
    if (!Source)
        return IKestrixDataReader::TimeRecordSource(i_rOutputs);
    return std::make_unique<VTimingFile>(m_rHandler.OutputCacheReader(*Source), m_Cancel);
}

bool VSessionCacheDataReader::ReadOutput(EKestrixOutput i_Output, KestrixUsb::VTransferCacheReader& io_rReader,
                                         VKestrixSample& o_rSample)
{
    using KestrixUsb::TCacheVector16;
    using KestrixUsb::TCacheVector32;
    // The raw type named in a case must match what that output's file holds, since ReadValue fills
    // the type it is given. An output without a case reaches the final return and counts as having
    // no value.
    switch (i_Output)
    {
    case EKestrixOutput::EAccelerometer:
        return ReadConverted<TCacheVector16>(
            io_rReader, [](TCacheVector16 const& i_rRaw) { return ZEL::KestrixConvertAccelerometer(i_rRaw); }, i_Output,
            o_rSample);
    // The bias shares the gyroscope's raw type and conversion; only i_Output tells the two apart
    // in the sample.
    case EKestrixOutput::EGyroscope:
    case EKestrixOutput::EGyroscopeBias:
        return ReadConverted<TCacheVector16>(
            io_rReader, [](TCacheVector16 const& i_rRaw) { return ZEL::KestrixConvertGyroscope(i_rRaw); }, i_Output,
            o_rSample);
    case EKestrixOutput::EMagnetometer:
        return ReadConverted<TCacheVector16>(
            io_rReader, [](TCacheVector16 const& i_rRaw) { return ZEL::KestrixConvertMagnetometer(i_rRaw); }, i_Output,
            o_rSample);
    case EKestrixOutput::EHighGAccelerometer:
        return ReadConverted<TCacheVector16>(
            io_rReader, [](TCacheVector16 const& i_rRaw) { return ZEL::KestrixConvertHighG(i_rRaw); }, i_Output,
            o_rSample);
    case EKestrixOutput::ESixAxisQuaternion:
    case EKestrixOutput::ENineAxisQuaternion:
        return ReadConverted<TCacheVector32>(
            io_rReader, [](TCacheVector32 const& i_rRaw) { return ZEL::KestrixConvertQuaternion(i_rRaw); }, i_Output,
            o_rSample);
    case EKestrixOutput::ECalibratedMagnetometer:
        return ReadConverted<TCacheVector32>(
            io_rReader, [](TCacheVector32 const& i_rRaw) { return ZEL::KestrixConvertMagnetometer(i_rRaw); }, i_Output,
            o_rSample);
    }
    return false;
}

bool VSessionCacheDataReader::UpdateSample(ZEL::IBitFlags<EKestrixOutput> const& i_rOutputFlags,
                                           VKestrixSample& o_rSample)
{
    if (m_Cancel.Stop())
        return false;
    ZEL::IBitFlags<EKestrixOutput> HandledOutputFlags;
    // The map's key order gives the ascending order of outputs. Readers of outputs that were not
    // requested keep their position.
    for (auto& [output, reader] : m_CacheReaders)
    {
        if (!i_rOutputFlags.IsSet(output))
            continue;
        HandledOutputFlags |= output;
        // Outputs handled before the failing one have already advanced and been stored, so after a
        // false the sample may be only partly new.
        if (!ReadOutput(output, reader, o_rSample))
            return false;
    }
    // If two outputs are requested and only one has a reader, that one is still read, but the sets
    // differ and the call returns false. With no output requested the sets are equal, and the call
    // returns true without reading.
    ASSERT_WARN(HandledOutputFlags == i_rOutputFlags);
    return HandledOutputFlags == i_rOutputFlags;
}
} // namespace KestrixDownload
