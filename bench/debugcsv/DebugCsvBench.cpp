// The debug CSV entry writer against plain snprintf + fwrite of the same bytes: 1,000,000 lines of
// four three-float vectors (12 values, "%.9g" each followed by ","), written to a file in /tmp.
// Variants split the writer's time into formatting, the stream and the per-line flush (std::endl).
#include "Utils/UtilsDebug/CSVEntry.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>

namespace
{
using TVector = std::array<float, 3>;
using TLine = std::tuple<TVector, TVector, TVector, TVector>;

constexpr int s_Lines = 1000000;

// A sensor-like line that changes from line to line.
TLine Line(int i_Index)
{
    float const t = static_cast<float>(i_Index) * 0.001f;
    return TLine{{0.01234f + t, -9.80665f + t, 0.5f * t},
                 {0.0012f * t, -0.25f, 1.5f + t},
                 {23.5f, -41.25f + t, 12.125f},
                 {0.99f, 0.01f * t, -0.1f + t}};
}

std::string PathFor(char const* i_pName)
{
    return std::string("/tmp/DebugCsvBench-") + std::to_string(getpid()) + "-" + i_pName + ".csv";
}

void Finish(benchmark::State& io_rState, std::string const& i_rPath)
{
    std::ifstream In(i_rPath, std::ios::binary | std::ios::ate);
    io_rState.counters["bytes"] = static_cast<double>(In.tellg());
    std::remove(i_rPath.c_str());
    io_rState.SetItemsProcessed(static_cast<long long>(io_rState.iterations()) * s_Lines);
}

// The codec as the debug dumps use it: WriteEntry, one flush per line.
void BM_WriteEntry(benchmark::State& io_rState)
{
    std::string const Path = PathFor("entry");
    for (auto _ : io_rState)
    {
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < s_Lines; ++i)
            UtilsDebug::CSV::WriteEntry(Line(i), Out);
    }
    Finish(io_rState, Path);
}

// The same without the per-line flush: the stream and formatting alone.
void BM_WriteEntryWithoutFlush(benchmark::State& io_rState)
{
    std::string const Path = PathFor("noflush");
    for (auto _ : io_rState)
    {
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < s_Lines; ++i)
        {
            UtilsDebug::CSV::Detail::DoWriteEntry(Line(i), Out, false);
            Out << '\n';
        }
    }
    Finish(io_rState, Path);
}

// Formatting alone: the twelve texts of each line, no I/O.
void BM_FormatOnly(benchmark::State& io_rState)
{
    for (auto _ : io_rState)
    {
        std::string Text;
        for (int i = 0; i < s_Lines; ++i)
            std::apply(
                [&](auto const&... i_rVectors) {
                    (
                        [&] {
                            for (float Value : i_rVectors)
                            {
                                ZEL::LexicalCast(Value, Text);
                                benchmark::DoNotOptimize(Text.data());
                            }
                        }(),
                        ...);
                },
                Line(i));
    }
    io_rState.SetItemsProcessed(static_cast<long long>(io_rState.iterations()) * s_Lines);
}

// The baseline: snprintf("%.9g,") into a line buffer, fwrite per line (stdio buffering, no flush).
void BM_SnprintfFwrite(benchmark::State& io_rState)
{
    std::string const Path = PathFor("stdio");
    for (auto _ : io_rState)
    {
        std::FILE* pFile = std::fopen(Path.c_str(), "wb");
        char Buffer[512];
        for (int i = 0; i < s_Lines; ++i)
        {
            int Length = 0;
            std::apply(
                [&](auto const&... i_rVectors) {
                    (
                        [&] {
                            for (float Value : i_rVectors)
                                Length += std::snprintf(Buffer + Length, sizeof(Buffer) - static_cast<std::size_t>(Length),
                                                        "%.9g,", static_cast<double>(Value));
                        }(),
                        ...);
                },
                Line(i));
            Buffer[Length++] = '\n';
            std::fwrite(Buffer, 1, static_cast<std::size_t>(Length), pFile);
        }
        std::fclose(pFile);
    }
    Finish(io_rState, Path);
}
} // namespace

BENCHMARK(BM_WriteEntry)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteEntryWithoutFlush)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FormatOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SnprintfFwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
