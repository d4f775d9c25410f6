// Session cache files at the sensor emulator's fastest acquisition setting (low-g 1125 Hz with accelerometer,
// gyroscope and magnetometer, high-g 3200 Hz, hard sync) for sessions of 10, 30 and 60 minutes:
// - CacheWrite: the session's records through VTransferSessionDataHandler into its cache files (only the
//   handler's calls are timed; the emulator makes each record just before);
// - CacheRead: every cache file read back value by value through VTransferCacheReader;
// - PlainWrite / PlainRead: the same number of files with the same sizes, one sequential fwrite / fread of
//   1 MiB blocks at a time.
// MB/s counts 10^6 bytes of cache file per second. PeakRSS_MiB is the process's peak resident size during the
// run (reset before it; -1 where the system refuses that reset), BaseRSS_MiB the resident size before it (the
// emulator's record layout included) and Growth_MiB their difference (-1 with the peak): it is bounded by the
// 8 MiB buffer of each open cache file (at most 8 files here), whatever the session's length, and stops growing
// once every file has filled its buffer.
#include "bench/SessionBenchSupport.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using EOutput = ZEL::EKestrixOutput;
using ESource = ZEL::EKestrixTimeSource;
using namespace BenchSupport;

// The cache files of one session length, written once and kept for the reading benchmarks.
VBenchDirectory const& WrittenSession(double i_Seconds)
{
    static std::map<double, std::unique_ptr<VBenchDirectory>> s_Sessions;
    std::unique_ptr<VBenchDirectory>& rpDirectory = s_Sessions[i_Seconds];
    if (rpDirectory == nullptr)
    {
        rpDirectory = std::make_unique<VBenchDirectory>();
        WriteSession(SensorSim::VSessionLayout(FastestSettings(i_Seconds), s_Serial, 0), rpDirectory->Path());
    }
    return *rpDirectory;
}

template <typename TValue, typename TKey>
std::uint64_t ReadAll(VTransferSessionDataHandler const& i_rHandler, TKey i_Key)
{
    KestrixUsb::VTransferCacheReader Reader = i_rHandler.OutputCacheReader(i_Key);
    TValue Value{};
    std::uint64_t Count = 0;
    while (Reader.ReadValue(Value))
    {
        ++Count;
        benchmark::DoNotOptimize(Value);
    }
    return Count;
}

void ReportCounters(benchmark::State& io_rState, std::uintmax_t i_Bytes, double i_BaseRss, double i_PeakRss)
{
    // Bytes of one iteration, times the iterations, over the time of them all.
    io_rState.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(i_Bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    io_rState.counters["FileMB"] = static_cast<double>(i_Bytes) / 1e6;
    io_rState.counters["BaseRSS_MiB"] = i_BaseRss;
    io_rState.counters["PeakRSS_MiB"] = i_PeakRss;
    io_rState.counters["Growth_MiB"] = i_PeakRss < 0 ? -1.0 : i_PeakRss - i_BaseRss;
}

void BM_CacheWrite(benchmark::State& io_rState)
{
    SensorSim::VSessionLayout const Layout(FastestSettings(static_cast<double>(io_rState.range(0))), s_Serial, 0);
    std::uintmax_t Bytes = 0;
    double BaseRss = 0;
    double PeakRss = 0;
    for (auto _ : io_rState)
    {
        VBenchDirectory const Directory;
        BaseRss = StatusMiB("VmRSS");
        bool const bReset = ResetPeakRss();
        io_rState.SetIterationTime(WriteSession(Layout, Directory.Path()));
        PeakRss = PeakRssMiB(bReset);
        Bytes = Total(Directory.FileSizes());
    }
    ReportCounters(io_rState, Bytes, BaseRss, PeakRss);
}

void BM_CacheRead(benchmark::State& io_rState)
{
    VBenchDirectory const& Directory = WrittenSession(static_cast<double>(io_rState.range(0)));
    auto const pHandler = VTransferSessionDataHandler::ReadCache(Directory.Path(), s_Prefix);
    double BaseRss = 0;
    double PeakRss = 0;
    for (auto _ : io_rState)
    {
        BaseRss = StatusMiB("VmRSS");
        bool const bReset = ResetPeakRss();
        TClock::time_point const Start = TClock::now();
        std::uint64_t Values = 0;
        for (EOutput const Output : {EOutput::EAccelerometer, EOutput::EGyroscope, EOutput::EMagnetometer,
                                     EOutput::EHighGAccelerometer})
        {
            Values += ReadAll<KestrixUsb::TCacheVector16>(*pHandler, Output);
        }
        for (ESource const Source : {ESource::ELowG, ESource::EMagnetometer, ESource::EHighG})
        {
            Values += ReadAll<KestrixUsb::TSampleTimingEntry>(*pHandler, Source);
        }
        Values += ReadAll<ZEL::IKestrixHardSyncRecord>(*pHandler, ESource::EHardSync);
        io_rState.SetIterationTime(std::chrono::duration<double>(TClock::now() - Start).count());
        PeakRss = PeakRssMiB(bReset);
        benchmark::DoNotOptimize(Values);
    }
    ReportCounters(io_rState, Total(Directory.FileSizes()), BaseRss, PeakRss);
}

void BM_PlainWrite(benchmark::State& io_rState)
{
    std::vector<std::uintmax_t> const Sizes = WrittenSession(static_cast<double>(io_rState.range(0))).FileSizes();
    std::vector<char> const Block(1 << 20, 'x');
    double BaseRss = 0;
    double PeakRss = 0;
    for (auto _ : io_rState)
    {
        VBenchDirectory const Directory;
        BaseRss = StatusMiB("VmRSS");
        bool const bReset = ResetPeakRss();
        TClock::time_point const Start = TClock::now();
        for (std::size_t Index = 0; Index < Sizes.size(); ++Index)
        {
            std::string const Path = (Directory.Path() / std::to_string(Index)).string();
            std::FILE* pFile = std::fopen(Path.c_str(), "wb");
            for (std::uintmax_t Left = Sizes[Index]; pFile != nullptr && Left > 0;)
            {
                std::size_t const Piece = static_cast<std::size_t>(std::min<std::uintmax_t>(Left, Block.size()));
                Left -= std::fwrite(Block.data(), 1, Piece, pFile) == Piece ? Piece : Left;
            }
            if (pFile != nullptr)
            {
                std::fclose(pFile);
            }
        }
        io_rState.SetIterationTime(std::chrono::duration<double>(TClock::now() - Start).count());
        PeakRss = PeakRssMiB(bReset);
    }
    ReportCounters(io_rState, Total(Sizes), BaseRss, PeakRss);
}

void BM_PlainRead(benchmark::State& io_rState)
{
    VBenchDirectory const& Directory = WrittenSession(static_cast<double>(io_rState.range(0)));
    std::vector<char> Block(1 << 20);
    double BaseRss = 0;
    double PeakRss = 0;
    for (auto _ : io_rState)
    {
        BaseRss = StatusMiB("VmRSS");
        bool const bReset = ResetPeakRss();
        TClock::time_point const Start = TClock::now();
        for (boost::filesystem::directory_iterator It(Directory.Path()), End; It != End; ++It)
        {
            std::FILE* pFile = std::fopen(It->path().c_str(), "rb");
            while (pFile != nullptr && std::fread(Block.data(), 1, Block.size(), pFile) == Block.size())
            {
            }
            if (pFile != nullptr)
            {
                std::fclose(pFile);
            }
            benchmark::DoNotOptimize(Block.data());
        }
        io_rState.SetIterationTime(std::chrono::duration<double>(TClock::now() - Start).count());
        PeakRss = PeakRssMiB(bReset);
    }
    ReportCounters(io_rState, Total(Directory.FileSizes()), BaseRss, PeakRss);
}
} // namespace

// Session lengths in seconds: 10 minutes, half an hour and one hour.
BENCHMARK(BM_CacheWrite)->Arg(600)->Arg(1800)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Arg(600)->Arg(1800)->Arg(3600)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheRead)->Arg(600)->Arg(1800)->Arg(3600)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(600)->Arg(1800)->Arg(3600)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
