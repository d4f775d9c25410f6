#include "src/ImuUsbDownloader/AlignedDataWriter.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/PiecewiseLinearFunction.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/ImuCSVDataWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuR1KDataWriter.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

namespace IMU
{
    namespace
    {
        using EOutput = ZEL::EKestrixOutput;
        using TTick16 = ZEL::ITick<16000000>;

        // The outputs an item must have cached for it to be resampled.
        constexpr EOutput s_SampleOutputs[] = {EOutput::EAccelerometer,      EOutput::EGyroscope,
                                               EOutput::EMagnetometer,       EOutput::EHighGAccelerometer,
                                               EOutput::ENineAxisQuaternion, EOutput::ESixAxisQuaternion};

        using TFlags = ZEL::IBitFlags<EOutput>;

        // The handler cached samples or beacons.
        bool HasCache(CacheOnlyTransferSessionDataHandler const& i_rHandler)
        {
            return i_rHandler.HasOutputCache(ZEL::EKestrixTimeSource::EHardSync) ||
                   std::any_of(std::begin(s_SampleOutputs), std::end(s_SampleOutputs),
                               [&i_rHandler](EOutput i_Output) { return i_rHandler.HasOutputCache(i_Output); });
        }

        // Counts the samples resampled, up to the last instant a file keeps: it refuses that one (every writer still
        // gets it), which ends the resampling there rather than at the end of the sensor's data. A cancel ends it
        // within s_CancelCheckInstants.
        class VSampleCounter : public KestrixDownload::IKestrixDataWriter
        {
        public:
            static constexpr std::uint64_t s_CancelCheckInstants = 4096;

            VSampleCounter(TFlags i_Flags, std::atomic<bool> const& i_rCancelled)
                : m_Flags(i_Flags), m_rCancelled(i_rCancelled)
            {
            }
            TFlags OutputFlags() const override { return m_Flags; }
            bool WriteSample(TFlags const&, KestrixDownload::VKestrixSample const&) override
            {
                if (++m_Count % s_CancelCheckInstants == 0 && m_rCancelled.load(std::memory_order_relaxed))
                    return false;
                return m_Count < m_Wanted;
            }
            // Instants 0 to i_Count - 1 are wanted (at least).
            void Want(std::uint64_t i_Count) { m_Wanted = std::max(m_Wanted, i_Count); }
            std::uint64_t Count() const { return m_Count; }
            // Every instant wanted was resampled.
            bool Done() const { return m_Count >= m_Wanted; }

        private:
            TFlags const m_Flags;
            std::atomic<bool> const& m_rCancelled;
            std::uint64_t m_Count = 0;
            std::uint64_t m_Wanted = 0;
        };

        // The files one sensor is resampled into at one period, each the sample writer of its region and a file of
        // the writer's set (which gives it its final name once every file is whole), and a sample counter that ends
        // the resampling after the last region's end.
        class VSensorFiles
        {
        public:
            VSensorFiles(OutputFileSet& io_rFiles, TFlags i_Flags, ZEL::ITick<135000000> i_Period,
                         std::atomic<bool> const& i_rCancelled)
                : m_rFiles(io_rFiles), m_Flags(i_Flags), m_Period(i_Period)
            {
                auto pCounter = std::make_unique<VSampleCounter>(i_Flags, i_rCancelled);
                m_pCounter = pCounter.get();
                m_Writers.push_back(std::move(pCounter));
            }

            void AddCsv(std::string const& i_rPath, AlignedRegion const& i_rRegion)
            {
                auto pWriter = std::make_unique<ImuCSVDataWriter>(m_rFiles, i_rPath, m_Flags, m_Period, i_rRegion);
                m_Csv.push_back(pWriter.get());
                m_Writers.push_back(std::move(pWriter));
                WantRegion(i_rRegion);
            }

            // One sample per frame. The R1K writer opens its file by path: the set's temporary, its descriptor
            // closed first. A file the set cannot create is the first failure of OpenResult.
            void AddR1K(std::string const& i_rPath, std::string const& i_rDeviceName, AlignedRegion const& i_rRegion)
            {
                OutputFileSet::File* pFile = nullptr;
                if (ZEL::IResult const Created = m_rFiles.Create(i_rPath, pFile); !Created)
                {
                    if (m_Created)
                        m_Created = Created;
                    return;
                }
                pFile->CloseDescriptor();
                auto pWriter = std::make_unique<ImuR1KDataWriter>(pFile->TemporaryPath(), i_rDeviceName,
                                                                  s_R1KDeviceFamily, m_Flags, m_Period, m_Period, 1,
                                                                  i_rRegion);
                m_R1K.push_back(pWriter.get());
                m_Writers.push_back(std::move(pWriter));
                WantRegion(i_rRegion);
            }

            bool Any() const { return !m_Csv.empty() || !m_R1K.empty() || !m_Created; }
            KestrixDownload::VKestrixResample::TWriters& Writers() { return m_Writers; }
            std::uint64_t Samples() const { return m_pCounter->Count(); }
            // Every instant up to the last region's end was resampled.
            bool Done() const { return m_pCounter->Done(); }

            // Ok when every file was created and opened, else the first failure.
            ZEL::IResult OpenResult() const
            {
                if (!m_Created)
                    return m_Created;
                for (ImuCSVDataWriter const* pWriter : m_Csv)
                {
                    if (ZEL::IResult const Opened = pWriter->Result(); !Opened)
                        return Opened;
                }
                for (ImuR1KDataWriter const* pWriter : m_R1K)
                {
                    if (!pWriter->IsOpen())
                        return ZEL::Result::FileNotOpen;
                }
                return ZEL::Result::Ok;
            }

            // Closes every file: i_Result when it is a failure, else the first failure of a close.
            ZEL::IResult Close(ZEL::IResult i_Result)
            {
                for (ImuCSVDataWriter* pWriter : m_Csv)
                {
                    if (ZEL::IResult const Closed = pWriter->Close(); !Closed && i_Result)
                        i_Result = Closed;
                }
                for (ImuR1KDataWriter* pWriter : m_R1K)
                {
                    if (ZEL::IResult const Closed = pWriter->CloseFile(); !Closed && i_Result)
                        i_Result = Closed;
                }
                return i_Result;
            }

        private:
            OutputFileSet& m_rFiles;

            // The instants up to the region's end (a spare one against rounding; the files cut their rows themselves).
            void WantRegion(AlignedRegion const& i_rRegion)
            {
                double const Instants = std::floor(i_rRegion.m_EndMicrosecs / m_Period.ToMicroseconds()) + 2.0;
                m_pCounter->Want(Instants < 0x1p64 ? static_cast<std::uint64_t>(std::max(Instants, 0.0))
                                                   : std::numeric_limits<std::uint64_t>::max());
            }

            TFlags const m_Flags;
            ZEL::ITick<135000000> const m_Period;
            KestrixDownload::VKestrixResample::TWriters m_Writers;
            VSampleCounter* m_pCounter = nullptr;
            std::vector<ImuCSVDataWriter*> m_Csv;
            std::vector<ImuR1KDataWriter*> m_R1K;
            // The first failure of creating an R1K file in the set.
            ZEL::IResult m_Created = ZEL::Result::Ok;
        };
    }

    struct AlignedDataWriter::ISensor
    {
        std::uint64_t m_ItemId = 0;
        std::shared_ptr<CacheOnlyTransferSessionDataHandler> m_pHandler;
        std::uint32_t m_Serial = 0;
        std::string m_SerialText;
        // The sensor's index in the plan and on the time line.
        std::size_t m_Index = 0;
        // What it was resampled at.
        bool m_bResampled = false;
        ZEL::ITick<135000000> m_Period;
        ZEL::IKestrixAcquisitionMode m_Mode;
    };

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
        if (!m_OutputConfigs.empty())
            CreateOutputDirectory();
    }

    AlignedDataWriter::~AlignedDataWriter()
    {
        RemoveCaches();
    }

    void AlignedDataWriter::RemoveCaches()
    {
        m_CacheHandlers.clear();
        if (!m_CacheDirectory.empty())
            UtilsFileSystem::RemoveTemporary(m_CacheDirectory);
        m_CacheDirectory.clear();
    }

    std::string AlignedDataWriter::LogPrefix() const
    {
        return GetUuid() + ": " + std::to_string(GetItemId()) + ": ";
    }

    ZEL::IResult AlignedDataWriter::NothingToWrite(char const* i_pReason) const
    {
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
        std::shared_ptr<CacheOnlyTransferSessionDataHandler>& rpHandler = m_CacheHandlers[i_ItemId];
        if (!rpHandler)
        {
            if (ZEL::IResult const Made = MakeCacheDirectory(); !Made)
            {
                m_CacheHandlers.erase(i_ItemId);
                return Made;
            }
            ZEL::IKestrixUuid const Uuid = pItem ? pItem->GetUuid() : ZEL::KestrixUuidFromString(GetUuid());
            rpHandler = ZEL::MakeShared<CacheOnlyTransferSessionDataHandler>(
                Uuid, m_CacheDirectory, GetUuid() + "." + std::to_string(i_ItemId) + ".cache");
        }
        std::optional<AlignedTimeLine::TTickRange> const Span =
            pItem ? AlignedTimeLine::ListedSpan(pItem->GetRecSpec()) : std::nullopt;
        ZEL::IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        for (auto const& rRecord : i_pData->m_Records)
        {
            if (ZEL::IResult const Parsed = ImuSessionData::ParseRecord(rRecord, header, samples); !Parsed)
                return Parsed;
            if (Span && (header.m_StartTick < Span->first || header.m_EndTick > Span->second))
            {
                if (!m_bDroppedOutsideSpan)
                    LOG_STREAM("AlignedDataWriter", Warn)
                        << LogPrefix() << DebugServices::TextForLog(pItem ? pItem->FullSerialNumber() : std::string())
                        << ": records outside the recording's time span are dropped";
                m_bDroppedOutsideSpan = true;
                continue;
            }
            rpHandler->SessionDataItem(header, samples);
        }
        return rpHandler->CheckForFileErrors();
    }

    ZEL::IResult AlignedDataWriter::MakeCacheDirectory()
    {
        if (!m_CacheDirectory.empty())
            return ZEL::Result::Ok;
        boost::filesystem::path const Parent = Config().m_Directory;
        UtilsFileSystem::RemoveStaleTemporaries(Parent);
        if (UtilsFileSystem::CreateTemporaryDirectory(Parent, GetUuid() + ".cache", m_CacheDirectory))
            return ZEL::Result::Ok;
        int const ErrorNumber = errno;
        LOG_STREAM("AlignedDataWriter", Error) << LogPrefix() << "cannot create a cache directory in "
                                               << DebugServices::TextForLog(Parent.string()) << ": "
                                               << std::strerror(ErrorNumber);
        m_CacheDirectory.clear();
        ZEL::IResult const Failure = FileFailureFromErrno(ErrorNumber);
        return Failure == ZEL::Result::DiskFull ? Failure : ZEL::IResult(ZEL::Result::FileNotOpen);
    }

    bool AlignedDataWriter::OutputPaths(std::vector<std::string>& o_rPaths) const
    {
        std::vector<std::shared_ptr<ImuDownloadItem>> items = DownloadItems();
        std::sort(items.begin(), items.end(),
                  [](auto const& i_rpLeft, auto const& i_rpRight) { return i_rpLeft->ID() < i_rpRight->ID(); });
        std::vector<std::string> serialTexts;
        for (auto const& rpItem : items)
            serialTexts.push_back(rpItem->FullSerialNumber());
        OutputPlan plan;
        if (!PlanOutputs(m_OutputConfigs, Session(), m_Regions, serialTexts, plan))
            return false;
        std::vector<std::string> const Paths = plan.Paths();
        o_rPaths.insert(o_rPaths.end(), Paths.begin(), Paths.end());
        return true;
    }

    void AlignedDataWriter::ItemChunksHandled(std::uint64_t i_ItemId)
    {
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
        LOG_STREAM("AlignedDataWriter", Info)
            << Prefix << "PostProcessing elapsed time "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - Start).count();
        if (CancelRequested())
        {
            EndWithoutOutput(ImuStatus::Cancelled, ZEL::Result::Canceled);
            return;
        }
        if (Result)
        {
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
        if (m_CacheHandlers.empty())
            return NothingToWrite("no sensor delivered records");
        AlignedTimeLine line(m_EarliestTick, m_LatestTick);
        if (line.FromRecords())
            ComputeRange(line);
        if (!line.HasDuration())
        {
            LOG_STREAM("AlignedDataWriter", Error) << Prefix << "( m_LatestTick < m_EarliestTick )";
            return ZEL::Result::InvalidValue;
        }
        std::vector<RecordingSpec> recordings;
        for (auto const& rpItem : DownloadItems())
            recordings.push_back(rpItem->GetRecSpec());
        if (!line.ClampToRecordings(recordings))
            return NothingToWrite("the range lies outside the recordings");

        std::vector<std::string> serialTexts;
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
            if (!getDownloadItemByID(rEntry.first))
                continue;
            AlignedTimeLine::TTickRange& rRecords = records.emplace_back();
            rEntry.second->CommonSampleTickRange(rRecords.first, rRecords.second);
        }
        io_rLine.ComputeRange(records);
        ASSERT_WARN(m_AlignedRanges.size() == 1);
        if (!m_AlignedRanges.empty())
        {
            ROI& rRange = m_AlignedRanges.back().m_Range;
            rRange.Start = static_cast<std::int64_t>(io_rLine.Earliest().ToMicroseconds());
            rRange.End = static_cast<std::int64_t>(io_rLine.Latest().ToMicroseconds());
        }
    }

    ZEL::IResult AlignedDataWriter::ExportAlignedData(OutputPlan const& i_rPlan, AlignedTimeLine& io_rLine,
                                                      OutputFileSet& io_rFiles)
    {
        std::vector<ISensor> sensors;
        if (ZEL::IResult const Surveyed = SurveySensors(sensors, io_rLine); !Surveyed)
            return Surveyed;
        if (io_rLine.MixesTimeBases())
            LOG_STREAM("AlignedDataWriter", Warn)
                << LogPrefix() << "only some sensors have beacons: the time bases of the sensors differ";
        io_rLine.Place();
        std::vector<std::optional<AlignedRegion>> regions;
        for (ROI const& rRegion : i_rPlan.m_Regions)
        {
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
        for (ISensor& rSensor : sensors)
        {
            if (ZEL::IResult const Resampled = ResampleTransfer(rSensor, io_rLine, i_rPlan, regions, io_rFiles);
                !Resampled)
                return Resampled;
        }
        return CreateSystemFiles(i_rPlan, sensors, regions, io_rFiles);
    }

    ZEL::IResult AlignedDataWriter::SurveySensors(std::vector<ISensor>& o_rSensors, AlignedTimeLine& io_rLine)
    {
        // The rank of a serial in the download's list (unlisted ones after, in item order).
        auto const Rank = [this](std::uint32_t i_Serial) {
            return static_cast<std::size_t>(std::find(m_SerialNumbers.begin(), m_SerialNumbers.end(), i_Serial) -
                                            m_SerialNumbers.begin());
        };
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
            ISensor sensor;
            sensor.m_ItemId = rEntry.first;
            sensor.m_pHandler = rEntry.second;
            sensor.m_Serial = pItem->GetSerialNumber();
            sensor.m_SerialText = pItem->FullSerialNumber();
            sensor.m_Index = o_rSensors.size();
            // The map and the span as the resampler will read them.
            KestrixDownload::VSessionCacheDataReader reader(rHandler, Given);
            KestrixDownload::VKestrixResample::TWriters noWriters;
            KestrixDownload::VKestrixResample resample(reader, noWriters, reader.OutputFlags());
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
            m_SerialTexts[sensor.m_Serial] = sensor.m_SerialText;
            o_rSensors.push_back(std::move(sensor));
        }
        return ZEL::Result::Ok;
    }

    ZEL::IResult AlignedDataWriter::ResampleTransfer(ISensor& io_rSensor, AlignedTimeLine const& i_rLine,
                                                     OutputPlan const& i_rPlan,
                                                     std::vector<std::optional<AlignedRegion>> const& i_rRegions,
                                                     OutputFileSet& io_rFiles)
    {
        KestrixDownload::VSessionCacheDataReader reader(*io_rSensor.m_pHandler, i_rLine.GivenMap());
        ZEL::IBitFlags<EOutput> const Flags = reader.OutputFlags();
        io_rSensor.m_Period = i_rPlan.m_ConfiguredPeriod.Tick() > 0 ? i_rPlan.m_ConfiguredPeriod
                                                                      : io_rSensor.m_pHandler->MergedOutputPeriod();
        io_rSensor.m_Mode = io_rSensor.m_pHandler->LastAcquisitionMode();
        if (io_rSensor.m_Period.Tick() <= 0)
            return ZEL::Result::InvalidSettings;
        LOG_STREAM("AlignedDataWriter", Debug) << io_rSensor.m_ItemId << ": "
                                               << DebugServices::TextForLog(io_rSensor.m_SerialText) << ": Resample "
                                               << i_rLine.Earliest().ToSeconds() << " to " << i_rLine.Latest().ToSeconds()
                                               << " Rate: " << io_rSensor.m_Period.ToHz();

        VSensorFiles files(io_rFiles, Flags, io_rSensor.m_Period, CancelFlag());
        std::string const DeviceName = std::string(s_DeviceNameRoot) + io_rSensor.m_SerialText;
        for (std::size_t region = 0; region < i_rRegions.size(); ++region)
        {
            if (!i_rRegions[region])
                continue;
            if (std::string const& rPath = i_rPlan.m_CsvPaths[io_rSensor.m_Index][region]; !rPath.empty())
                files.AddCsv(rPath, *i_rRegions[region]);
            if (std::string const& rPath = i_rPlan.m_R1KPaths[io_rSensor.m_Index][region]; !rPath.empty())
                files.AddR1K(rPath, DeviceName, *i_rRegions[region]);
        }
        if (!files.Any())
            return ZEL::Result::Ok;

        ZEL::IResult written = files.OpenResult();
        bool resampled = false;
        if (written)
        {
            KestrixDownload::VKestrixResample resample(reader, files.Writers(), Flags);
            resampled = resample.Resample(io_rSensor.m_Period, i_rLine.StartSeconds(io_rSensor.m_Index)) || files.Done();
        }
        // Every file is closed, and its outcome taken, before the resampling's result counts.
        written = files.Close(written);
        if (CancelRequested())
            return ZEL::Result::Canceled;
        if (!written)
        {
            LOG_STREAM("AlignedDataWriter", Error)
                << LogPrefix() << DebugServices::TextForLog(io_rSensor.m_SerialText)
                << ": writing its files failed: " << written.Description();
            return written;
        }
        if (files.Samples() == 0)
        {
            LOG_STREAM("AlignedDataWriter", Error)
                << LogPrefix() << DebugServices::TextForLog(io_rSensor.m_SerialText) << ": no sample resampled";
            return ZEL::Result::NotFound;
        }
        if (!resampled)
            return ZEL::Result::FileIOFailure;
        io_rSensor.m_bResampled = true;
        return ZEL::Result::Ok;
    }

    ZEL::IResult AlignedDataWriter::CreateSystemFiles(OutputPlan const& i_rPlan, std::vector<ISensor> const& i_rSensors,
                                                      std::vector<std::optional<AlignedRegion>> const& i_rRegions,
                                                      OutputFileSet& io_rFiles)
    {
        if (i_rPlan.m_SystemPaths.empty())
            return ZEL::Result::Ok;
        ISensor const* pFirstResampled = nullptr;
        for (ISensor const& rSensor : i_rSensors)
        {
            if (pFirstResampled == nullptr && rSensor.m_bResampled)
                pFirstResampled = &rSensor;
        }
        if (pFirstResampled == nullptr)
            return std::any_of(i_rRegions.begin(), i_rRegions.end(), [](auto const& i_rRegion) { return i_rRegion; })
                       ? ZEL::IResult(ZEL::Result::NotFound)
                       : ZEL::IResult(ZEL::Result::Ok);
        std::vector<DeviceDescription> devices;
        for (std::uint32_t const Serial : m_SerialNumbers)
        {
            ISensor const* pSensor = pFirstResampled;
            for (ISensor const& rSensor : i_rSensors)
            {
                if (rSensor.m_Serial == Serial && rSensor.m_bResampled)
                    pSensor = &rSensor;
            }
            std::string& rText = m_SerialTexts[Serial];
            if (rText.empty())
                rText = DefaultSerialText(Serial);
            devices.push_back({rText, pSensor->m_Period, pSensor->m_Mode});
        }
        for (std::size_t region = 0; region < i_rPlan.m_SystemPaths.size(); ++region)
        {
            if (!i_rRegions[region])
                continue;
            if (ZEL::IResult const Written = WriteDeviceDescriptionFile(io_rFiles, i_rPlan.m_SystemPaths[region], devices);
                !Written)
                return Written;
        }
        return ZEL::Result::Ok;
    }
}
