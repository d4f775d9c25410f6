// Resampling at the sensor emulator's fastest acquisition setting (low-g 1125 Hz with accelerometer, gyroscope and
// magnetometer, high-g 3200 Hz, hard sync with beacons at 25 Hz) for sessions of 10 and 60 minutes: the session's
// cache files (written first, untimed) read through VSessionCacheDataReader and resampled by VKestrixResample on
// one thread to a 1125 Hz period (120,000 ticks of 135 MHz) from the first beacon's output time, into a writer
// that only counts. Samples/s counts output samples. PeakRSS_MiB, BaseRSS_MiB and Growth_MiB as in CacheBench:
// the growth stays flat with the session's length but for the timing records (read whole) and the retimers'
// mapped copies.
// With RESAMPLE_BENCH_DIR set, each session's files are kept in <dir>/<seconds> for compare.py.
#include "bench/SessionBenchSupport.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
using namespace BenchSupport;
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;

constexpr TFlags s_Outputs{std::uint8_t(0xA3)}; // accelerometer, gyroscope, magnetometer, high-g
constexpr long long s_PeriodTicks = 120000;      // 1125 Hz

class VCountingWriter : public KestrixDownload::IKestrixDataWriter
{
public:
    TFlags OutputFlags() const override { return s_Outputs; }
    bool WriteSample(TFlags const&, KestrixDownload::VKestrixSample const& i_rSample) override
    {
        benchmark::DoNotOptimize(i_rSample.m_Accelerometer[0]);
        ++m_Count;
        return true;
    }
    std::uint64_t m_Count = 0;
};

std::unique_ptr<VBenchDirectory> SessionDirectory(long i_Seconds)
{
    char const* pKeep = std::getenv("RESAMPLE_BENCH_DIR");
    if (pKeep == nullptr)
        return std::make_unique<VBenchDirectory>();
    return std::make_unique<VBenchDirectory>(boost::filesystem::path(pKeep) / std::to_string(i_Seconds));
}

void BM_Resample(benchmark::State& io_rState)
{
    SensorSim::ISessionSettings settings = FastestSettings(static_cast<double>(io_rState.range(0)));
    settings.m_BeaconRateHz = 25;
    std::unique_ptr<VBenchDirectory> const directory = SessionDirectory(static_cast<long>(io_rState.range(0)));
    WriteSession(SensorSim::VSessionLayout(settings, s_Serial, 0), directory->Path());
    std::uint64_t samples = 0;
    double baseRss = 0;
    double peakRss = 0;
    for (auto _ : io_rState)
    {
        baseRss = StatusMiB("VmRSS");
        bool const bReset = ResetPeakRss();
        TClock::time_point const start = TClock::now();
        auto const handler = VTransferSessionDataHandler::ReadCache(directory->Path(), s_Prefix);
        KestrixDownload::VSessionCacheDataReader reader(*handler, {});
        KestrixDownload::VKestrixResample::TWriters writers;
        writers.push_back(std::make_unique<VCountingWriter>());
        KestrixDownload::VKestrixResample resample(reader, writers, s_Outputs);
        if (!resample.Resample(ZEL::ITick135MHz(s_PeriodTicks), resample.TimeMap().front().second))
            io_rState.SkipWithError("resampling failed");
        io_rState.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
        peakRss = PeakRssMiB(bReset);
        samples = static_cast<VCountingWriter&>(*writers.front()).m_Count;
    }
    io_rState.counters["Samples"] = static_cast<double>(samples);
    io_rState.counters["Samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
    io_rState.counters["BaseRSS_MiB"] = baseRss;
    io_rState.counters["PeakRSS_MiB"] = peakRss;
    io_rState.counters["Growth_MiB"] = peakRss < 0 ? -1.0 : peakRss - baseRss;
}
} // namespace

BENCHMARK(BM_Resample)->Arg(600)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
