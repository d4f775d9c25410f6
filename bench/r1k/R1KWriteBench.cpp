// Writing R1K frames from a synthetic supplier, against one fwrite of the same file bytes.
// Arguments: bytes per sample block (84 is one sample of five 3-float channels with its channel
// header, as the aligned writer stores it), and the number of frames.
#include "FileIO/R1KIO/R1KExport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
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

    void BM_WriteFrames(benchmark::State& io_rState)
    {
        std::size_t const BlockBytes = static_cast< std::size_t >(io_rState.range(0));
        int const Frames = static_cast< int >(io_rState.range(1));
        std::string const Path = BenchPath("frames.r1k");
        for (auto _ : io_rState)
        {
            if (!WriteFile(Path, BlockBytes, Frames))
            {
                io_rState.SkipWithError("write failed");
                break;
            }
        }
        std::remove(Path.c_str());
        io_rState.SetItemsProcessed(io_rState.iterations() * Frames);
    }

    void BM_OneFwrite(benchmark::State& io_rState)
    {
        std::size_t const BlockBytes = static_cast< std::size_t >(io_rState.range(0));
        int const Frames = static_cast< int >(io_rState.range(1));
        std::string const Source = BenchPath("reference.r1k");
        std::string const Path = BenchPath("fwrite.r1k");
        if (!WriteFile(Source, BlockBytes, Frames))
        {
            io_rState.SkipWithError("reference write failed");
            return;
        }
        std::ifstream In(Source, std::ios::binary);
        std::vector< char > const Bytes((std::istreambuf_iterator< char >(In)), std::istreambuf_iterator< char >());
        std::remove(Source.c_str());
        for (auto _ : io_rState)
        {
            std::FILE* pFile = std::fopen(Path.c_str(), "wb");
            bool const bOk = pFile != nullptr && std::fwrite(Bytes.data(), 1, Bytes.size(), pFile) == Bytes.size();
            if (pFile == nullptr || std::fclose(pFile) != 0 || !bOk)
            {
                io_rState.SkipWithError("fwrite failed");
                break;
            }
        }
        std::remove(Path.c_str());
        io_rState.SetItemsProcessed(io_rState.iterations() * Frames);
    }
}

BENCHMARK(BM_WriteFrames)->Args({84, 100000})->Args({4096, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneFwrite)->Args({84, 100000})->Args({4096, 4000})->Unit(benchmark::kMillisecond);

// Freed buffers stay with the process, so each file reuses the memory of the one before, as in a
// long-running service; otherwise every file pays the first touch of its 8 MiB stream buffer, its
// frame buffer and its index table, which on a virtual machine costs more than the writing itself.
int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
