// The download writers on sessions of the sensor emulator (low-g 225 Hz with gyroscope and magnetometer, high-g
// 800 Hz) of 10 and 60 minutes, the records made beforehand as chunks of 64 packets:
// - SqliteWriter: every chunk through ZarpSqliteWriter::ProcessSessionData, then its close (the session file with
//   its metadata, one transaction per chunk, the file renamed at the end);
// - SqliteImport: the sqlite3 program's .import of the same rows (record bytes as hexadecimal text, which CSV
//   cannot carry raw) into a records table of the same columns with the same pragmas; only the program's run is
//   timed, not the making of its CSV input;
// - CsvWriter: every chunk through CsvWriter::ProcessSessionData (decoding included), then its close;
// - CsvPlain: the same cells from the decoded samples (decoding not timed) formatted with snprintf, each row
//   fwrite'n to its file.
// Growth_MiB: the process's peak resident size during the run above its size before (-1 where the peak cannot be
// reset): flat between 10 and 60 minutes when the writers keep nothing per record.
#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "src/ImuUsbDownloader/ZarpSqliteWriter.h"
#include "tools/sensor-sim/Codec/DevicePackets.h"
#include "tools/sensor-sim/Emulator/SessionLayout.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using TClock = std::chrono::steady_clock;
    using TChunks = std::vector<std::shared_ptr<IMU::ImuSessionData>>;
    // Goes into both the session layout and the RecordingSpec, so the two describe the same
    // device.
    constexpr std::uint32_t s_Serial = 4711;

    // Reads one field of the process's status in MiB, or -1 when the field is not there. A line
    // such as VmRSS: 20480 kB gives 20, since stod skips the leading blanks and stops at the unit.
    // The colon in the prefix keeps a field from matching a longer name that starts the same way.
    double StatusMiB(char const* i_pField)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        std::string const Prefix = std::string(i_pField) + ":";
        while (std::getline(status, line))
        {
            if (line.compare(0, Prefix.size(), Prefix) == 0)
                return std::stod(line.substr(Prefix.size())) / 1024.0;
        }
        return -1.0;
    }

    // Starts a new peak from the current resident size; false where the system refuses.
    bool ResetPeakRss()
    {
        std::ofstream clearRefs("/proc/self/clear_refs");
        // On Linux, writing 5 to clear_refs sets the peak back to the current resident size. The
        // flush forces the write out, so that a refusal shows in the stream's state before it is
        // tested. The second test confirms the effect: right after a reset the peak may lie at
        // most 1 MiB above the current size.
        return static_cast<bool>(clearRefs << "5" << std::flush) && StatusMiB("VmHWM") - StatusMiB("VmRSS") <= 1.0;
    }

    // Owns a uniquely named temporary directory from construction to destruction. Copying is
    // deleted because two owners would both remove the same directory.
    class VBenchDirectory
    {
    public:
        VBenchDirectory()
            : m_Path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quennet-writer-bench-%%%%-%%%%"))
        {
            boost::filesystem::create_directories(m_Path);
        }
        ~VBenchDirectory()
        {
            boost::system::error_code ignored;
            // The overload with an error code does not throw for file system errors, which matters
            // in a destructor; files that cannot be removed are left behind.
            boost::filesystem::remove_all(m_Path, ignored);
        }
        VBenchDirectory(VBenchDirectory const&) = delete;
        VBenchDirectory& operator=(VBenchDirectory const&) = delete;
        boost::filesystem::path const& Path() const { return m_Path; }

    private:
        boost::filesystem::path m_Path;
    };

    // One emulated session with its records already packed as notifications, so that the
    // benchmarks only hand over finished chunks. The layout is declared before the chunks, as the
    // constructor's body reads it to fill them.
    struct VSession
    {
        explicit VSession(double i_Minutes) : m_Layout(Settings(i_Minutes), s_Serial, 0)
        {
            for (std::size_t i = 0; i < m_Layout.Records().size(); ++i)
            {
                // A new chunk starts at the first record and whenever the last one holds 64, so
                // only the final chunk can be shorter: 130 records become chunks of 64, 64 and 2.
                if (m_Chunks.empty() || m_Chunks.back()->m_Records.size() == 64)
                    m_Chunks.push_back(std::make_shared<IMU::ImuSessionData>());
                m_Chunks.back()->m_Records.push_back(
                    SensorSim::MakeNotification(KestrixCommon::EMessageType::NOTIFY_SESSION_DATA, KestrixCommon::TMessageId(3),
                                                SensorSim::RecordNotificationPayload(m_Layout, i))
                        .Data());
            }
        }
        // Static because the constructor calls it while initialising m_Layout, before the object
        // is complete.
        static SensorSim::ISessionSettings Settings(double i_Minutes)
        {
            SensorSim::ISessionSettings settings;
            settings.m_OutputRate = 4; // 225 Hz
            settings.m_HighGRate = 3;  // 800 Hz
            settings.m_Seconds = i_Minutes * 60;
            return settings;
        }
        // Describes the session to the CSV writer's download item. The record count is that of the
        // layout, which equals the number of packets over all chunks.
        IMU::RecordingSpec Spec() const
        {
            IMU::RecordingSpec spec;
            spec.m_SerialNumber = s_Serial;
            spec.m_SerialNumberString = std::to_string(s_Serial);
            spec.m_RecordCount = static_cast<std::int32_t>(m_Layout.Records().size());
            return spec;
        }

        SensorSim::VSessionLayout m_Layout;
        TChunks m_Chunks;
    };

    // Builds a session at its first request and keeps it until the program ends, so the benchmarks
    // of one length share the same chunks. The callers fetch it before entering Measure, which
    // keeps its building out of the times and its memory in the base rather than in the growth.
    VSession const& SessionOf(int i_Minutes)
    {
        static std::map<int, std::unique_ptr<VSession>> s_Sessions;
        auto& rpSession = s_Sessions[i_Minutes];
        if (!rpSession)
            rpSession = std::make_unique<VSession>(i_Minutes);
        return *rpSession;
    }

    IMU::DownloadConfig Config(boost::filesystem::path const& i_rDirectory, IMU::DownloadOutputType i_Type, char const* i_pPattern)
    {
        IMU::DownloadConfig config;
        config.m_Type = static_cast<std::int32_t>(i_Type);
        config.m_Directory = i_rDirectory.string();
        config.m_FilenamePattern = i_pPattern;
        return config;
    }

    // Runs the timed part once per iteration with the peak resident size around it.
    template <class Fn>
    void Measure(benchmark::State& io_rState, Fn i_Run)
    {
        double growth = -1.0;
        for (auto _ : io_rState)
        {
            // A new directory per iteration means that no run finds files of the one before.
            // Creating and removing it is not timed, because i_Run returns the seconds it measured
            // itself.
            VBenchDirectory directory;
            // The base has to be read, and the peak reset, before the run. The peak then spans the
            // whole call of i_Run, including preparation that the run leaves out of its seconds.
            // It covers this process only, so memory used by the sqlite3 program does not appear
            // in it.
            double const Base = StatusMiB("VmRSS");
            bool const bReset = ResetPeakRss();
            double const Seconds = i_Run(directory.Path());
            // Overwritten by each iteration, so the counter shows the growth of the last one.
            growth = bReset ? StatusMiB("VmHWM") - Base : -1.0;
            io_rState.SetIterationTime(Seconds);
        }
        io_rState.counters["Growth_MiB"] = growth;
    }

    double Since(TClock::time_point i_Start)
    {
        return std::chrono::duration<double>(TClock::now() - i_Start).count();
    }

    void SqliteWriter(benchmark::State& io_rState)
    {
        VSession const& rSession = SessionOf(static_cast<int>(io_rState.range(0)));
        Measure(io_rState, [&](boost::filesystem::path const& i_rDirectory) {
            auto const pWriter = ZEL::MakeShared<IMU::ZarpSqliteWriter>(
                nullptr, IMU::ImuSession{}, Config(i_rDirectory, IMU::DownloadOutputType::Imu, "session.{EXT}"), "v3.3.1");
            // The clock starts once the writer has been constructed; what is timed is the handing
            // over of the chunks and the close.
            auto const Start = TClock::now();
            for (auto const& rpChunk : rSession.m_Chunks)
            {
                if (!pWriter->ProcessSessionData(rpChunk, 1))
                    io_rState.SkipWithError("a chunk failed");
            }
            if (!pWriter->CloseOutputFile())
                io_rState.SkipWithError("the close failed");
            return Since(Start);
        });
    }

    void SqliteImport(benchmark::State& io_rState)
    {
        VSession const& rSession = SessionOf(static_cast<int>(io_rState.range(0)));
        Measure(io_rState, [&](boost::filesystem::path const& i_rDirectory) {
            boost::filesystem::path const Rows = i_rDirectory / "rows.csv";
            {
                // The enclosing block ends this stream's life, which flushes and closes the file
                // before sqlite3 reads it.
                std::ofstream csv(Rows.string());
                static char const s_Hex[] = "0123456789abcdef";
                for (auto const& rpChunk : rSession.m_Chunks)
                {
                    for (auto const& rRecord : rpChunk->m_Records)
                    {
                        ZEL::IKestrixRecordHeader header;
                        std::vector<std::byte> samples;
                        // Only the header is used here, for the start time and the record type;
                        // the record itself goes into the row as bytes.
                        IMU::ImuSessionData::ParseRecord(rRecord, header, samples);
                        std::string hex;
                        hex.reserve(2 * rRecord.size());
                        // The first four bytes of each packet are left out of the record column.
                        // Every other byte becomes two digits, high half first: 0xa7 gives a from
                        // 0xa7 >> 4 = 10 and 7 from 0xa7 & 15.
                        for (std::size_t i = 4; i < rRecord.size(); ++i)
                        {
                            hex += s_Hex[std::to_integer<unsigned>(rRecord[i]) >> 4];
                            hex += s_Hex[std::to_integer<unsigned>(rRecord[i]) & 15];
                        }
                        char start[40];
                        // 17 significant digits preserve the double. Streaming it directly would
                        // use the default of six digits and turn 1234.5678 into 1234.57.
                        std::snprintf(start, sizeof(start), "%.17g", header.m_StartTick.ToSeconds());
                        // The values follow the column order of the CREATE TABLE statement below.
                        // The cast makes the record type print as a number.
                        csv << 1 << ',' << hex << ',' << start << ',' << int(header.m_RecordType) << '\n';
                    }
                }
            }
            boost::filesystem::path const Script = i_rDirectory / "import.sql";
            // The stream is a temporary, so the script is closed at the end of this statement,
            // before the command runs. The table is created ahead of the import because .import
            // would otherwise take the first row as column names.
            std::ofstream(Script.string())
                << "PRAGMA synchronous = OFF;\nPRAGMA journal_mode = MEMORY;\n"
                   "CREATE TABLE records (rec_id INTEGER NOT NULL, record BLOB NOT NULL, start_time REAL NOT NULL, "
                   "record_type INTEGER NOT NULL);\n.mode csv\n.import "
                << Rows.string() << " records\n";
            // The output is discarded because setting the journal mode prints the resulting mode.
            std::string const Command = "sqlite3 " + (i_rDirectory / "import.db").string() + " < " + Script.string() +
                                        " > /dev/null";
            auto const Start = TClock::now();
            // The time includes starting the shell and the sqlite3 program as well as the import.
            // A non-zero status from either counts as a failure.
            if (std::system(Command.c_str()) != 0)
                io_rState.SkipWithError("sqlite3 failed");
            return Since(Start);
        });
    }

    void CsvWriter(benchmark::State& io_rState)
    {
        VSession const& rSession = SessionOf(static_cast<int>(io_rState.range(0)));
        Measure(io_rState, [&](boost::filesystem::path const& i_rDirectory) {
            auto const pWriter = ZEL::MakeShared<IMU::CsvWriter>(
                nullptr, IMU::ImuSession{}, Config(i_rDirectory, IMU::DownloadOutputType::Csv, "{SENSOR}_{AXIS}.{EXT}"));
            auto const pItem = ZEL::MakeShared<IMU::ImuDownloadItem>(rSession.Spec());
            // The item is registered before the first chunk, and its ID goes with every chunk to
            // say which download the data belongs to.
            pWriter->RegisterDownloadItem(pItem);
            auto const Start = TClock::now();
            for (auto const& rpChunk : rSession.m_Chunks)
            {
                if (!pWriter->ProcessSessionData(rpChunk, pItem->ID()))
                    io_rState.SkipWithError("a chunk failed");
            }
            if (!pWriter->CloseOutputFile())
                io_rState.SkipWithError("the close failed");
            return Since(Start);
        });
    }

    void CsvPlain(benchmark::State& io_rState)
    {
        VSession const& rSession = SessionOf(static_cast<int>(io_rState.range(0)));
        Measure(io_rState, [&](boost::filesystem::path const& i_rDirectory) {
            std::vector<IMU::ImuSessionData::ISample> samples;
            // Decoding happens before the clock starts, yet within the span over which Measure
            // takes the peak, so the decoded samples count towards the growth.
            for (auto const& rpChunk : rSession.m_Chunks)
                rpChunk->GetSamples(samples);
            std::FILE* pLowG = std::fopen((i_rDirectory / "lowg.csv").c_str(), "w");
            std::FILE* pMagnetometer = std::fopen((i_rDirectory / "mag.csv").c_str(), "w");
            std::FILE* pHighG = std::fopen((i_rDirectory / "highg.csv").c_str(), "w");
            // Narrows to float, cuts the scaled value after one decimal and then rounds it to a
            // whole number, halves away from zero. With a scale of 1e3, 1.23456 becomes 1234.56,
            // is cut to 1234.5, rounds to 1235 and returns as 1.235. The scale has to match the
            // decimals printed: 1e3 goes with %.3f and 10 with %.1f.
            auto const Round = [](double i_Value, double i_Scale) {
                float const Value = static_cast<float>(i_Value);
                return std::round(std::trunc(Value * i_Scale * 10.0) / 10.0) / i_Scale;
            };
            auto const Start = TClock::now();
            char row[256];
            for (IMU::ImuSessionData::ISample const& rSample : samples)
            {
                double const Seconds = static_cast<double>(rSample.m_TimeMicrosecs) / 1e6;
                unsigned long long const Stamp = static_cast<unsigned long long>(rSample.m_TimeMicrosecs);
                auto const& a = rSample.m_Accelerometer;
                // Samples of type 1 carry their own scale factor and go to the high-g file. The
                // continue keeps them away from the gyroscope read below, which expects a value to
                // be present.
                if (rSample.m_Type == 1)
                {
                    // Each row brings its line break in front, so a file starts with an empty line
                    // and ends without a break. The returned length is what fwrite needs, as the
                    // terminator must not reach the file.
                    int const Length = std::snprintf(row, sizeof(row), "\n%llu,%.6f,%.3f,%.3f,%.3f", Stamp, Seconds,
                                                     Round(a[0] * 0.47837317073, 1e3), Round(a[1] * 0.47837317073, 1e3),
                                                     Round(a[2] * 0.47837317073, 1e3));
                    std::fwrite(row, 1, static_cast<std::size_t>(Length), pHighG);
                    continue;
                }
                auto const& g = *rSample.m_Gyroscope;
                // Converts raw counts: 2048 counts of acceleration are one standard gravity,
                // 9.80665 m/s², and 164 counts of the gyroscope give 10.
                constexpr double s_A = 9.80665 / 2048, s_G = 1 / 16.4;
                int const Length = std::snprintf(row, sizeof(row), "\n%llu,%.6f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f", Stamp,
                                                 Seconds, Round(a[0] * s_A, 1e3), Round(a[1] * s_A, 1e3), Round(a[2] * s_A, 1e3),
                                                 Round(g[0] * s_G, 1e3), Round(g[1] * s_G, 1e3), Round(g[2] * s_G, 1e3));
                std::fwrite(row, 1, static_cast<std::size_t>(Length), pLowG);
                // Not every sample needs a magnetometer value, so mag.csv can have fewer rows than
                // lowg.csv; its rows reuse the time stamp of the sample they came with.
                if (rSample.m_Magnetometer)
                {
                    auto const& m = *rSample.m_Magnetometer;
                    int const MagnetometerLength =
                        std::snprintf(row, sizeof(row), "\n%llu,%.6f,%.1f,%.1f,%.1f", Stamp, Seconds, Round(m[0] * 0.15, 10),
                                      Round(m[1] * 0.15, 10), Round(m[2] * 0.15, 10));
                    std::fwrite(row, 1, static_cast<std::size_t>(MagnetometerLength), pMagnetometer);
                }
            }
            // Closing belongs to the timed part, since it writes out what stdio still buffers,
            // just as the writers are timed with their close.
            std::fclose(pLowG);
            std::fclose(pMagnetometer);
            std::fclose(pHighG);
            return Since(Start);
        });
    }
}

// The argument is the session length in minutes. The count is fixed at three iterations instead of
// being chosen by the library, and manual time takes the seconds that Measure passes on from each
// run.
BENCHMARK(SqliteWriter)->Arg(10)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteImport)->Arg(10)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CsvWriter)->Arg(10)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CsvPlain)->Arg(10)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
