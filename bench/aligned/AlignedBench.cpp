// The aligned writer's post-processing for a download of four sensors recording together at the emulator's fastest
// settings (low-g 1125 Hz with accelerometer, gyroscope and magnetometer, high-g 3200 Hz, beacons at 25 Hz; clocks
// at +80, -60, +20 and -20 ppm), for 10 and 60 minutes: the records are cached first (untimed), then PostProcess
// reads the caches, aligns and resamples every sensor to 1125 Hz and writes four aligned CSV files (about 1.6 GB
// for an hour). Writer_s is that time (also the benchmark's time).
// The baseline, in the same run: each sensor resampled from the same caches into memory (untimed), then the same
// cells (ImuCSVDataWriter::RowCells, the time at 6 decimals) printed with std::to_chars in fixed notation into a
// 1 MiB buffer that fwrite writes: Baseline_s. Ratio = Writer_s / Baseline_s (goal: at most 2).
// PeakRSS_MiB / BaseRSS_MiB / Growth_MiB: the resident size during the writer's run, as in the other benchmarks.
// Usage: AlignedBench [benchmark flags] [output directory] (default: a directory under /tmp, removed).
#include "bench/SessionBenchSupport.h"
#include "Core/NotificationSystem/AsioPostalService.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "src/ImuUsbDownloader/AlignedDataWriter.h"
#include "src/ImuUsbDownloader/ImuCSVDataWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "tools/sensor-sim/Codec/DevicePackets.h"

#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <memory>

namespace
{
using namespace BenchSupport;
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;

constexpr double s_Drifts[] = {80, -60, 20, -20};
constexpr std::int32_t s_RateHz = 1125;
char const* s_pOutputDirectory = nullptr;

// Records the values the CSV rows take, one sensor at a time.
class VCapture : public KestrixDownload::IKestrixDataWriter
{
public:
    explicit VCapture(TFlags i_Flags) : m_Flags(i_Flags) {}
    TFlags OutputFlags() const override { return m_Flags; }
    bool WriteSample(TFlags const&, KestrixDownload::VKestrixSample const& i_rSample) override
    {
        m_Values.push_back({i_rSample.m_Accelerometer, i_rSample.m_Gyroscope, i_rSample.m_Magnetometer,
                            i_rSample.m_HighGAccelerometer});
        return true;
    }
    TFlags const m_Flags;
    std::vector<std::array<ZEL::TKestrixVector, 4>> m_Values;
};

// The baseline: every row's cells printed with to_chars into a 1 MiB buffer written by fwrite; seconds.
double PrintWithToChars(VCapture const& i_rCapture, std::string const& i_rPath)
{
    std::FILE* const pFile = std::fopen(i_rPath.c_str(), "wb");
    if (pFile == nullptr)
        return -1.0;
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    double const Period = 1.0 / s_RateHz;
    TClock::time_point const Start = TClock::now();
    KestrixDownload::VKestrixSample sample;
    std::array<IMU::ImuCSVDataWriter::ICell, IMU::ImuCSVDataWriter::MAXIMUM_CELLS> cells;
    for (std::size_t row = 0; row < i_rCapture.m_Values.size(); ++row)
    {
        if (buffer.size() - used < 1024)
        {
            std::fwrite(buffer.data(), 1, used, pFile);
            used = 0;
        }
        sample.m_Accelerometer = i_rCapture.m_Values[row][0];
        sample.m_Gyroscope = i_rCapture.m_Values[row][1];
        sample.m_Magnetometer = i_rCapture.m_Values[row][2];
        sample.m_HighGAccelerometer = i_rCapture.m_Values[row][3];
        std::size_t const Count = IMU::ImuCSVDataWriter::RowCells(i_rCapture.m_Flags, sample, cells.data());
        char* p = buffer.data() + used;
        char* const pEnd = buffer.data() + buffer.size();
        p = std::to_chars(p, pEnd, static_cast<double>(row) * Period, std::chars_format::fixed, 6).ptr;
        for (std::size_t i = 0; i < Count; ++i)
        {
            *p++ = ',';
            p = std::to_chars(p, pEnd, cells[i].m_Value, std::chars_format::fixed, static_cast<int>(cells[i].m_Decimals)).ptr;
        }
        *p++ = '\n';
        used = static_cast<std::size_t>(p - buffer.data());
    }
    std::fwrite(buffer.data(), 1, used, pFile);
    std::fclose(pFile);
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

void BM_AlignedCsv(benchmark::State& io_rState)
{
    double const Seconds = static_cast<double>(io_rState.range(0));
    std::unique_ptr<VBenchDirectory> const pDirectory =
        s_pOutputDirectory != nullptr ? std::make_unique<VBenchDirectory>(s_pOutputDirectory)
                                      : std::make_unique<VBenchDirectory>();
    boost::filesystem::path const Directory = pDirectory->Path() / std::to_string(io_rState.range(0));
    boost::filesystem::create_directories(Directory);

    auto const pService = std::make_shared<NotificationSystem::VAsioPostalService>("AlignedBench");
    IMU::ImuSession session;
    session.m_Uuid = "00003039-5e55-0000-0000-000000000000";
    session.m_AlignedRanges.emplace_back();
    IMU::AlignedDataWriter::OutputConfigs configs;
    IMU::DownloadConfig& rConfig = configs[IMU::EAlignedDataOutput::AlignedCsv];
    rConfig.m_Type = static_cast<std::int32_t>(IMU::DownloadOutputType::AlignedCsv);
    rConfig.m_Directory = Directory.string();
    rConfig.m_FilenamePattern = "{SENSOR}.csv";
    rConfig.m_OutputRate = s_RateHz;
    std::vector<std::uint32_t> serials;
    for (std::uint32_t i = 0; i < std::size(s_Drifts); ++i)
        serials.push_back(s_Serial + i);
    auto const pWriter = ZEL::MakeShared<IMU::AlignedDataWriter>(pService, session, ZEL::ITick<16000000>::Max(),
                                                                 ZEL::ITick<16000000>::Min(), configs, serials,
                                                                 std::vector<IMU::ROI>());
    // Cache every sensor's records, chunk by chunk, as the download delivers them.
    std::vector<std::uint64_t> itemIds;
    for (std::size_t i = 0; i < std::size(s_Drifts); ++i)
    {
        SensorSim::ISessionSettings settings = FastestSettings(Seconds);
        settings.m_BeaconRateHz = 25;
        settings.m_DriftPpm = s_Drifts[i];
        settings.m_SessionGroup = s_Serial;
        SensorSim::VSessionLayout const Layout(settings, serials[i], 0);
        IMU::RecordingSpec spec;
        spec.m_SerialNumber = serials[i];
        spec.m_SerialNumberString = std::to_string(serials[i]);
        spec.m_Uuid = session.m_Uuid;
        spec.m_RecordCount = static_cast<std::int32_t>(Layout.Records().size());
        auto const pItem = ZEL::MakeShared<IMU::ImuDownloadItem>(spec);
        pWriter->RegisterDownloadItem(pItem);
        itemIds.push_back(pItem->ID());
        auto pChunk = std::make_shared<IMU::ImuSessionData>();
        for (std::size_t index = 0; index < Layout.Records().size(); ++index)
        {
            pChunk->m_Records.push_back(SensorSim::MakeNotification(KestrixCommon::EMessageType::NOTIFY_SESSION_DATA,
                                                                    KestrixCommon::TMessageId(7),
                                                                    SensorSim::RecordNotificationPayload(Layout, index))
                                            .Data());
            if (pChunk->m_Records.size() == 64 || index + 1 == Layout.Records().size())
            {
                if (!pWriter->ProcessSessionData(pChunk, pItem->ID()))
                    io_rState.SkipWithError("caching failed");
                pChunk = std::make_shared<IMU::ImuSessionData>();
            }
        }
    }
    if (!pWriter->CloseOutputFile())
        io_rState.SkipWithError("closing the caches failed");

    double baseRss = 0;
    double peakRss = 0;
    double writerSeconds = 0;
    for (auto _ : io_rState)
    {
        baseRss = StatusMiB("VmRSS");
        bool const bReset = ResetPeakRss();
        TClock::time_point const Start = TClock::now();
        ZEL::IResult Result = pWriter->PostProcess();
        // The files take their final names as the download's job would give them.
        if (Result)
            Result = pWriter->Files().CommitAll();
        if (!Result)
            io_rState.SkipWithError(Result.Description());
        writerSeconds = std::chrono::duration<double>(TClock::now() - Start).count();
        io_rState.SetIterationTime(writerSeconds);
        peakRss = PeakRssMiB(bReset);
    }
    std::uintmax_t const Bytes = Total(VBenchDirectory(Directory).FileSizes());

    // The baseline over the same caches, at the same period, from the latest first instant of the sensors.
    double baselineSeconds = 0;
    std::vector<std::shared_ptr<VTransferSessionDataHandler>> handlers;
    double start = -INFINITY;
    // The caches lie in the writer's cache directory, the one directory beside the outputs.
    boost::filesystem::path Caches;
    for (boost::filesystem::directory_iterator It(Directory), End; It != End; ++It)
    {
        if (boost::filesystem::is_directory(It->path()))
            Caches = It->path();
    }
    for (std::uint64_t const ItemId : itemIds)
    {
        handlers.push_back(VTransferSessionDataHandler::ReadCache(
            Caches, session.m_Uuid + "." + std::to_string(ItemId) + ".cache"));
        KestrixDownload::VSessionCacheDataReader reader(*handlers.back(), {});
        KestrixDownload::TKestrixTimeMap map;
        reader.FillTimeMap(map);
        start = std::max(start, map.front().second);
    }
    for (std::size_t i = 0; i < handlers.size(); ++i)
    {
        KestrixDownload::VSessionCacheDataReader reader(*handlers[i], {});
        KestrixDownload::VKestrixResample::TWriters writers;
        writers.push_back(std::make_unique<VCapture>(reader.OutputFlags()));
        KestrixDownload::VKestrixResample resample(reader, writers, reader.OutputFlags());
        resample.Resample(ZEL::ITick<135000000>::TickFromHz(s_RateHz), start);
        boost::filesystem::path const Baseline = Directory / ("baseline." + std::to_string(i) + ".csv");
        baselineSeconds += PrintWithToChars(static_cast<VCapture&>(*writers.front()), Baseline.string());
        boost::filesystem::remove(Baseline);
    }
    pService->Stop(); // the writer, released at the end, removes the caches

    io_rState.counters["Writer_s"] = writerSeconds;
    io_rState.counters["Baseline_s"] = baselineSeconds;
    io_rState.counters["Ratio"] = baselineSeconds > 0 ? writerSeconds / baselineSeconds : -1.0;
    io_rState.counters["CSV_MB"] = static_cast<double>(Bytes) / 1e6;
    io_rState.counters["BaseRSS_MiB"] = baseRss;
    io_rState.counters["PeakRSS_MiB"] = peakRss;
    io_rState.counters["Growth_MiB"] = peakRss < 0 ? -1.0 : peakRss - baseRss;
}
} // namespace

BENCHMARK(BM_AlignedCsv)->Arg(600)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        s_pOutputDirectory = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
