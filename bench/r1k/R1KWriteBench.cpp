// Writing R1K frames from a synthetic supplier, against one fwrite of the same file bytes.
// Arguments: bytes per sample block (84 is one sample of five 3-float channels with its channel
// header, as the aligned writer stores it), and the number of frames. Each iteration writes the file
// through the R1K writer (the time reported) and then the same bytes with one fwrite; the counters
// give the fwrite's time per file and the ratio of the two. Memory is left as the service has it
// (no allocator tuning): each file pays for its own buffers, as each download does.
#include "FileIO/R1KIO/R1KExport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    using TClock = std::chrono::steady_clock;

    class VOneBlockSupplier : public R1KIO::VMasterFrameExport
    {
    public:
        explicit VOneBlockSupplier(std::size_t i_Bytes) : m_Block(i_Bytes, 'x') {}
        bool SourceFrameCount(std::size_t, std::size_t& o_rCount) const override
        {
            o_rCount = 1;
            return true;
        }
        bool Frame(std::size_t, std::size_t, char const*& o_rpBuffer, std::size_t& o_rByteCount) const override
        {
            o_rpBuffer = m_Block.data();
            o_rByteCount = m_Block.size();
            return true;
        }

    private:
        std::vector< char > m_Block;
    };

    std::string BenchPath(char const* i_pName)
    {
        return "/tmp/r1k-bench-" + std::to_string(::getpid()) + "-" + i_pName;
    }

    std::vector< R1KIO::VSourceInfo > Sources()
    {
        R1KIO::VSourceInfo Source;
        Source.m_Id = 1;
        Source.m_Name = "Sensor";
        Source.m_Family = "IMU";
        Source.m_ChannelIDs = {0, 1, 2, 3, 4};
        return {Source};
    }

    bool WriteFile(std::string const& i_rPath, std::size_t i_BlockBytes, int i_Frames)
    {
        VOneBlockSupplier const Supplier(i_BlockBytes);
        R1KIO::VR1KExport Export;
        bool bOk = Export.Open(i_rPath, ZEL::ITick135MHz(1350000), Sources());
        for (int Frame = 0; bOk && Frame < i_Frames; ++Frame)
        {
            bOk = Export.WriteFrame(Frame, Supplier);
        }
        return Export.Close() && bOk;
    }

    bool FwriteFile(std::string const& i_rPath, std::vector< char > const& i_rBytes)
    {
        std::FILE* pFile = std::fopen(i_rPath.c_str(), "wb");
        bool const bOk = pFile != nullptr && std::fwrite(i_rBytes.data(), 1, i_rBytes.size(), pFile) == i_rBytes.size();
        return pFile != nullptr && std::fclose(pFile) == 0 && bOk;
    }

    double SecondsSince(TClock::time_point i_Start)
    {
        return std::chrono::duration< double >(TClock::now() - i_Start).count();
    }

    void BM_WriteFrames(benchmark::State& io_rState)
    {
        std::size_t const BlockBytes = static_cast< std::size_t >(io_rState.range(0));
        int const Frames = static_cast< int >(io_rState.range(1));
        std::string const Path = BenchPath("frames.r1k");
        std::string const FwritePath = BenchPath("fwrite.r1k");
        if (!WriteFile(Path, BlockBytes, Frames))
        {
            io_rState.SkipWithError("write failed");
            return;
        }
        std::ifstream In(Path, std::ios::binary);
        std::vector< char > const Bytes((std::istreambuf_iterator< char >(In)), std::istreambuf_iterator< char >());

        double WriterSeconds = 0;
        double FwriteSeconds = 0;
        for (auto _ : io_rState)
        {
            TClock::time_point const WriterStart = TClock::now();
            bool const bWritten = WriteFile(Path, BlockBytes, Frames);
            double const Writer = SecondsSince(WriterStart);
            io_rState.SetIterationTime(Writer);
            TClock::time_point const FwriteStart = TClock::now();
            bool const bFwritten = FwriteFile(FwritePath, Bytes);
            FwriteSeconds += SecondsSince(FwriteStart);
            WriterSeconds += Writer;
            if (!bWritten || !bFwritten)
            {
                io_rState.SkipWithError("write failed");
                break;
            }
        }
        std::remove(Path.c_str());
        std::remove(FwritePath.c_str());
        io_rState.SetItemsProcessed(io_rState.iterations() * Frames);
        io_rState.SetBytesProcessed(io_rState.iterations() * static_cast< std::int64_t >(Bytes.size()));
        io_rState.counters["fwrite_ms"] = benchmark::Counter(FwriteSeconds * 1000, benchmark::Counter::kAvgIterations);
        io_rState.counters["vs_fwrite"] = FwriteSeconds > 0 ? WriterSeconds / FwriteSeconds : 0;
    }
}

BENCHMARK(BM_WriteFrames)->Args({84, 100000})->Args({4096, 4000})->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
