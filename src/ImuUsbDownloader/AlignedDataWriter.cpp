#include "src/ImuUsbDownloader/AlignedDataWriter.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/PiecewiseLinearFunction.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "src/ImuUsbDownloader/ImuCSVDataWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuR1KDataWriter.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>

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

        // The map's value at x (its end segments extended).
        double MapTime(KestrixDownload::TKestrixTimeMap const& i_rMap, double i_X)
        {
            KestrixDownload::VPiecewiseLinearFunction Function(i_rMap.begin(), i_rMap.end());
            Function.MoveToNextValue(i_X);
            return Function.Value();
        }

        std::string JoinedPath(std::string const& i_rDirectory, std::string const& i_rName)
        {
            return (std::filesystem::path(i_rDirectory) / i_rName).lexically_normal().string();
        }

        // The configuration limited to the region (the full trial for an unset one).
        DownloadConfig ForRegion(DownloadConfig const& i_rConfig, ROI const& i_rRegion)
        {
            DownloadConfig copy = i_rConfig;
            copy.m_ROI = i_rRegion;
            return copy;
        }

        // The base name of an R1K output (no token is filled: a pattern with tokens cannot form one).
        bool R1KBaseName(DownloadConfig const& i_rConfig, std::string& o_rDirectory, std::string& o_rBase)
        {
            return i_rConfig.OutputDirectory(o_rDirectory) && i_rConfig.Filename(o_rBase);
        }

        // "<base>.<serial text>.imu", the serial text under the file names' rules for token values.
        bool R1KFileName(DownloadConfig const& i_rConfig, std::string const& i_rBase, std::string const& i_rSerialText,
                         std::string& o_rName)
        {
            DownloadConfig named = i_rConfig;
            named.m_FilenamePattern = named.m_RoiFilenamePattern = i_rBase + ".{SENSOR}.imu";
            return named.Filename(DownloadConfig::TokenMap{{"{SENSOR}", i_rSerialText}}, o_rName);
        }
    }

    struct AlignedDataWriter::ISensor
    {
        std::uint64_t m_ItemId = 0;
        std::shared_ptr<CacheOnlyTransferSessionDataHandler> m_pHandler;
        std::uint32_t m_Serial = 0;
        std::string m_SerialText;
        // The sensor's index in the plan.
        std::size_t m_Index = 0;
        // It has usable beacons.
        bool m_bBeacons = false;
        // What it was resampled at.
        bool m_bResampled = false;
        ZEL::ITick<135000000> m_Period;
        ZEL::IKestrixAcquisitionMode m_Mode;
        // The instant of the time line's start on its map: the origin on beacons, 0 on the given map.
        double m_StartSeconds = 0.0;
    };

    std::vector<std::string> AlignedDataWriter::OutputPlan::Paths() const
    {
        std::vector<std::string> paths = m_SystemPaths;
        for (auto const* pPerSensor : {&m_CsvPaths, &m_R1KPaths})
        {
            for (auto const& rRegions : *pPerSensor)
            {
                for (std::string const& rPath : rRegions)
                {
                    if (!rPath.empty())
                        paths.push_back(rPath);
                }
            }
        }
        return paths;
    }

    ZEL::IResult AlignedDataWriter::PlanOutputs(OutputConfigs const& i_rConfigs, ImuSession const& i_rSession,
                                                std::vector<ROI> const& i_rRegions,
                                                std::vector<std::string> const& i_rSerialTexts, OutputPlan& o_rPlan)
    {
        o_rPlan = OutputPlan();
        if (i_rConfigs.empty())
            return ZEL::Result::InvalidSettings;
        std::int32_t const Rate = i_rConfigs.begin()->second.m_OutputRate;
        if (Rate > 0)
        {
            o_rPlan.m_ConfiguredPeriod = ZEL::ITick<135000000>::TickFromHz(Rate);
            if (o_rPlan.m_ConfiguredPeriod.Tick() <= 0)
                return ZEL::Result::InvalidSettings;
        }
        if (i_rSession.m_ExportFullTrial)
            o_rPlan.m_Regions.push_back(ROI());
        if (i_rSession.m_ExportByRegion)
            o_rPlan.m_Regions.insert(o_rPlan.m_Regions.end(), i_rRegions.begin(), i_rRegions.end());

        std::size_t const SensorCount = i_rSerialTexts.size();
        std::size_t const RegionCount = o_rPlan.m_Regions.size();
        o_rPlan.m_CsvPaths.assign(SensorCount, std::vector<std::string>(RegionCount));
        o_rPlan.m_R1KPaths.assign(SensorCount, std::vector<std::string>(RegionCount));
        for (std::size_t region = 0; region < RegionCount; ++region)
        {
            if (auto const Csv = i_rConfigs.find(EAlignedDataOutput::AlignedCsv); Csv != i_rConfigs.end())
            {
                DownloadConfig const Config = ForRegion(Csv->second, o_rPlan.m_Regions[region]);
                std::string directory;
                if (!Config.OutputDirectory(directory))
                    return ZEL::Result::InvalidSettings;
                for (std::size_t sensor = 0; sensor < SensorCount; ++sensor)
                {
                    std::string name;
                    if (!Config.Filename(i_rSerialTexts[sensor], name))
                        return ZEL::Result::InvalidSettings;
                    o_rPlan.m_CsvPaths[sensor][region] = JoinedPath(directory, name);
                }
            }
            if (auto const R1K = i_rConfigs.find(EAlignedDataOutput::R1K); R1K != i_rConfigs.end())
            {
                DownloadConfig const Config = ForRegion(R1K->second, o_rPlan.m_Regions[region]);
                std::string directory;
                std::string base;
                if (!R1KBaseName(Config, directory, base))
                    return ZEL::Result::InvalidSettings;
                for (std::size_t sensor = 0; sensor < SensorCount; ++sensor)
                {
                    std::string name;
                    if (!R1KFileName(Config, base, i_rSerialTexts[sensor], name))
                        return ZEL::Result::InvalidSettings;
                    o_rPlan.m_R1KPaths[sensor][region] = JoinedPath(directory, name);
                }
                o_rPlan.m_SystemPaths.push_back(JoinedPath(directory, base + ".system"));
            }
        }
        std::vector<std::string> const Paths = o_rPlan.Paths();
        if (std::set<std::string>(Paths.begin(), Paths.end()).size() != Paths.size())
            return ZEL::Result::InvalidSettings;
        return ZEL::Result::Ok;
    }

    AlignedDataWriter::AlignedDataWriter(PostalServicePtr i_pPostalService, ImuSession i_Session,
                                         ZEL::ITick<16000000> i_Earliest, ZEL::ITick<16000000> i_Latest,
                                         OutputConfigs i_Configs, std::vector<std::uint32_t> i_Serials,
                                         std::vector<ROI> i_Regions)
        : ImuSessionDownloader(std::move(i_pPostalService), i_Session,
                               i_Configs.empty() ? DownloadConfig() : i_Configs.begin()->second),
          m_OutputConfigs(std::move(i_Configs)),
          m_SerialNumbers(std::move(i_Serials)),
          m_Regions(std::move(i_Regions)),
          m_EarliestTick(i_Earliest),
          m_LatestTick(i_Latest),
          m_Session(std::move(i_Session))
    {
        if (!m_OutputConfigs.empty())
            CreateOutputDirectory();
    }

    AlignedDataWriter::~AlignedDataWriter() = default;

    std::string AlignedDataWriter::LogPrefix() const
    {
        return GetUuid() + ": " + std::to_string(GetItemId()) + ": ";
    }

    std::string AlignedDataWriter::OutputFilePath() const
    {
        std::string name;
        if (!Config().Filename("XXX", "", "", "aligned", name))
            return "";
        return JoinedPath(Config().OutputDirectory(), name);
    }

    ZEL::IResult AlignedDataWriter::InitOutputFile()
    {
        return ZEL::Result::NotImplemented;
    }

    ZEL::IResult AlignedDataWriter::ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId)
    {
        std::shared_ptr<CacheOnlyTransferSessionDataHandler>& rpHandler = m_CacheHandlers[i_ItemId];
        if (!rpHandler)
        {
            std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(i_ItemId);
            ZEL::IKestrixUuid const Uuid = pItem ? pItem->GetUuid() : ZEL::KestrixUuidFromString(GetUuid());
            rpHandler = ZEL::MakeShared<CacheOnlyTransferSessionDataHandler>(
                Uuid, Config().m_Directory, GetUuid() + "." + std::to_string(i_ItemId) + ".cache");
        }
        ZEL::IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        for (auto const& rRecord : i_pData->m_Records)
        {
            if (ZEL::IResult const Parsed = ImuSessionData::ParseRecord(rRecord, header, samples); !Parsed)
                return Parsed;
            rpHandler->SessionDataItem(header, samples);
        }
        return rpHandler->CheckForFileErrors();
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
        if (!PlanOutputs(m_OutputConfigs, m_Session, m_Regions, serialTexts, plan))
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
        auto const Start = std::chrono::system_clock::now();
        ZEL::IResult const Result = PostProcess();
        // The caches are spent: their files go now, whoever still holds the writer.
        m_CacheHandlers.clear();
        LOG_STREAM("AlignedDataWriter", Info)
            << Prefix << "PostProcessing elapsed time "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - Start).count();
        if (Result)
        {
            PublishSessionChanged(m_Session);
            SetStatus(ImuStatus::Success, ZEL::Result::Ok);
            return;
        }
        LOG_STREAM("AlignedDataWriter", Error) << Prefix << "Postdownload processing failure, " << Result.Description();
        SetStatus(ImuStatus::Failure, Result);
    }

    ZEL::IResult AlignedDataWriter::PostProcess()
    {
        std::string const Prefix = LogPrefix();
        if (m_CacheHandlers.empty())
        {
            LOG_STREAM("AlignedDataWriter", Error) << Prefix << "no sensor delivered records";
            return ZEL::Result::NotFound;
        }
        if (m_EarliestTick == TTick16::Max() && m_LatestTick == TTick16::Min())
        {
            m_bRangeComputed = true;
            m_EarliestTick = TTick16::Min();
            m_LatestTick = TTick16::Max();
            for (auto const& rEntry : m_CacheHandlers)
            {
                if (!getDownloadItemByID(rEntry.first))
                    continue;
                TTick16 start;
                TTick16 end;
                rEntry.second->CommonSampleTickRange(start, end);
                m_EarliestTick = std::max(m_EarliestTick, start);
                m_LatestTick = std::min(m_LatestTick, end);
            }
            ASSERT_WARN(m_Session.m_AlignedRanges.size() == 1);
            if (!m_Session.m_AlignedRanges.empty())
            {
                ROI& rRange = m_Session.m_AlignedRanges.back().m_Range;
                rRange.Start = static_cast<std::int64_t>(m_EarliestTick.ToMicroseconds());
                rRange.End = static_cast<std::int64_t>(m_LatestTick.ToMicroseconds());
            }
        }
        if (m_LatestTick <= m_EarliestTick)
        {
            LOG_STREAM("AlignedDataWriter", Error) << Prefix << "( m_LatestTick < m_EarliestTick )";
            return ZEL::Result::InvalidValue;
        }

        std::vector<std::string> serialTexts;
        for (auto const& rEntry : m_CacheHandlers)
        {
            std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(rEntry.first);
            serialTexts.push_back(pItem ? pItem->FullSerialNumber() : std::string());
        }
        OutputPlan plan;
        if (ZEL::IResult const Planned = PlanOutputs(m_OutputConfigs, m_Session, m_Regions, serialTexts, plan);
            !Planned)
        {
            LOG_STREAM("AlignedDataWriter", Error) << Prefix << "output names cannot be formed or are not distinct";
            return Planned;
        }
        // Every region's directory exists, files or not (a failure shows when a file does not open).
        for (auto const& rEntry : m_OutputConfigs)
        {
            for (ROI const& rRegion : plan.m_Regions)
            {
                std::error_code ignored;
                std::filesystem::create_directories(ForRegion(rEntry.second, rRegion).OutputDirectory(), ignored);
            }
        }
        ZEL::IResult const Exported = ExportAlignedData(plan);
        if (!Exported)
            LOG_STREAM("AlignedDataWriter", Debug) << GetItemId() << ": ExportAlignedData for exportFullTrial failed: "
                                                   << Exported.Description();
        return Exported;
    }

    ZEL::IResult AlignedDataWriter::ExportAlignedData(OutputPlan const& i_rPlan)
    {
        std::string const Prefix = LogPrefix();
        // The rank of a serial in the download's list (unlisted ones after, in item order).
        auto const Rank = [this](std::uint32_t i_Serial) {
            return static_cast<std::size_t>(std::find(m_SerialNumbers.begin(), m_SerialNumbers.end(), i_Serial) -
                                            m_SerialNumbers.begin());
        };
        std::vector<ISensor> sensors;
        // Of the sensors on beacons: the latest first sample on the beacons' time line, and the map of the first
        // in the serial list (the only map kept).
        double latestFirstSample = -INFINITY;
        KestrixDownload::TKestrixTimeMap firstBeaconMap;
        std::size_t firstBeaconRank = std::numeric_limits<std::size_t>::max();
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
                    << Prefix << DebugServices::TextForLog(pItem->FullSerialNumber()) << ": no sample cache";
                return ZEL::Result::FileNotFound;
            }
            ISensor sensor;
            sensor.m_ItemId = rEntry.first;
            sensor.m_pHandler = rEntry.second;
            sensor.m_Serial = pItem->GetSerialNumber();
            sensor.m_SerialText = pItem->FullSerialNumber();
            sensor.m_Index = sensors.size();
            KestrixDownload::TKestrixTimeMap map;
            {
                KestrixDownload::VSessionCacheDataReader reader(rHandler, {});
                reader.FillTimeMap(map);
                sensor.m_bBeacons = reader.TimeMapOrigin() == KestrixDownload::ETimeMapOrigin::EBeacons;
            }
            if (sensor.m_bBeacons)
            {
                TTick16 firstStart;
                TTick16 end;
                rHandler.CommonSampleTickRange(firstStart, end);
                latestFirstSample = std::max(latestFirstSample, MapTime(map, firstStart.ToSeconds()));
                std::size_t const SensorRank = Rank(sensor.m_Serial);
                if (firstBeaconMap.empty() || SensorRank < firstBeaconRank)
                {
                    firstBeaconMap = std::move(map);
                    firstBeaconRank = SensorRank;
                }
            }
            m_SerialTexts[sensor.m_Serial] = sensor.m_SerialText;
            sensors.push_back(std::move(sensor));
        }

        // The time line's start on the beacons' time line, and the regions on the time line.
        std::size_t const BeaconCount = static_cast<std::size_t>(
            std::count_if(sensors.begin(), sensors.end(), [](ISensor const& i_rSensor) { return i_rSensor.m_bBeacons; }));
        if (BeaconCount != 0 && BeaconCount != sensors.size())
            LOG_STREAM("AlignedDataWriter", Warn)
                << Prefix << "only some sensors have beacons: the time bases of the sensors differ";
        bool const bOnBeacons = BeaconCount != 0;
        // Sensors on beacons start at the origin: for a computed range the latest first sample on the
        // beacons' time line, for a given range its start through the first such sensor's map.
        double origin = 0.0;
        if (bOnBeacons)
        {
            origin = m_bRangeComputed ? latestFirstSample : MapTime(firstBeaconMap, m_EarliestTick.ToSeconds());
            for (ISensor& rSensor : sensors)
            {
                if (rSensor.m_bBeacons)
                    rSensor.m_StartSeconds = origin;
            }
        }
        std::vector<AlignedRegion> regions;
        for (ROI const& rRegion : i_rPlan.m_Regions)
        {
            AlignedRegion region;
            region.m_bSet = rRegion.IsSet();
            if (region.m_bSet && bOnBeacons)
            {
                region.m_StartMicrosecs =
                    (MapTime(firstBeaconMap, static_cast<double>(rRegion.Start) / 1e6) - origin) * 1e6;
                region.m_EndMicrosecs = (MapTime(firstBeaconMap, static_cast<double>(rRegion.End) / 1e6) - origin) * 1e6;
            }
            else if (region.m_bSet)
            {
                double const Earliest = m_EarliestTick.ToMicroseconds();
                region.m_StartMicrosecs = std::trunc(static_cast<double>(rRegion.Start) - Earliest);
                region.m_EndMicrosecs = std::trunc(static_cast<double>(rRegion.End) - Earliest);
            }
            regions.push_back(region);
        }

        for (ISensor& rSensor : sensors)
        {
            if (ZEL::IResult const Resampled = ResampleTransfer(rSensor, i_rPlan, regions); !Resampled)
                return Resampled;
        }
        return CreateSystemFiles(i_rPlan, sensors);
    }

    ZEL::IResult AlignedDataWriter::ResampleTransfer(ISensor& io_rSensor, OutputPlan const& i_rPlan,
                                                     std::vector<AlignedRegion> const& i_rRegions)
    {
        // The sensor clock's common range maps to [0, duration] unless the reader takes the beacons' map.
        double const StartSeconds = m_EarliestTick.ToSeconds();
        double const Duration = (m_LatestTick - m_EarliestTick).ToSeconds();
        KestrixDownload::TKestrixTimeMap map;
        KestrixDownload::BuildTimeMapFromDriftWaypoints(map, StartSeconds, 0.0, Duration, {{0.0, 1.0}, {1.0, 1.0}});
        KestrixDownload::VSessionCacheDataReader reader(*io_rSensor.m_pHandler, map);
        ZEL::IBitFlags<EOutput> const Flags = reader.OutputFlags();

        io_rSensor.m_Period = i_rPlan.m_ConfiguredPeriod.Tick() > 0 ? i_rPlan.m_ConfiguredPeriod
                                                                      : io_rSensor.m_pHandler->MergedOutputPeriod();
        io_rSensor.m_Mode = io_rSensor.m_pHandler->LastAcquisitionMode();
        if (io_rSensor.m_Period.Tick() <= 0)
            return ZEL::Result::InvalidSettings;
        LOG_STREAM("AlignedDataWriter", Debug) << io_rSensor.m_ItemId << ": "
                                               << DebugServices::TextForLog(io_rSensor.m_SerialText) << ": Resample "
                                               << StartSeconds << " to " << m_LatestTick.ToSeconds()
                                               << " Rate: " << io_rSensor.m_Period.ToHz();

        // Every writer gets every sample; the counter tells whether the sensor produced any.
        class VSampleCounter : public KestrixDownload::IKestrixDataWriter
        {
        public:
            explicit VSampleCounter(ZEL::IBitFlags<EOutput> i_Flags) : m_Flags(i_Flags) {}
            ZEL::IBitFlags<EOutput> OutputFlags() const override { return m_Flags; }
            bool WriteSample(ZEL::IBitFlags<EOutput> const&, KestrixDownload::VKestrixSample const&) override
            {
                ++m_Count;
                return true;
            }
            std::uint64_t m_Count = 0;

        private:
            ZEL::IBitFlags<EOutput> const m_Flags;
        };
        KestrixDownload::VKestrixResample::TWriters writers;
        auto pCounter = std::make_unique<VSampleCounter>(Flags);
        VSampleCounter const& rCounter = *pCounter;
        writers.push_back(std::move(pCounter));
        std::vector<ImuCSVDataWriter*> csvWriters;
        std::vector<ImuR1KDataWriter*> r1kWriters;
        std::string const DeviceName = std::string(s_DeviceNameRoot) + io_rSensor.m_SerialText;
        for (std::size_t region = 0; region < i_rRegions.size(); ++region)
        {
            if (std::string const& rPath = i_rPlan.m_CsvPaths[io_rSensor.m_Index][region]; !rPath.empty())
            {
                auto pWriter = std::make_unique<ImuCSVDataWriter>(rPath, Flags, io_rSensor.m_Period, i_rRegions[region]);
                csvWriters.push_back(pWriter.get());
                writers.push_back(std::move(pWriter));
            }
            if (std::string const& rPath = i_rPlan.m_R1KPaths[io_rSensor.m_Index][region]; !rPath.empty())
            {
                auto pWriter = std::make_unique<ImuR1KDataWriter>(rPath, DeviceName, s_R1KDeviceFamily, Flags,
                                                                  io_rSensor.m_Period, io_rSensor.m_Period, 1,
                                                                  i_rRegions[region]);
                r1kWriters.push_back(pWriter.get());
                writers.push_back(std::move(pWriter));
            }
        }

        ZEL::IResult written = ZEL::Result::Ok;
        for (ImuCSVDataWriter* pWriter : csvWriters)
        {
            if (ZEL::IResult const Opened = pWriter->Result(); !Opened && written)
                written = Opened;
        }
        for (ImuR1KDataWriter* pWriter : r1kWriters)
        {
            if (!pWriter->IsOpen() && written)
                written = ZEL::Result::FileNotOpen;
        }
        bool resampled = false;
        if (written)
        {
            KestrixDownload::VKestrixResample resample(reader, writers, Flags);
            resampled = resample.Resample(io_rSensor.m_Period, io_rSensor.m_StartSeconds);
        }
        // Every file is closed, and its outcome taken, before the resampling's result counts.
        for (ImuCSVDataWriter* pWriter : csvWriters)
        {
            if (ZEL::IResult const Closed = pWriter->Close(); !Closed && written)
                written = Closed;
        }
        for (ImuR1KDataWriter* pWriter : r1kWriters)
        {
            if (ZEL::IResult const Closed = pWriter->CloseFile(); !Closed && written)
                written = Closed;
        }
        if (!written)
        {
            LOG_STREAM("AlignedDataWriter", Error)
                << LogPrefix() << DebugServices::TextForLog(io_rSensor.m_SerialText)
                << ": writing its files failed: " << written.Description();
            return written;
        }
        if (rCounter.m_Count == 0)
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

    ZEL::IResult AlignedDataWriter::CreateSystemFiles(OutputPlan const& i_rPlan, std::vector<ISensor> const& i_rSensors)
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
            return ZEL::Result::NotFound;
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
        for (std::string const& rPath : i_rPlan.m_SystemPaths)
        {
            if (ZEL::IResult const Written = WriteDeviceDescriptionFile(rPath, devices); !Written)
                return Written;
        }
        return ZEL::Result::Ok;
    }
}
