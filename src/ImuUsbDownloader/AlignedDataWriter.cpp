/*
 * Caches each item's records on disk while chunks arrive and turns the caches into aligned outputs
 * once the download has ended. ProcessSessionData feeds one handler per item in m_CacheHandlers,
 * which ItemChunksHandled and CloseOutputFile end. PostDownloadProcessing then runs PostProcess,
 * which settles the time range, plans the outputs, surveys the sensors into one AlignedTimeLine
 * and resamples each of them against it. The handler map and the cache directory are the state
 * these steps share. All chunks must be cached before the post-processing, because it removes both
 * whatever its result.
 */
#include "src/ImuUsbDownloader/AlignedDataWriter.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/AlignedExport.h"
#include "src/ImuUsbDownloader/AlignedTimeLine.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

namespace IMU
{
    namespace
    {
        using EOutput = ZEL::EKestrixOutput;

        // The outputs an item must have cached for it to be resampled.
        constexpr EOutput s_SampleOutputs[] = {EOutput::EAccelerometer,      EOutput::EGyroscope,
                                               EOutput::EMagnetometer,       EOutput::EHighGAccelerometer,
                                               EOutput::ENineAxisQuaternion, EOutput::ESixAxisQuaternion};

        // The handler cached samples or beacons.
        bool HasCache(CacheOnlyTransferSessionDataHandler const& i_rHandler)
        {
            // Hard sync is asked for separately because s_SampleOutputs does not list it. An item
            // with beacons but no samples therefore stays in the post-processing and makes
            // SurveySensors fail with FileNotFound, instead of being left out without a word.
            return i_rHandler.HasOutputCache(ZEL::EKestrixTimeSource::EHardSync) ||
                   std::any_of(std::begin(s_SampleOutputs), std::end(s_SampleOutputs),
                               [&i_rHandler](EOutput i_Output) { return i_rHandler.HasOutputCache(i_Output); });
        }
    }

    // The base is initialised before the members, so it reads the first configuration while
    // i_Configs is still whole; the move into m_OutputConfigs comes after. The session has been
    // moved into the base as well, which is why m_AlignedRanges is copied from Session() and not
    // from i_Session.
    AlignedDataWriter::AlignedDataWriter(PostalServicePtr i_pPostalService, SharedSession i_Session,
                                         ZEL::ITick<16000000> i_Earliest, ZEL::ITick<16000000> i_Latest,
                                         OutputConfigs i_Configs, std::vector<std::uint32_t> i_Serials,
                                         std::vector<ROI> i_Regions)
        : ImuSessionDownloader(std::move(i_pPostalService), std::move(i_Session),
                               i_Configs.empty() ? DownloadConfig() : i_Configs.begin()->second),
          m_OutputConfigs(std::move(i_Configs)),
          m_SerialNumbers(std::move(i_Serials)),
          m_Regions(std::move(i_Regions)),
          m_EarliestTick(i_Earliest),
          m_LatestTick(i_Latest),
          m_AlignedRanges(Session().m_AlignedRanges)
    {
    }

    AlignedDataWriter::~AlignedDataWriter()
    {
        // Covers a writer that is destroyed without having reached its post-processing or been
        // abandoned. After either of those there is nothing left to remove here.
        RemoveCaches();
    }

    void AlignedDataWriter::RemoveCaches()
    {
        // The handlers are let go before the directory that holds their files is removed. The
        // sensors in ExportAlignedData share ownership of them, but that vector is local and gone
        // by the time PostDownloadProcessing calls this.
        m_CacheHandlers.clear();
        if (!m_CacheDirectory.empty())
            UtilsFileSystem::RemoveTemporary(m_CacheDirectory);
        // The empty path marks that no directory exists, so a repeated call does nothing and
        // MakeCacheDirectory would create a new one.
        m_CacheDirectory.clear();
    }

    std::string AlignedDataWriter::LogPrefix() const
    {
        return GetUuid() + ": " + std::to_string(GetItemId()) + ": ";
    }

    ZEL::IResult AlignedDataWriter::NothingToWrite(char const* i_pReason) const
    {
        // The full trial is the whole of what was asked for, so its absence is a failure. Regions
        // are judged one by one: Ok is returned after the warnings, and PostDownloadProcessing
        // then ends with Success although no aligned file was written.
        if (Session().m_ExportFullTrial)
        {
            LOG_STREAM("AlignedDataWriter", Error) << LogPrefix() << i_pReason;
            return ZEL::Result::NotFound;
        }
        for (ROI const& rRegion : m_Regions)
            WarnRegionOutside(rRegion);
        return ZEL::Result::Ok;
    }

    void AlignedDataWriter::WarnRegionOutside(ROI const& i_rRegion) const
    {
        LOG_STREAM("AlignedDataWriter", Warn)
            << LogPrefix() << "region \"" << DebugServices::TextForLog(i_rRegion.Label)
            << "\" lies outside the span in which every sensor has samples: no aligned file is written for it";
    }

    std::string AlignedDataWriter::OutputFilePath() const
    {
        return AlignedMainOutputPath(Config());
    }

    ZEL::IResult AlignedDataWriter::InitOutputFile()
    {
        return ZEL::Result::NotImplemented;
    }

    ZEL::IResult AlignedDataWriter::ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId)
    {
        std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(i_ItemId);
        // The subscript inserts an empty pointer for an item seen for the first time, and the
        // reference lets the code below fill it in place. Later chunks of the item find the
        // handler and append to the same cache.
        std::shared_ptr<CacheOnlyTransferSessionDataHandler>& rpHandler = m_CacheHandlers[i_ItemId];
        if (!rpHandler)
        {
            if (ZEL::IResult const Made = MakeCacheDirectory(); !Made)
            {
                // Takes the empty entry out again: CloseOutputFile and PostProcess dereference the
                // map's pointers without a check.
                m_CacheHandlers.erase(i_ItemId);
                return Made;
            }
            ZEL::IKestrixUuid const Uuid = pItem ? pItem->GetUuid() : ZEL::KestrixUuidFromString(GetUuid());
            rpHandler = ZEL::MakeShared<CacheOnlyTransferSessionDataHandler>(
                Uuid, m_CacheDirectory,
                UtilsFileSystem::TemporaryContentName(m_CacheDirectory,
                                                      GetUuid() + "." + std::to_string(i_ItemId) + ".cache"));
        }
        // Without a registered item or a listed span there is nothing to compare with, and every
        // record that parses is cached.
        std::optional<AlignedTimeLine::TTickRange> const Span =
            pItem ? AlignedTimeLine::ListedSpan(pItem->GetRecSpec()) : std::nullopt;
        ZEL::IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        for (auto const& rRecord : i_pData->m_Records)
        {
            // The first record that does not parse ends the chunk, but the records before it have
            // already gone to the handler. The header and the sample buffer are reused from one
            // record to the next.
            if (ZEL::IResult const Parsed = ImuSessionData::ParseRecord(rRecord, header, samples); !Parsed)
                return Parsed;
            // A record has to lie wholly within the span. With a span of 1000 to 5000, a record
            // from 1000 to 5000 is kept, while one from 900 to 1100 is dropped although it
            // overlaps.
            if (Span && (header.m_StartTick < Span->first || header.m_EndTick > Span->second))
            {
                if (!m_bDroppedOutsideSpan)
                    LOG_STREAM("AlignedDataWriter", Warn)
                        << LogPrefix() << DebugServices::TextForLog(pItem ? pItem->FullSerialNumber() : std::string())
                        << ": records outside the recording's time span are dropped";
                // The flag belongs to the writer, not to the item, so the warning names the sensor
                // whose record was dropped first and later drops are silent.
                m_bDroppedOutsideSpan = true;
                continue;
            }
            rpHandler->SessionDataItem(header, samples);
        }
        // Write failures are collected by the handler and asked for once per chunk, after its last
        // record.
        return rpHandler->CheckForFileErrors();
    }

    ZEL::IResult AlignedDataWriter::MakeCacheDirectory()
    {
        // Every item's first chunk comes through here, but the items share one directory, so later
        // calls return at once.
        if (!m_CacheDirectory.empty())
            return ZEL::Result::Ok;
        // Made here, not before: a writer made only to check a request writes nothing.
        if (!m_OutputConfigs.empty())
            CreateOutputDirectory();
        boost::filesystem::path const Parent = Config().m_Directory;
        UtilsFileSystem::RemoveStaleTemporaries(Parent);
        if (UtilsFileSystem::CreateTemporaryDirectory(Parent, GetUuid() + ".cache", m_CacheDirectory))
            return ZEL::Result::Ok;
        // errno is saved straight away, since the logging and string work below may overwrite it.
        int const ErrorNumber = errno;
        LOG_STREAM("AlignedDataWriter", Error) << LogPrefix() << "cannot create a cache directory in "
                                               << DebugServices::TextForLog(Parent.string()) << ": "
                                               << std::strerror(ErrorNumber);
        // Leaves no half-made path behind: RemoveCaches then has nothing to delete, and the next
        // chunk tries again.
        m_CacheDirectory.clear();
        ZEL::IResult const Failure = FileFailureFromErrno(ErrorNumber);
        // A full disk keeps its own code so that the user can be told; any other cause is reported
        // as FileNotOpen.
        return Failure == ZEL::Result::DiskFull ? Failure : ZEL::IResult(ZEL::Result::FileNotOpen);
    }

    bool AlignedDataWriter::OutputPaths(std::vector<std::string>& o_rPaths) const
    {
        std::vector<std::shared_ptr<ImuDownloadItem>> items = DownloadItems();
        // Ascending ids give the serial texts the same order as the iteration over m_CacheHandlers
        // in PostProcess, so the paths announced here are formed from the same sequence as those
        // written later.
        std::sort(items.begin(), items.end(),
                  [](auto const& i_rpLeft, auto const& i_rpRight) { return i_rpLeft->ID() < i_rpRight->ID(); });
        std::vector<std::string> serialTexts;
        for (auto const& rpItem : items)
            serialTexts.push_back(rpItem->FullSerialNumber());
        OutputPlan plan;
        if (!FormAlignedOutputs(m_OutputConfigs, Session(), m_Regions, serialTexts, plan))
            return false;
        std::vector<std::string> const Paths = plan.Paths();
        // Reached only when the plan was formed, so the caller's list is unchanged when false is
        // returned.
        o_rPaths.insert(o_rPaths.end(), Paths.begin(), Paths.end());
        return true;
    }

    void AlignedDataWriter::ItemChunksHandled(std::uint64_t i_ItemId)
    {
        // Looks the item up instead of using the subscript, which would leave an empty pointer in
        // the map for an item that delivered no record. CloseOutputFile ends the same handler
        // again later, so SessionDataEnd has to bear a second call.
        if (auto const Found = m_CacheHandlers.find(i_ItemId); Found != m_CacheHandlers.end())
            Found->second->SessionDataEnd(ZEL::Result::Ok);
    }

    void AlignedDataWriter::AbandonOutputFile()
    {
        RemoveCaches();
    }

    ZEL::IResult AlignedDataWriter::CloseOutputFile()
    {
        ZEL::IResult result = ZEL::Result::Ok;
        // Goes on after a failure so that every handler is ended. The first failure is kept: Ok,
        // DiskFull, FileIOFailure in turn gives DiskFull.
        for (auto const& rEntry : m_CacheHandlers)
        {
            rEntry.second->SessionDataEnd(ZEL::Result::Ok);
            if (ZEL::IResult const Ended = rEntry.second->EndResult(); !Ended && result)
                result = Ended;
        }
        return result;
    }

    void AlignedDataWriter::PostDownloadProcessing()
    {
        std::string const Prefix = LogPrefix();
        LOG_STREAM("AlignedDataWriter", Debug) << Prefix << "PostDownloadProcessing ";
        if (HasEnded() || CancelRequested())
        {
            // Given up meanwhile (a cancel): nothing is written, and the caches go.
            RemoveCaches();
            return;
        }
        auto const Start = std::chrono::system_clock::now();
        ZEL::IResult const Result = PostProcess();
        // The caches are spent: their files go now, whoever still holds the writer.
        RemoveCaches();
        // The time includes the removal of the caches and is cut to whole seconds: 2.9 seconds are
        // logged as 2.
        LOG_STREAM("AlignedDataWriter", Info)
            << Prefix << "PostProcessing elapsed time "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - Start).count();
        // Looked at before the result, so a cancel that arrives while the last file is being
        // finished still ends the writer as Cancelled, even if PostProcess returned Ok.
        if (CancelRequested())
        {
            EndWithoutOutput(ImuStatus::Cancelled, ZEL::Result::Canceled);
            return;
        }
        if (Result)
        {
            // The session is copied and its aligned ranges replaced in the copy. It is published
            // before the status becomes Success.
            ImuSession Changed = Session();
            Changed.m_AlignedRanges = m_AlignedRanges;
            PublishSessionChanged(Changed);
            SetStatus(ImuStatus::Success, ZEL::Result::Ok);
            return;
        }
        LOG_STREAM("AlignedDataWriter", Error) << Prefix << "Postdownload processing failure, " << Result.Description();
        EndWithoutOutput(ImuStatus::Failure, Result);
    }

    ZEL::IResult AlignedDataWriter::PostProcess()
    {
        std::string const Prefix = LogPrefix();
        // An item that cached nothing (no record, or only sample-less ones before or after a range) takes no part.
        std::erase_if(m_CacheHandlers, [](auto const& i_rEntry) { return !HasCache(*i_rEntry.second); });
        // Tested after the empty handlers are erased, so a download whose items all cached nothing
        // ends here as well.
        if (m_CacheHandlers.empty())
            return NothingToWrite("no sensor delivered records");
        AlignedTimeLine line(m_EarliestTick, m_LatestTick);
        // A range given by the caller is kept as it is; the session's aligned ranges then stay as
        // the constructor copied them.
        if (line.FromRecords())
            ComputeRange(line);
        // Has to come before the clamping, so that a range that is empty from the start is told
        // apart, as InvalidValue, from one that merely misses the recordings.
        if (!line.HasDuration())
        {
            LOG_STREAM("AlignedDataWriter", Error) << Prefix << "( m_LatestTick < m_EarliestTick )";
            return ZEL::Result::InvalidValue;
        }
        std::vector<RecordingSpec> recordings;
        // Takes every registered item, including those whose handlers were erased above.
        for (auto const& rpItem : DownloadItems())
            recordings.push_back(rpItem->GetRecSpec());
        if (!line.ClampToRecordings(recordings))
            return NothingToWrite("the range lies outside the recordings");

        std::vector<std::string> serialTexts;
        // Same map and same order as in SurveySensors, so a text's position here equals the
        // m_Index its sensor gets there.
        for (auto const& rEntry : m_CacheHandlers)
        {
            std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(rEntry.first);
            serialTexts.push_back(pItem ? pItem->FullSerialNumber() : std::string());
        }
        OutputPlan plan;
        if (ZEL::IResult const Planned = PlanOutputs(m_OutputConfigs, Session(), m_Regions, serialTexts, plan);
            !Planned)
        {
            LOG_STREAM("AlignedDataWriter", Error) << Prefix << "output names cannot be formed or are not distinct";
            return Planned;
        }
        MakeRegionDirectories(m_OutputConfigs, plan);
        // The files stay under temporary names: the job gives them their final names with its other writers'.
        ZEL::IResult const Exported = ExportAlignedData(plan, line, Files());
        if (!Exported)
            LOG_STREAM("AlignedDataWriter", Debug) << GetItemId() << ": ExportAlignedData for exportFullTrial failed: "
                                                   << Exported.Description();
        return Exported;
    }

    void AlignedDataWriter::ComputeRange(AlignedTimeLine& io_rLine)
    {
        std::vector<AlignedTimeLine::TTickRange> records;
        for (auto const& rEntry : m_CacheHandlers)
        {
            // A handler without a registered item adds no range, so it cannot shift the common
            // one.
            if (!getDownloadItemByID(rEntry.first))
                continue;
            AlignedTimeLine::TTickRange& rRecords = records.emplace_back();
            rEntry.second->CommonSampleTickRange(rRecords.first, rRecords.second);
        }
        io_rLine.ComputeRange(records);
        ASSERT_WARN(m_AlignedRanges.size() == 1);
        if (!m_AlignedRanges.empty())
        {
            // The range is stored as computed from the records, before PostProcess clamps the line
            // to the recordings.
            ROI& rRange = m_AlignedRanges.back().m_Range;
            rRange.Start = static_cast<std::int64_t>(io_rLine.Earliest().ToMicroseconds());
            rRange.End = static_cast<std::int64_t>(io_rLine.Latest().ToMicroseconds());
        }
    }

    ZEL::IResult AlignedDataWriter::ExportAlignedData(OutputPlan const& i_rPlan, AlignedTimeLine& io_rLine,
                                                      OutputFileSet& io_rFiles)
    {
        std::vector<AlignedSensor> sensors;
        // The survey has to finish first: Place and PlaceRegion work on a line that knows every
        // sensor.
        if (ZEL::IResult const Surveyed = SurveySensors(sensors, io_rLine); !Surveyed)
            return Surveyed;
        if (io_rLine.MixesTimeBases())
            LOG_STREAM("AlignedDataWriter", Warn)
                << LogPrefix() << "only some sensors have beacons: the time bases of the sensors differ";
        io_rLine.Place();
        AlignedExport::Regions regions;
        for (ROI const& rRegion : i_rPlan.m_Regions)
        {
            // A region that cannot be placed still gets an empty entry, which keeps the indexes
            // equal to the plan's. With the second of three regions outside, the list holds a
            // span, an empty entry and a span.
            regions.push_back(io_rLine.PlaceRegion(rRegion));
            if (!regions.back() && rRegion.IsSet())
                WarnRegionOutside(rRegion);
        }
        // The full trial (the plan's first region) wholly outside: there is nothing to export.
        if (Session().m_ExportFullTrial && !regions.empty() && !regions.front())
        {
            LOG_STREAM("AlignedDataWriter", Error) << LogPrefix() << "no span of the range has samples of every sensor";
            return ZEL::Result::NotFound;
        }
        AlignedExport files(i_rPlan, io_rLine, regions, io_rFiles, Cancelled(), LogPrefix());
        for (AlignedSensor& rSensor : sensors)
        {
            if (ZEL::IResult const Resampled = files.Resample(rSensor); !Resampled)
                return Resampled;
        }
        // Comes last, so a failed or cancelled resampling returns before any description is
        // written.
        return files.WriteDescriptions(sensors, m_SerialNumbers);
    }

    ZEL::IResult AlignedDataWriter::SurveySensors(std::vector<AlignedSensor>& o_rSensors, AlignedTimeLine& io_rLine)
    {
        // The rank of a serial in the download's list (unlisted ones after, in item order).
        auto const Rank = [this](std::uint32_t i_Serial) {
            // The distance to the match is the rank. With the list 7, 9, serial 9 gets 1, and
            // serial 12, which is not listed, gets 2, the list's size; all unlisted serials share
            // that rank.
            return static_cast<std::size_t>(std::find(m_SerialNumbers.begin(), m_SerialNumbers.end(), i_Serial) -
                                            m_SerialNumbers.begin());
        };
        // Taken once before the loop, so each sensor's reader starts from the same map whatever
        // AddSensor has done to the line for the sensors before it.
        KestrixDownload::TKestrixTimeMap const Given = io_rLine.GivenMap();
        for (auto const& rEntry : m_CacheHandlers)
        {
            std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(rEntry.first);
            if (!pItem || !rEntry.second)
                return ZEL::Result::InvalidPointer;
            CacheOnlyTransferSessionDataHandler& rHandler = *rEntry.second;
            if (std::none_of(std::begin(s_SampleOutputs), std::end(s_SampleOutputs),
                             [&rHandler](EOutput i_Output) { return rHandler.HasOutputCache(i_Output); }))
            {
                LOG_STREAM("AlignedDataWriter", Error)
                    << LogPrefix() << DebugServices::TextForLog(pItem->FullSerialNumber()) << ": no sample cache";
                return ZEL::Result::FileNotFound;
            }
            AlignedSensor sensor;
            sensor.m_ItemId = rEntry.first;
            sensor.m_pHandler = rEntry.second;
            sensor.m_Serial = pItem->GetSerialNumber();
            sensor.m_SerialText = pItem->FullSerialNumber();
            // The size before the sensor is appended: 0, 1, 2 and so on. No index is skipped,
            // because an item that cannot be used ends the whole survey.
            sensor.m_Index = o_rSensors.size();
            // The map and the span as the resampler will read them.
            KestrixDownload::VSessionCacheDataReader reader(rHandler, Given, KestrixDownload::VCancelPoll(Cancelled()));
            // With no writers the resampler produces no output here; it is built so that AddSensor
            // can take the sensor's timing from it.
            KestrixDownload::VKestrixResample::TWriters noWriters;
            KestrixDownload::VKestrixResample resample(reader, noWriters, reader.OutputFlags());
            // Checked before AddSensor, so a sensor with refused beacons does not reach the line.
            if (reader.TimeMapOrigin() == KestrixDownload::ETimeMapOrigin::EBeaconsRefused)
            {
                LOG_STREAM("AlignedDataWriter", Error)
                    << LogPrefix() << DebugServices::TextForLog(sensor.m_SerialText) << ": hard-sync beacons came at "
                    << reader.RefusedBeaconRate() << " Hz, not at the sensors' " << ZEL::KESTRIX_BEACON_RATE_HZ
                    << " Hz: no aligned output is written";
                return ZEL::Result::InvalidFormat;
            }
            AlignedTimeLine::TTickRange records;
            rHandler.CommonSampleTickRange(records.first, records.second);
            io_rLine.AddSensor(resample, reader.TimeMapOrigin() == KestrixDownload::ETimeMapOrigin::EBeacons,
                               Rank(sensor.m_Serial), records);
            // A cancel ended the reader's data: what the line took from it is cut short.
            if (CancelRequested())
                return ZEL::Result::Canceled;
            o_rSensors.push_back(std::move(sensor));
        }
        return ZEL::Result::Ok;
    }

    KestrixDownload::VCancelPoll::TCancelled AlignedDataWriter::Cancelled() const
    {
        // The function holds the bare this pointer and asks anew at each call. Whatever keeps it
        // must not outlive the writer; the readers and the export that receive it are locals of
        // the post-processing.
        return [this] { return CancelRequested(); };
    }
}
