// Reading every frame of an R1K file into a receiver that copies each sample, against one fread of the
// whole file, in the same run. The file is written first by the project's writer: three sources at
// 1125 Hz, one 84-byte sample per source per frame (the aligned writer's layout), for the given number
// of minutes (60 by default: an hour). Counters: the fread's time and the ratio of the two.
#include "FileIO/R1KIO/R1KExport.h"
#include "FileIO/R1KIO/R1KImport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    using TClock = std::chrono::steady_clock;

    constexpr int SOURCES = 3;
    constexpr int RATE_HZ = 1125;
    constexpr std::size_t SAMPLE_BYTES = 84;

    class VOneSampleSupplier : public R1KIO::VMasterFrameExport
    {
    public:
        VOneSampleSupplier() : m_Sample(SAMPLE_BYTES, 's') {}
        bool SourceFrameCount(std::size_t, std::size_t& o_rCount) const override
        {
            o_rCount = 1;
            return true;
        }
        bool Frame(std::size_t, std::size_t, char const*& o_rpBuffer, std::size_t& o_rByteCount) const override
        {
            o_rpBuffer = m_Sample.data();
            o_rByteCount = m_Sample.size();
            return true;
        }

    private:
        std::vector< char > m_Sample;
    };

    // Takes each sample into its own buffer and copies it on into a running store, as a user would.
    class VCopyingReceiver : public R1KIO::VMasterFrameImport
    {
    public:
        void SetSourceFrameCount(std::size_t, ZEL::TUInt32) override {}
        char* FrameBuffer(std::size_t i_Source, std::size_t, ZEL::TUInt32 i_ByteCount) override
        {
            Flush();
            m_Buffer.resize(i_ByteCount);
            m_Pending = true;
            m_Source = i_Source;
            return m_Buffer.data();
        }
        void Flush()
        {
            if (m_Pending)
            {
                std::memcpy(m_Store[m_Source % SOURCES].data(), m_Buffer.data(), std::min(m_Buffer.size(), SAMPLE_BYTES));
                ++m_Samples;
                m_Pending = false;
            }
        }
        std::size_t m_Samples = 0;

    private:
        std::vector< char > m_Buffer;
        std::vector< std::vector< char > > m_Store = std::vector< std::vector< char > >(SOURCES, std::vector< char >(SAMPLE_BYTES));
        std::size_t m_Source = 0;
        bool m_Pending = false;
    };

    double SecondsSince(TClock::time_point i_Start)
    {
        return std::chrono::duration< double >(TClock::now() - i_Start).count();
    }

    bool WriteFile(std::string const& i_rPath, int i_Frames)
    {
        std::vector< R1KIO::VSourceInfo > Sources(SOURCES);
        for (int i = 0; i < SOURCES; ++i)
        {
            Sources[i].m_Id = static_cast< ZEL::TUInt32 >(i + 1);
            Sources[i].m_Name = "Sensor " + std::to_string(i);
            Sources[i].m_ChannelIDs = {0, 1, 2, 3, 4};
        }
        VOneSampleSupplier const Supplier;
        R1KIO::VR1KExport Export;
        bool bOk = Export.Open(i_rPath, ZEL::ITick135MHz::TickFromHz(RATE_HZ), Sources);
        for (int Frame = 0; bOk && Frame < i_Frames; ++Frame)
        {
            bOk = Export.WriteFrame(Frame, Supplier);
        }
        return Export.Close() && bOk;
    }

    bool FreadFile(std::string const& i_rPath, std::vector< char >& o_rBytes)
    {
        std::FILE* pFile = std::fopen(i_rPath.c_str(), "rb");
        if (pFile == nullptr)
        {
            return false;
        }
        bool const bRead = std::fread(o_rBytes.data(), 1, o_rBytes.size(), pFile) == o_rBytes.size();
        return std::fclose(pFile) == 0 && bRead;
    }

    void BM_ReadFrames(benchmark::State& io_rState)
    {
        int const Frames = static_cast< int >(io_rState.range(0) * 60 * RATE_HZ);
        std::string const Path = "/tmp/r1k-read-bench-" + std::to_string(::getpid()) + ".r1k";
        if (!WriteFile(Path, Frames))
        {
            io_rState.SkipWithError("write failed");
            return;
        }
        std::FILE* pSize = std::fopen(Path.c_str(), "rb");
        std::fseek(pSize, 0, SEEK_END);
        std::vector< char > Bytes(static_cast< std::size_t >(std::ftell(pSize)));
        std::fclose(pSize);

        double ReaderSeconds = 0;
        double FreadSeconds = 0;
        for (auto _ : io_rState)
        {
            TClock::time_point const ReaderStart = TClock::now();
            R1KIO::VR1KImport Import;
            VCopyingReceiver Receiver;
            bool bRead = Import.Open(Path, false) && Import.NumberOfFrames() == static_cast< unsigned >(Frames);
            for (unsigned Index = 0; bRead && Index < Import.NumberOfFrames(); ++Index)
            {
                bRead = Import.ReadFrameByIndex(Index, Receiver);
            }
            Receiver.Flush();
            double const Reader = SecondsSince(ReaderStart);
            io_rState.SetIterationTime(Reader);
            TClock::time_point const FreadStart = TClock::now();
            bool const bFread = FreadFile(Path, Bytes);
            FreadSeconds += SecondsSince(FreadStart);
            ReaderSeconds += Reader;
            if (!bRead || !bFread || Receiver.m_Samples != static_cast< std::size_t >(Frames) * SOURCES)
            {
                io_rState.SkipWithError("read failed");
                break;
            }
        }
        std::remove(Path.c_str());
        io_rState.SetItemsProcessed(io_rState.iterations() * Frames);
        io_rState.SetBytesProcessed(io_rState.iterations() * static_cast< std::int64_t >(Bytes.size()));
        io_rState.counters["fread_ms"] = benchmark::Counter(FreadSeconds * 1000, benchmark::Counter::kAvgIterations);
        io_rState.counters["vs_fread"] = FreadSeconds > 0 ? ReaderSeconds / FreadSeconds : 0;
    }
}

// Argument: minutes of data.
BENCHMARK(BM_ReadFrames)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
