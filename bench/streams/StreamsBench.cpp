// Serialising a large vector of records member by member through the buffered file stream, against
// one fwrite of the same bytes. Compare the two times per iteration for the ratio.
#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Shaped like a hard-sync cache record: 28 bytes in four members.
struct VRecord
{
    TUInt32 m_Index = 0;
    ZEL::ITick<16000000> m_Time;
    double m_Predicted = 0.0;
    double m_Period = 0.0;
};

// At 28 bytes a record this is about 28 MB per iteration.
constexpr std::size_t s_RecordCount = 1000000;

// Built on the first call and kept until the program ends. Both benchmarks call it before their
// loops, so they share the same records and building them is not timed.
std::vector<VRecord> const& Records()
{
    static std::vector<VRecord> const s_Records = []
    {
        std::vector<VRecord> Records(s_RecordCount);
        for (std::size_t Index = 0; Index < Records.size(); ++Index)
        {
            // 16,000 ticks of 16 MHz are 1 ms, so the time agrees with the predicted seconds:
            // index 2500 gives 40,000,000 ticks and 2.5. The last record's tick count, about 16
            // billion, does not fit in 32 bits, hence the long long.
            Records[Index] = {static_cast<TUInt32>(Index), ZEL::ITick<16000000>(static_cast<long long>(Index) * 16000),
                              Index * 0.001, 0.001};
        }
        return Records;
    }();
    return s_Records;
}

// The process id keeps simultaneous runs apart. Both benchmarks use this one path, and each
// removes the file when it is done.
std::string BenchPath() { return "/tmp/quennet-streams-bench-" + std::to_string(::getpid()) + ".bin"; }
} // namespace

// Stands outside the unnamed namespace because a specialisation has to be declared in a namespace
// that encloses the template's, and ahead of the benchmarks because it must be seen before the
// first use that would instantiate it.
template <>
struct ZEL::Introspection<VRecord>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("Record", "");
        io_rAdapter.AddMember("Index", &VRecord::m_Index, "");
        io_rAdapter.AddMember("Time", &VRecord::m_Time, "");
        io_rAdapter.AddMember("Predicted", &VRecord::m_Predicted, "");
        io_rAdapter.AddMember("Period", &VRecord::m_Period, "");
    }
};

static void BM_SerialiseRecordsToFileStream(benchmark::State& io_rState)
{
    std::vector<VRecord> const& rRecords = Records();
    std::string const Path = BenchPath();
    for (auto _ : io_rState)
    {
        UtilsFileSystem::VFileOutputStream Stream;
        // The chain stops at the first failure. Close is part of both the timed work and the
        // success test, as buffered data may only reach the file there.
        bool const bOk = Stream.Open(Path) && ZEL::IO::Write(Stream, rRecords) && Stream.Close();
        if (!bOk)
        {
            io_rState.SkipWithError("writing failed");
            break;
        }
    }
    io_rState.SetBytesProcessed(static_cast<int64_t>(io_rState.iterations() * ZEL::IO::Size(rRecords)));
    std::remove(Path.c_str());
}
BENCHMARK(BM_SerialiseRecordsToFileStream)->Unit(benchmark::kMillisecond);

static void BM_OneFwriteOfTheSameBytes(benchmark::State& io_rState)
{
    std::vector<unsigned char> Bytes;
    auto Memory = ZEL::MakeStreamWrapper(Bytes, 0);
    // The same Write fills the memory buffer once, ahead of the loop, so the loop times only the
    // file calls on identical bytes.
    if (!ZEL::IO::Write(Memory, Records()))
    {
        io_rState.SkipWithError("serialising failed");
        return;
    }
    std::string const Path = BenchPath();
    for (auto _ : io_rState)
    {
        FILE* const pFile = std::fopen(Path.c_str(), "wb");
        bool const bOk = pFile != nullptr && std::fwrite(Bytes.data(), 1, Bytes.size(), pFile) == Bytes.size();
        // The null test comes first because fclose must not be given a null pointer. bOk is tested
        // last so that the file is closed even when fwrite fell short.
        if (pFile == nullptr || std::fclose(pFile) != 0 || !bOk)
        {
            io_rState.SkipWithError("writing failed");
            break;
        }
    }
    io_rState.SetBytesProcessed(static_cast<int64_t>(io_rState.iterations() * Bytes.size()));
    std::remove(Path.c_str());
}
BENCHMARK(BM_OneFwriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
