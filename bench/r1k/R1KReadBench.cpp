// Reading every frame of an R1K file into a receiver that copies each sample, against one fread of the
// whole file, in the same run. The file is written first by the project's writer: three sources at
// 1125 Hz, one 84-byte sample per source per frame (the aligned writer's layout), for the given number
// of minutes (60 by default: an hour). Counters: the median times of both sides and their ratio.
#include "FileIO/R1KIO/R1KExport.h"
#include "FileIO/R1KIO/R1KImport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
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
                m_Store[m_Source % SOURCES].assign(m_Buffer.begin(), m_Buffer.end());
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

    // Flushes the written file to disk, so that its writeback does not run during the timings.
    bool SyncFile(std::string const& i_rPath)
    {
        int const File = ::open(i_rPath.c_str(), O_RDONLY);
        bool const bSynced = File >= 0 && ::fsync(File) == 0;
        return (File < 0 || ::close(File) == 0) && bSynced;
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

    double Median(std::vector< double > io_Values)
    {
        std::sort(io_Values.begin(), io_Values.end());
        return io_Values.empty() ? 0 : io_Values[io_Values.size() / 2];
    }

    // Reads every frame into a fresh reader and receiver; false when a frame or the sample count fails.
    bool ReadAllFrames(std::string const& i_rPath, int i_Frames)
    {
        R1KIO::VR1KImport Import;
        VCopyingReceiver Receiver;
        bool bRead = Import.Open(i_rPath, false) && Import.NumberOfFrames() == static_cast< unsigned >(i_Frames);
        for (unsigned Index = 0; bRead && Index < Import.NumberOfFrames(); ++Index)
        {
            bRead = Import.ReadFrameByIndex(Index, Receiver);
        }
        Receiver.Flush();
        return bRead && Receiver.m_Samples == static_cast< std::size_t >(i_Frames) * SOURCES;
    }

    // Both sides read the same file, warm in the page cache: the file is flushed to disk once written (no
    // writeback during the timings) and read once before the first timing. Each iteration times both
    // sides, in alternating order; the counters are the medians and the ratio of the medians.
    void BM_ReadFrames(benchmark::State& io_rState)
    {
        int const Frames = static_cast< int >(io_rState.range(0) * 60 * RATE_HZ);
        std::string const Path = "/tmp/r1k-read-bench-" + std::to_string(::getpid()) + ".r1k";
        if (!WriteFile(Path, Frames) || !SyncFile(Path))
        {
            io_rState.SkipWithError("write failed");
            return;
        }
        std::FILE* pSize = std::fopen(Path.c_str(), "rb");
        std::fseek(pSize, 0, SEEK_END);
        std::vector< char > Bytes(static_cast< std::size_t >(std::ftell(pSize)));
        std::fclose(pSize);
        if (!FreadFile(Path, Bytes))
        {
            io_rState.SkipWithError("read failed");
            return;
        }

        std::vector< double > ReaderSeconds;
        std::vector< double > FreadSeconds;
        for (auto _ : io_rState)
        {
            bool bOk = true;
            double Reader = 0;
            for (int Side = 0; Side < 2; ++Side)
            {
                bool const bReaderSide = (Side == 0) == (ReaderSeconds.size() % 2 == 0);
                TClock::time_point const Start = TClock::now();
                bOk = (bReaderSide ? ReadAllFrames(Path, Frames) : FreadFile(Path, Bytes)) && bOk;
                double const Seconds = SecondsSince(Start);
                if (bReaderSide)
                {
                    Reader = Seconds;
                }
                else
                {
                    FreadSeconds.push_back(Seconds);
                }
            }
            ReaderSeconds.push_back(Reader);
            io_rState.SetIterationTime(Reader);
            if (!bOk)
            {
                io_rState.SkipWithError("read failed");
                break;
            }
        }
        std::remove(Path.c_str());
        io_rState.SetItemsProcessed(io_rState.iterations() * Frames);
        io_rState.SetBytesProcessed(io_rState.iterations() * static_cast< std::int64_t >(Bytes.size()));
        double const ReaderMedian = Median(ReaderSeconds);
        double const FreadMedian = Median(FreadSeconds);
        io_rState.counters["reader_ms"] = ReaderMedian * 1000;
        io_rState.counters["fread_ms"] = FreadMedian * 1000;
        io_rState.counters["vs_fread"] = FreadMedian > 0 ? ReaderMedian / FreadMedian : 0;
    }
}

// Argument: minutes of data.
BENCHMARK(BM_ReadFrames)->Arg(60)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
