// The aligned writer over emulated sessions cached through the sensor link's handler: the common time line (on the
// sensor clock and on beacons), regions, names and collisions, the device description, empty results, full disks,
// and the cache files' life.
#include "DownloadTestSupport.h"
#include "SystemFileFixture.h"

#include "Core/DebugServices/LogText.h"
#include "FileIO/R1KIO/R1KImport.h"
#include "Utils/UtilsFileSystem/TemporaryFiles.h"
#include "src/ImuUsbDownloader/AlignedDataWriter.h"
#include "src/ImuUsbDownloader/DeviceDescriptionFile.h"
#include "src/ImuUsbDownloader/ImuCSVDataWriter.h"
#include "tests/FileIO/FileIOTestSupport.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"
#include "tools/sensor-sim/Emulator/SignalModel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

namespace IMU
{
    namespace
    {
        using DownloadTest::PlayItem;
        using DownloadTest::ReadFile;
        using DownloadTest::VEmulatedSession;
        using DownloadTest::VScratchDirectory;
        using DownloadTest::VWriterHarness;
        using IStatus = VWriterHarness::IStatus;
        using TTick16 = ZEL::ITick<16000000>;
        using Outputs = AlignedDataWriter::OutputConfigs;

        constexpr double s_AccelerometerUnit = 9.80665 / 2048.0; // m/s^2 per raw count

        std::vector<std::vector<std::string>> CsvRows(std::filesystem::path const& i_rPath)
        {
            std::vector<std::vector<std::string>> rows;
            std::istringstream text(ReadFile(i_rPath));
            for (std::string line; std::getline(text, line);)
            {
                std::vector<std::string> cells;
                std::istringstream cellText(line);
                for (std::string cell; std::getline(cellText, cell, ',');)
                    cells.push_back(cell);
                rows.push_back(cells);
            }
            return rows;
        }

        DownloadConfig Config(DownloadOutputType i_Type, std::filesystem::path const& i_rDirectory,
                              std::string const& i_rPattern, std::int32_t i_Rate = 100)
        {
            DownloadConfig config;
            config.m_Type = static_cast<std::int32_t>(i_Type);
            config.m_Directory = i_rDirectory.string();
            config.m_FilenamePattern = i_rPattern;
            config.m_OutputRate = i_Rate;
            return config;
        }

        Outputs BothOutputs(std::filesystem::path const& i_rDirectory, std::int32_t i_Rate = 100)
        {
            Outputs outputs;
            outputs[EAlignedDataOutput::AlignedCsv] =
                Config(DownloadOutputType::AlignedCsv, i_rDirectory, "{SENSOR}_aligned.csv", i_Rate);
            outputs[EAlignedDataOutput::R1K] = Config(DownloadOutputType::R1k, i_rDirectory, "trial", i_Rate);
            for (auto& rEntry : outputs)
                rEntry.second.m_RoiSubdirectory = "{ROI}";
            return outputs;
        }

        // The aligned CSV output alone, one "<serial>.csv" per sensor at 100 Hz.
        Outputs CsvOutput(std::filesystem::path const& i_rDirectory)
        {
            Outputs outputs;
            outputs[EAlignedDataOutput::AlignedCsv] = Config(DownloadOutputType::AlignedCsv, i_rDirectory, "{SENSOR}.csv");
            return outputs;
        }

        ImuSession Session(std::vector<ROI> i_Regions = {}, bool i_bFullTrial = true)
        {
            ImuSession session;
            session.m_Uuid = "00000000-0000-0000-0000-0000000000a1";
            session.m_ROIs = std::move(i_Regions);
            session.m_ExportFullTrial = i_bFullTrial;
            session.m_ExportByRegion = !session.m_ROIs.empty();
            session.m_AlignedRanges.emplace_back();
            return session;
        }

        SensorSim::ISessionSettings Settings(double i_Seconds, double i_Ppm, bool i_bBeacons)
        {
            SensorSim::ISessionSettings settings;
            settings.m_Seconds = i_Seconds;
            settings.m_DriftPpm = i_Ppm;
            settings.m_HardSync = i_bBeacons;
            settings.m_BeaconRateHz = 25;
            return settings;
        }

        // One aligned download: the writer, its items played from the sessions, then its post-processing. The
        // download's serial list is the sessions' order unless given.
        struct VAlignedRun
        {
            VAlignedRun(std::vector<VEmulatedSession const*> i_Sessions, Outputs i_Outputs, ImuSession i_Session,
                        TTick16 i_Earliest = TTick16::Max(), TTick16 i_Latest = TTick16::Min(),
                        std::vector<std::string> i_SerialTexts = {}, std::vector<std::uint32_t> i_Serials = {})
                : m_Sessions(std::move(i_Sessions))
            {
                std::vector<std::uint32_t> serials = std::move(i_Serials);
                if (serials.empty())
                {
                    for (VEmulatedSession const* pSession : m_Sessions)
                        serials.push_back(pSession->m_Layout.Serial());
                }
                ImuSession session = std::move(i_Session);
                session.m_Recordings.clear();
                m_pWriter = ZEL::MakeShared<AlignedDataWriter>(m_Harness.m_pCallback, session, i_Earliest, i_Latest,
                                                               std::move(i_Outputs), serials, session.m_ROIs);
                m_Harness.Attach(*m_pWriter);
                m_pWriter->SessionInfoChangeCallback().AddDirect([this](ImuSession i_Changed) { m_Published = i_Changed; });
                for (std::size_t i = 0; i < m_Sessions.size(); ++i)
                {
                    RecordingSpec spec = m_Sessions[i]->Spec();
                    if (i < i_SerialTexts.size())
                        spec.m_SerialNumberString = i_SerialTexts[i];
                    m_Items.push_back(ZEL::MakeShared<ImuDownloadItem>(spec));
                    m_pWriter->RegisterDownloadItem(m_Items.back());
                }
                m_pWriter->RegisterProcessingThread(m_Harness.m_pProcessing);
            }

            // Plays every item whole; the writer's last status once it finished caching.
            IStatus Cache()
            {
                for (std::size_t i = 0; i < m_Items.size(); ++i)
                    PlayItem(*m_Items[i], m_Sessions[i]->Chunks());
                return m_Harness.WaitForEnd().back();
            }

            // Runs the post-processing on the job's service; the writer's last status.
            IStatus PostProcess()
            {
                m_Harness.m_pProcessing->Post([this] { m_pWriter->PostDownloadProcessing(); }, nullptr);
                m_Harness.Drain();
                return m_Harness.Statuses().back();
            }

            IStatus Run()
            {
                IStatus const Cached = Cache();
                EXPECT_EQ(Cached.m_Status, ImuStatus::Processing) << Cached;
                return PostProcess();
            }

            std::vector<VEmulatedSession const*> m_Sessions;
            VWriterHarness m_Harness;
            std::shared_ptr<AlignedDataWriter> m_pWriter;
            std::vector<std::shared_ptr<ImuDownloadItem>> m_Items;
            std::optional<ImuSession> m_Published;
        };

        struct VReadBack
        {
            std::vector<R1KIO::VSourceInfo> m_Sources;
            std::size_t m_SampleCount = 0;
            std::vector<float> m_FirstSample;
        };

        // Counts the samples of every frame of a one-source file of one sample per frame.
        class VFrameCounter : public R1KIO::VMasterFrameImport
        {
        public:
            void SetSourceFrameCount(std::size_t, ZEL::TUInt32) override {}
            char* FrameBuffer(std::size_t, std::size_t, ZEL::TUInt32 i_ByteCount) override
            {
                m_Blocks.emplace_back(i_ByteCount);
                return m_Blocks.back().data();
            }
            std::vector<std::vector<char>> m_Blocks;
        };

        VReadBack ReadR1K(std::string const& i_rPath)
        {
            R1KIO::VR1KImport file;
            VReadBack result;
            EXPECT_TRUE(file.Open(i_rPath, false)) << i_rPath;
            file.Sources(result.m_Sources);
            std::vector<unsigned> numbers;
            file.FrameNumbers(numbers);
            VFrameCounter counter;
            for (unsigned number : numbers)
                EXPECT_TRUE(file.ReadFrame(number, counter));
            for (auto const& rBlock : counter.m_Blocks)
            {
                // The channel count, the channel ids, then the floats of one sample.
                std::uint32_t channels = 0;
                std::memcpy(&channels, rBlock.data(), 4);
                std::size_t const Offset = 4 + 4 * std::size_t(channels);
                if (result.m_SampleCount++ == 0)
                {
                    result.m_FirstSample.resize((rBlock.size() - Offset) / 4);
                    std::memcpy(result.m_FirstSample.data(), rBlock.data() + Offset, rBlock.size() - Offset);
                }
            }
            return result;
        }

        double Cell(std::vector<std::vector<std::string>> const& i_rRows, std::size_t i_Row, std::size_t i_Column)
        {
            return std::stod(i_rRows.at(i_Row).at(i_Column));
        }

        struct VBeacon
        {
            std::int32_t m_Frame;
            std::int64_t m_Tick; // delivery time on the sensor's clock
        };

        // Replaces the beacon entries the one sensor cached in the directory.
        void ReplaceBeacons(VScratchDirectory const& i_rScratch, std::vector<VBeacon> const& i_rBeacons)
        {
            // The beacons' cache, in the writer's cache directory.
            std::filesystem::path hardSync;
            for (auto const& rEntry : std::filesystem::recursive_directory_iterator(i_rScratch.Path()))
            {
                std::string const Name = rEntry.path().filename().string();
                if (Name.size() > 20 && Name.compare(Name.size() - 20, 20, ".hardsync-timing.bin") == 0)
                    hardSync = rEntry.path();
            }
            ASSERT_FALSE(hardSync.empty());
            std::ofstream file(hardSync, std::ios::binary | std::ios::trunc);
            for (VBeacon const& rBeacon : i_rBeacons)
            {
                double const Values[2] = {static_cast<double>(rBeacon.m_Tick) / 16e6, 0.04};
                file.write(reinterpret_cast<char const*>(&rBeacon.m_Frame), 4);
                file.write(reinterpret_cast<char const*>(&rBeacon.m_Tick), 8);
                file.write(reinterpret_cast<char const*>(Values), 16);
            }
        }
    }

    // Two sensors on their own clocks: the common range is the intersection of their records, published as the
    // aligned range; both outputs write one file per sensor and region plus one description per region; region
    // rows restart at 0 and repeat the full trial's rows from the region's start; a region reaching before the
    // common start has rows only from there, and one wholly before it no file at all (the download still
    // succeeds); every file of the full trial holds the same rows, up to the common end.
    TEST(AlignedDataWriter, CommonRangeRegionsAndFiles)
    {
        VScratchDirectory scratch;
        VEmulatedSession const First(Settings(6, 80, false), 101);
        VEmulatedSession const Second(Settings(6, -60, false), 202);
        TTick16 const Earliest(std::max(First.m_Layout.StartTick(), Second.m_Layout.StartTick()));
        TTick16 const Latest(std::min(First.m_Layout.EndTick(), Second.m_Layout.EndTick()));
        std::int64_t const EarliestUs = static_cast<std::int64_t>(Earliest.ToMicroseconds());
        std::vector<ROI> const Regions{{EarliestUs + 1000000, EarliestUs + 2500000, "middle"},
                                       {EarliestUs - 900000, EarliestUs - 100000, "before"},
                                       {EarliestUs - 500000, EarliestUs + 300000, "straddling"}};
        VAlignedRun run({&First, &Second}, BothOutputs(scratch.Path()), Session(Regions));
        ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));

        ASSERT_TRUE(run.m_Published.has_value());
        ASSERT_EQ(run.m_Published->m_AlignedRanges.size(), 1u);
        EXPECT_EQ(run.m_Published->m_AlignedRanges[0].m_Range.Start, EarliestUs);
        EXPECT_EQ(run.m_Published->m_AlignedRanges[0].m_Range.End, static_cast<std::int64_t>(Latest.ToMicroseconds()));

        run.m_pWriter.reset(); // the cache files go with the writer
        EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"101_aligned.csv", "202_aligned.csv", "before", "middle",
                                                               "straddling", "trial.101.imu", "trial.202.imu",
                                                               "trial.system"}));
        for (char const* pRegion : {"middle", "straddling"})
            EXPECT_EQ(scratch.Entries(pRegion), (std::vector<std::string>{"101_aligned.csv", "202_aligned.csv",
                                                                          "trial.101.imu", "trial.202.imu",
                                                                          "trial.system"}));
        EXPECT_EQ(scratch.Entries("before"), std::vector<std::string>{});
        std::size_t fullRows = 0;
        for (char const* pSerial : {"101", "202"})
        {
            std::string const Csv = std::string(pSerial) + "_aligned.csv";
            auto const Full = CsvRows(scratch.Path() / Csv);
            ASSERT_GT(Full.size(), 500u);
            EXPECT_EQ(Full[0], (std::vector<std::string>{"time_s", "ax_m/s/s", "ay_m/s/s", "az_m/s/s", "gx_deg/s",
                                                         "gy_deg/s", "gz_deg/s", "mx_microT", "my_microT", "mz_microT",
                                                         "highg_ax_m/s/s", "highg_ay_m/s/s", "highg_az_m/s/s"}));
            for (std::size_t row = 1; row < Full.size(); ++row)
            {
                char expected[32];
                std::snprintf(expected, sizeof(expected), "%.6f", static_cast<double>(row - 1) / 100.0);
                ASSERT_EQ(Full[row][0], expected) << row;
            }
            // From the common start to the common end, for both sensors.
            EXPECT_GE(static_cast<double>(Full.size() - 1), (Latest - Earliest).ToSeconds() * 100.0 - 1.0);
            EXPECT_LE(static_cast<double>(Full.size() - 1), (Latest - Earliest).ToSeconds() * 100.0 + 1.0);
            EXPECT_TRUE(fullRows == 0 || Full.size() == fullRows) << Full.size() << " rows, not " << fullRows;
            fullRows = Full.size();

            auto const Middle = CsvRows(scratch.Path() / "middle" / Csv);
            ASSERT_EQ(Middle.size(), 152u); // heading and 1.0 s .. 2.5 s inclusive
            for (std::size_t row = 1; row < Middle.size(); ++row)
            {
                char expected[32];
                std::snprintf(expected, sizeof(expected), "%.6f", static_cast<double>(row - 1) / 100.0);
                EXPECT_EQ(Middle[row][0], expected);
                EXPECT_EQ(std::vector<std::string>(Middle[row].begin() + 1, Middle[row].end()),
                          std::vector<std::string>(Full[row + 100].begin() + 1, Full[row + 100].end()))
                    << row;
            }
            auto const Straddling = CsvRows(scratch.Path() / "straddling" / Csv);
            ASSERT_EQ(Straddling.size(), 32u); // heading and 0 s .. 0.3 s inclusive
            for (std::size_t row = 1; row < Straddling.size(); ++row)
                EXPECT_EQ(Straddling[row], Full[row]) << row;

            std::string const R1K = std::string("trial.") + pSerial + ".imu";
            VReadBack const FullR1K = ReadR1K((scratch.Path() / R1K).string());
            ASSERT_EQ(FullR1K.m_Sources.size(), 1u);
            EXPECT_EQ(FullR1K.m_Sources[0].m_Name, std::string("Nexil:Kestrix:1.0.0:") + pSerial);
            EXPECT_EQ(FullR1K.m_Sources[0].m_Family, "Nexil:Kestrix:1.0.0");
            EXPECT_EQ(FullR1K.m_Sources[0].m_ChannelIDs, (std::vector<ZEL::TUInt32>{0, 1, 2, 4}));
            EXPECT_EQ(FullR1K.m_Sources[0].m_SamplePeriod.Tick(), 1350000);
            EXPECT_EQ(FullR1K.m_SampleCount, Full.size() - 1);
            ASSERT_EQ(FullR1K.m_FirstSample.size(), 12u);
            for (std::size_t axis = 0; axis < 3; ++axis)
                EXPECT_NEAR(FullR1K.m_FirstSample[axis], Cell(Full, 1, 1 + axis), 0.0005);
            EXPECT_EQ(ReadR1K((scratch.Path() / "middle" / R1K).string()).m_SampleCount, 151u);
            EXPECT_EQ(ReadR1K((scratch.Path() / "straddling" / R1K).string()).m_SampleCount, 31u);
        }
    }

    // Sensors on beacons share the beacons' time line: row 0 lies at the latest first sample, and every row holds
    // the signal at true time origin + k x 10 ms, whatever the sensors' clock errors.
    TEST(AlignedDataWriter, SensorsOnBeaconsStartTogetherOnTrueTime)
    {
        VScratchDirectory scratch;
        VEmulatedSession const First(Settings(4, 80, true), 101);
        VEmulatedSession const Second(Settings(4, -60, true), 202);
        Outputs outputs = CsvOutput(scratch.Path());
        VAlignedRun run({&First, &Second}, outputs, Session());
        ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
        double origin = 0.0;
        for (VEmulatedSession const* pSession : {&First, &Second})
        {
            double const FirstRecord = SensorSim::TrueSecondsOfTick(static_cast<double>(pSession->m_Layout.StartTick()),
                                                                    pSession->m_Layout.Settings().m_DriftPpm);
            origin = std::max(origin, FirstRecord);
        }
        for (VEmulatedSession const* pSession : {&First, &Second})
        {
            auto const Rows = CsvRows(scratch.Path() / (std::to_string(pSession->m_Layout.Serial()) + ".csv"));
            ASSERT_GT(Rows.size(), 300u);
            EXPECT_EQ(Rows[1][0], "0.000000");
            for (std::size_t row = 1; row < Rows.size() - 5; row += 7)
            {
                double const True = origin + static_cast<double>(row - 1) / 100.0;
                for (unsigned axis = 0; axis < 3; ++axis)
                {
                    double const Expected = s_AccelerometerUnit * static_cast<double>(SensorSim::RecordedValue(
                                                                      pSession->m_Layout.Serial(),
                                                                      SensorSim::ESignalOutput::EAccelerometer, axis, True));
                    ASSERT_NEAR(Cell(Rows, row, 1 + axis), Expected, 0.03) << pSession->m_Layout.Serial() << " row " << row;
                }
            }
        }
    }

    // One sensor on beacons, one on its own clock: each keeps its time base (the beacon sensor on true time from
    // its first sample, the other on its clock from the common start) and the download still succeeds.
    TEST(AlignedDataWriter, MixedTimeBasesKeepEachSensorsChoice)
    {
        VScratchDirectory scratch;
        VEmulatedSession const OnBeacons(Settings(3, 0, true), 101);
        VEmulatedSession const OwnClock(Settings(3, 80, false), 202);
        Outputs outputs = CsvOutput(scratch.Path());
        VAlignedRun run({&OnBeacons, &OwnClock}, outputs, Session());
        ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
        double const CommonStart = static_cast<double>(std::max(OnBeacons.m_Layout.StartTick(),
                                                                OwnClock.m_Layout.StartTick())) / 16e6;
        double const BeaconStart = static_cast<double>(OnBeacons.m_Layout.StartTick()) / 16e6; // ppm 0: true time
        for (VEmulatedSession const* pSession : {&OnBeacons, &OwnClock})
        {
            auto const Rows = CsvRows(scratch.Path() / (std::to_string(pSession->m_Layout.Serial()) + ".csv"));
            ASSERT_GT(Rows.size(), 200u);
            for (std::size_t row = 1; row < Rows.size() - 5; row += 11)
            {
                double const Output = static_cast<double>(row - 1) / 100.0;
                double const True = pSession == &OnBeacons ? BeaconStart + Output : (CommonStart + Output) / (1 + 80e-6);
                double const Expected = s_AccelerometerUnit * static_cast<double>(SensorSim::RecordedValue(
                                                                  pSession->m_Layout.Serial(),
                                                                  SensorSim::ESignalOutput::EAccelerometer, 0, True));
                ASSERT_NEAR(Cell(Rows, row, 1), Expected, 0.03) << pSession->m_Layout.Serial() << " row " << row;
            }
        }
    }

    // A given range (a trim, or the range of regions exported without the full trial) on beacons: the time line
    // starts at the range start taken through the beacon map of the first sensor of the download's serial list
    // that has beacons, whatever the items' order; regions go through that map less the origin. The sessions' beacons
    // count from frame 25,000 (true time 1,000 s), so an origin left at 0 misplaces every row. A sensor without
    // beacons stays on its own clock from the range start.
    TEST(AlignedDataWriter, GivenRangeOnBeaconsStartsAtTheRangeStart)
    {
        VEmulatedSession const Fast(Settings(4, 80, true), 101);
        VEmulatedSession const Slow(Settings(4, -60, true), 202);
        VEmulatedSession const OwnClock(Settings(4, 0, false), 303);
        // On the fast sensor's clock (the range is given as a sensor time): 1 s to 3 s after its first record.
        std::int64_t const FirstUs = Fast.m_Layout.StartTick() / 16;
        std::int64_t const StartUs = FirstUs + 1000000;
        std::int64_t const EndUs = FirstUs + 3000000;
        std::vector<ROI> const Regions{{StartUs, StartUs + 800000, "early"}, {FirstUs + 2200000, EndUs, "late"}};
        struct ICase
        {
            char const* m_pName;
            std::vector<VEmulatedSession const*> m_Sessions; // in item order
            std::vector<std::uint32_t> m_Serials;            // the download's list
            double m_ReferencePpm;                           // of the first listed sensor on beacons
            bool m_bRegions;                                 // the regions without the full trial, else a trim
        };
        ICase const Cases[] = {
            {"trim, fast sensor listed first", {&Fast, &Slow}, {101, 202}, 80, false},
            {"trim, slow sensor listed first", {&Fast, &Slow}, {202, 101}, -60, false},
            {"trim, first listed without beacons", {&OwnClock, &Fast, &Slow}, {303, 202, 101}, -60, false},
            {"regions, slow sensor listed first", {&Fast, &Slow}, {202, 101}, -60, true},
        };
        for (ICase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VScratchDirectory scratch;
            Outputs outputs;
            outputs[EAlignedDataOutput::AlignedCsv] =
                Config(DownloadOutputType::AlignedCsv, scratch.Path(), "{SENSOR}.csv");
            outputs[EAlignedDataOutput::AlignedCsv].m_RoiSubdirectory = "{ROI}";
            TTick16 const Earliest = TTick16::TickFromMicroseconds(static_cast<double>(StartUs));
            TTick16 const Latest = TTick16::TickFromMicroseconds(static_cast<double>(EndUs));
            VAlignedRun run(rCase.m_Sessions, outputs,
                            rCase.m_bRegions ? Session(Regions, false) : Session(), Earliest, Latest, {},
                            rCase.m_Serials);
            ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));

            // The true time of a sensor time of the fast sensor's clock, through the reference sensor's beacons.
            auto const OnBeacons = [&rCase](std::int64_t i_Us) {
                return SensorSim::TrueSecondsOfTick(static_cast<double>(i_Us) * 16.0, rCase.m_ReferencePpm);
            };
            double const Origin = OnBeacons(StartUs);
            std::vector<std::pair<std::string, std::int64_t>> files; // subdirectory, start of its rows
            if (rCase.m_bRegions)
            {
                for (ROI const& rRegion : Regions)
                    files.emplace_back(rRegion.Label, rRegion.Start);
            }
            else
            {
                files.emplace_back("", StartUs);
            }
            for (auto const& [rSubdirectory, RowsStartUs] : files)
            {
                // The first row at or after the region's start on the time line.
                double const FirstRow = std::ceil((OnBeacons(RowsStartUs) - Origin) * 100.0 - 1e-6) / 100.0;
                for (VEmulatedSession const* pSession : rCase.m_Sessions)
                {
                    std::uint32_t const Serial = pSession->m_Layout.Serial();
                    SCOPED_TRACE(rSubdirectory + "/" + std::to_string(Serial));
                    bool const bBeacons = pSession->m_Layout.Settings().m_HardSync;
                    auto const Rows = CsvRows(scratch.Path() / rSubdirectory / (std::to_string(Serial) + ".csv"));
                    ASSERT_GT(Rows.size(), 70u);
                    EXPECT_EQ(Rows[1][0], "0.000000");
                    for (std::size_t row = 1; row < 70; row += 3)
                    {
                        double const Output = FirstRow + static_cast<double>(row - 1) / 100.0;
                        double const True = bBeacons ? Origin + Output
                                                     : (static_cast<double>(StartUs) / 1e6 + Output) /
                                                           (1 + pSession->m_Layout.Settings().m_DriftPpm * 1e-6);
                        for (unsigned axis = 0; axis < 3; ++axis)
                        {
                            double const Expected =
                                s_AccelerometerUnit * static_cast<double>(SensorSim::RecordedValue(
                                                          Serial, SensorSim::ESignalOutput::EAccelerometer, axis, True));
                            ASSERT_NEAR(Cell(Rows, row, 1 + axis), Expected, 0.03) << "row " << row << " axis " << axis;
                        }
                    }
                }
            }
        }
    }

    // A range given from before the recordings (here from 3 s before the first sensor's data, the second starting
    // a second later): the rows start where every sensor has samples, at the later sensor's first sample, never
    // before its data, on beacons and on the sensors' own clocks alike; each row holds the signal at its instant.
    TEST(AlignedDataWriter, RowsStartWhereEverySensorHasSamples)
    {
        for (bool const bBeacons : {true, false})
        {
            SCOPED_TRACE(bBeacons ? "on beacons" : "on the sensor clocks");
            SensorSim::ISessionSettings late = Settings(4, 0, bBeacons);
            late.m_StartDelaySeconds = 1;
            VEmulatedSession const Early(Settings(4, 0, bBeacons), 101);
            VEmulatedSession const Late(late, 202);
            VScratchDirectory scratch;
            // Without drift a sensor's clock is the true time line: the later first sample is row 0.
            double const FirstRow = static_cast<double>(Late.m_Layout.StartTick()) / 16e6;
            TTick16 const Earliest(Early.m_Layout.StartTick() - 3 * 16000000);
            TTick16 const Latest(Late.m_Layout.StartTick() + 2 * 16000000);
            VAlignedRun run({&Early, &Late}, CsvOutput(scratch.Path()), Session(), Earliest, Latest);
            ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            for (VEmulatedSession const* pSession : {&Early, &Late})
            {
                std::uint32_t const Serial = pSession->m_Layout.Serial();
                auto const Rows = CsvRows(scratch.Path() / (std::to_string(Serial) + ".csv"));
                EXPECT_NEAR(static_cast<double>(Rows.size() - 2), 200.0, 1.0) << Serial;
                ASSERT_GT(Rows.size(), 150u) << Serial;
                for (std::size_t row = 1; row < 150; row += 7)
                {
                    double const True = FirstRow + static_cast<double>(row - 1) / 100.0;
                    for (unsigned axis = 0; axis < 3; ++axis)
                    {
                        double const Expected = s_AccelerometerUnit * static_cast<double>(SensorSim::RecordedValue(
                                                                          Serial, SensorSim::ESignalOutput::EAccelerometer,
                                                                          axis, True));
                        ASSERT_NEAR(Cell(Rows, row, 1 + axis), Expected, 0.03) << Serial << " row " << row;
                    }
                }
            }
        }
    }

    // A chunk that adds no sample to an output that had some still lets the item succeed: a last chunk holding only
    // the closing sample-less record, or a region-filtered chunk of high-g records only (no low-g sample). The cache
    // files close once the item's chunks are cached, are named from the session and item in a temporary directory
    // of their own, and go with the writer, their directory too.
    TEST(AlignedDataWriter, CacheFilesOfAnItem)
    {
        VEmulatedSession const Emulated(Settings(2, 0, false), 7);
        std::size_t const Count = Emulated.m_Packets.size();
        auto closingAlone = Emulated.Chunks(0, Count - 1);
        auto const Last = Emulated.Chunks(Count - 1, Count);
        closingAlone.insert(closingAlone.end(), Last.begin(), Last.end());

        // Every record up to the last low-g one, then the high-g records after it in one chunk.
        auto const& rRecords = Emulated.m_Layout.Records();
        std::size_t lastLowG = 0;
        for (std::size_t i = 0; i < Count; ++i)
        {
            if (rRecords[i].m_Kind == SensorSim::ERecordKind::ELowG)
                lastLowG = i;
        }
        auto highGOnly = Emulated.Chunks(0, lastLowG);
        auto const pHighG = std::make_shared<ImuSessionData>();
        for (std::size_t i = lastLowG; i < Count; ++i)
        {
            if (rRecords[i].m_Kind == SensorSim::ERecordKind::EHighG)
                pHighG->m_Records.push_back(Emulated.m_Packets[i]);
        }
        ASSERT_FALSE(pHighG->m_Records.empty());
        highGOnly.push_back(pHighG);

        struct ICase
        {
            char const* m_pName;
            std::vector<std::shared_ptr<ImuSessionData>> m_Chunks;
        };
        ICase const Cases[] = {{"closing sample-less record alone", closingAlone},
                               {"high-g records only", highGOnly}};
        for (ICase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VScratchDirectory scratch;
            Outputs outputs;
            outputs[EAlignedDataOutput::AlignedCsv] =
                Config(DownloadOutputType::AlignedCsv, scratch.Path(), "{SENSOR}.csv");
            VAlignedRun run({&Emulated}, outputs, Session());
            PlayItem(*run.m_Items[0], rCase.m_Chunks);
            ASSERT_EQ(run.m_Harness.WaitForEnd().back(), (IStatus{ImuStatus::Processing, ZEL::Result::Ok}));

            // One temporary directory in the configuration's directory (beside the lock file of the writing
            // process) holds the item's caches, each named for it.
            std::vector<std::string> Directories = scratch.Entries();
            Directories.erase(std::remove_if(Directories.begin(), Directories.end(),
                                             [](std::string const& i_rName) {
                                                 return !UtilsFileSystem::IsTemporaryName(i_rName);
                                             }),
                              Directories.end());
            ASSERT_EQ(Directories.size(), 1u);
            ASSERT_EQ(scratch.Entries().size(), 2u);
            EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / Directories[0]));
            std::string const Stem = UtilsFileSystem::TemporaryContentName(
                Directories[0],
                "00000000-0000-0000-0000-0000000000a1." + std::to_string(run.m_Items[0]->ID()) + ".cache");
            std::vector<std::string> const Entries = scratch.Entries(Directories[0]);
            ASSERT_FALSE(Entries.empty());
            for (std::string const& rName : Entries)
                EXPECT_EQ(rName.rfind(Stem + ".", 0), 0u) << rName;
            std::error_code error;
            for (auto const& rEntry : std::filesystem::directory_iterator("/proc/self/fd", error))
            {
                std::filesystem::path const Target = std::filesystem::read_symlink(rEntry.path(), error);
                EXPECT_EQ(Target.string().find(Stem), std::string::npos) << "still open: " << Target;
            }
            EXPECT_EQ(run.PostProcess(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            run.m_pWriter.reset();
            EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"7.csv"}));
        }
    }

    // The files' plan: names that cannot be formed and two outputs on one path are refused before anything is
    // written, as is a rate whose period is below one tick; serial texts follow the token-value rules.
    TEST(AlignedDataWriter, OutputPlan)
    {
        std::filesystem::path const Directory = "/out";
        struct ICase
        {
            char const* m_pName;
            std::string m_CsvPattern;
            std::string m_R1KPattern;
            std::string m_RegionSubdirectory;
            std::vector<std::string> m_Serials;
            std::int32_t m_Rate;
            ZEL::IResult m_Expected;
        };
        ICase const Cases[] = {
            {"distinct", "{SENSOR}.csv", "trial", "{ROI}", {"A", "B"}, 100, ZEL::Result::Ok},
            {"csv without sensor", "trial.csv", "trial", "{ROI}", {"A", "B"}, 100, ZEL::Result::InvalidSettings},
            {"one sensor without sensor", "trial.csv", "trial", "{ROI}", {"A"}, 100, ZEL::Result::Ok},
            {"regions on one path", "{SENSOR}.csv", "trial", "", {"A"}, 100, ZEL::Result::InvalidSettings},
            {"r1k pattern with tokens", "{SENSOR}.csv", "{SENSOR}", "{ROI}", {"A"}, 100, ZEL::Result::InvalidSettings},
            {"csv and r1k on one path", "trial.A.imu", "trial", "{ROI}", {"A"}, 100, ZEL::Result::InvalidSettings},
            {"270 MHz", "{SENSOR}.csv", "trial", "{ROI}", {"A"}, 270000000, ZEL::Result::Ok},
            {"period below a tick", "{SENSOR}.csv", "trial", "{ROI}", {"A"}, 999999999, ZEL::Result::InvalidSettings},
            {"serial leaving the directory", "{SENSOR}", "trial", "{ROI}", {".."}, 100,
             ZEL::Result::InvalidSettings},
        };
        for (ICase const& rCase : Cases)
        {
            Outputs outputs;
            outputs[EAlignedDataOutput::AlignedCsv] =
                Config(DownloadOutputType::AlignedCsv, Directory, rCase.m_CsvPattern, rCase.m_Rate);
            outputs[EAlignedDataOutput::R1K] = Config(DownloadOutputType::R1k, Directory, rCase.m_R1KPattern, rCase.m_Rate);
            for (auto& rEntry : outputs)
                rEntry.second.m_RoiSubdirectory = rCase.m_RegionSubdirectory;
            AlignedDataWriter::OutputPlan plan;
            EXPECT_EQ(AlignedDataWriter::PlanOutputs(outputs, Session({{1, 2, "one"}, {3, 4, "two"}}), {{1, 2, "one"}, {3, 4, "two"}},
                                                     rCase.m_Serials, plan),
                      rCase.m_Expected)
                << rCase.m_pName;
        }

        Outputs outputs;
        outputs[EAlignedDataOutput::R1K] = Config(DownloadOutputType::R1k, Directory, "trial");
        AlignedDataWriter::OutputPlan plan;
        ASSERT_EQ(AlignedDataWriter::PlanOutputs(outputs, Session(), {}, {std::string("SN/1") + '\0' + "\x01..x"}, plan),
                  ZEL::Result::Ok);
        EXPECT_EQ(plan.m_R1KPaths, (std::vector<std::vector<std::string>>{{"/out/trial.SN_1__..x.imu"}}));
        EXPECT_EQ(plan.m_SystemPaths, (std::vector<std::string>{"/out/trial.system"}));
    }

    // The description: the format byte for byte, escaped serial texts, one text per sensor's own period and mode.
    TEST(AlignedDataWriter, DeviceDescription)
    {
        ZEL::IKestrixAcquisitionMode noQuaternions;
        noQuaternions.m_EnabledOutputs = ZEL::IBitFlags<ZEL::IKestrixAcquisitionMode::EEnableBit>(std::uint8_t(1 | 2 | 4 | 16));
        EXPECT_EQ(DeviceDescriptionText({{"SN000042", ZEL::ITick<135000000>::TickFromHz(100), noQuaternions}}),
                  DownloadTest::s_OneSensorSystemFile);

        EXPECT_EQ(DefaultSerialText(42), "TS-00042");
        EXPECT_EQ(DefaultSerialText(1234567), "TS-1234567");

        ZEL::IKestrixAcquisitionMode quaternionsOnly;
        quaternionsOnly.m_EnabledOutputs = ZEL::IBitFlags<ZEL::IKestrixAcquisitionMode::EEnableBit>(std::uint8_t(8));
        std::string const Text = DeviceDescriptionText({{"SN000042", ZEL::ITick<135000000>::TickFromHz(100), noQuaternions},
                                                        {"a<&\">b", ZEL::ITick<135000000>(120000), quaternionsOnly}});
        EXPECT_NE(Text.find("<Param name=\"DeviceName\" value=\"a&lt;&amp;&quot;&gt;b\"/>"), std::string::npos);
        EXPECT_NE(Text.find("<ParamList name=\"Device::Nexil:Kestrix:1.0.0:a&lt;&amp;&quot;&gt;b\">"), std::string::npos);
        EXPECT_EQ(Text.find("a<"), std::string::npos);
        // FramePeriod and SamplePeriod: 1350000 for the first, 120000 for the second.
        std::size_t const SecondDevice = Text.find("Device::Nexil:Kestrix:1.0.0:a&lt;");
        EXPECT_LT(Text.find("value=\"1350000\""), SecondDevice);
        EXPECT_GT(Text.find("<Param name=\"FramePeriod\" value=\"120000\"/>"), SecondDevice);
        // Visible by each sensor's own mode: the second shows only its orientation.
        std::string const SecondGyro = "DeviceOutput::Nexil:Kestrix:1.0.0:a&lt;&amp;&quot;&gt;b,2\">\n"
                                       "       <Param name=\"DeviceOutputName\" value=\"gyro\"/>\n"
                                       "       <Param name=\"DeviceOutputReady\" value=\"true\"/>\n"
                                       "       <Param name=\"Connected\" value=\"true\"/>\n"
                                       "       <Param name=\"Visible\" value=\"false\"/>";
        EXPECT_NE(Text.find(SecondGyro), std::string::npos);
        std::string const SecondAngle = "DeviceOutput::Nexil:Kestrix:1.0.0:a&lt;&amp;&quot;&gt;b,4\">\n"
                                        "       <Param name=\"DeviceOutputName\" value=\"Global Angle\"/>\n"
                                        "       <Param name=\"DeviceOutputReady\" value=\"true\"/>\n"
                                        "       <Param name=\"Connected\" value=\"true\"/>\n"
                                        "       <Param name=\"Visible\" value=\"true\"/>";
        EXPECT_NE(Text.find(SecondAngle), std::string::npos);
    }

    // Sensors at their own rates (output rate 0) and without some outputs: each one's description lists take its
    // own period and visibility.
    TEST(AlignedDataWriter, EachSensorDescribedByItsOwnRateAndMode)
    {
        VScratchDirectory scratch;
        SensorSim::ISessionSettings fast = Settings(2, 0, false);
        fast.m_HighG = false;
        fast.m_OutputRate = 1; // 562.5 Hz
        SensorSim::ISessionSettings slow = Settings(2, 0, false);
        slow.m_HighG = false;
        slow.m_Magnetometer = false; // 225 Hz
        VEmulatedSession const First(fast, 101);
        VEmulatedSession const Second(slow, 202);
        Outputs outputs;
        outputs[EAlignedDataOutput::R1K] = Config(DownloadOutputType::R1k, scratch.Path(), "trial", 0);
        VAlignedRun run({&First, &Second}, outputs, Session());
        ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
        std::string const Text = ReadFile(scratch.Path() / "trial.system");
        std::size_t const SecondDevice = Text.find("<ParamList name=\"Device::Nexil:Kestrix:1.0.0:202\">");
        ASSERT_NE(SecondDevice, std::string::npos);
        EXPECT_LT(Text.find("<Param name=\"FramePeriod\" value=\"240000\"/>"), SecondDevice);
        EXPECT_GT(Text.find("<Param name=\"FramePeriod\" value=\"600000\"/>"), SecondDevice);
        EXPECT_NE(Text.find("DeviceOutput::Nexil:Kestrix:1.0.0:101,3\">\n"
                            "       <Param name=\"DeviceOutputName\" value=\"mag\"/>\n"
                            "       <Param name=\"DeviceOutputReady\" value=\"true\"/>\n"
                            "       <Param name=\"Connected\" value=\"true\"/>\n"
                            "       <Param name=\"Visible\" value=\"true\"/>"),
                  std::string::npos);
        EXPECT_NE(Text.find("DeviceOutput::Nexil:Kestrix:1.0.0:202,3\">\n"
                            "       <Param name=\"DeviceOutputName\" value=\"mag\"/>\n"
                            "       <Param name=\"DeviceOutputReady\" value=\"true\"/>\n"
                            "       <Param name=\"Connected\" value=\"true\"/>\n"
                            "       <Param name=\"Visible\" value=\"false\"/>"),
                  std::string::npos);
        EXPECT_EQ(ReadR1K((scratch.Path() / "trial.101.imu").string()).m_Sources.at(0).m_SamplePeriod.Tick(), 240000);
    }

    // Downloads that would write nothing fail instead of succeeding empty; a range open at its end does not.
    TEST(AlignedDataWriter, EmptyResultsFail)
    {
        VEmulatedSession const Emulated(Settings(2, 0, false), 7);
        {
            VScratchDirectory scratch;
            TTick16 const Start(Emulated.m_Layout.StartTick());
            VAlignedRun run({&Emulated}, BothOutputs(scratch.Path()), Session(), Start, Start);
            EXPECT_EQ(run.Run(), (IStatus{ImuStatus::Failure, ZEL::Result::InvalidValue}));
            run.m_pWriter.reset();
            EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
        }
        {
            VScratchDirectory scratch;
            VAlignedRun run({&Emulated}, BothOutputs(scratch.Path()), Session());
            PlayItem(*run.m_Items[0], {});
            ASSERT_EQ(run.m_Harness.WaitForEnd().back().m_Status, ImuStatus::Processing);
            EXPECT_EQ(run.PostProcess(), (IStatus{ImuStatus::Failure, ZEL::Result::NotFound}));
            EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
        }
        {
            // Only sample-less records and the hard-sync records: no sample cache at all.
            VScratchDirectory scratch;
            VEmulatedSession const BeaconsOnly(Settings(2, 0, true), 8);
            auto pChunk = std::make_shared<ImuSessionData>();
            for (std::size_t i = 0; i < BeaconsOnly.m_Packets.size(); ++i)
            {
                if (BeaconsOnly.m_Layout.Records()[i].m_Kind == SensorSim::ERecordKind::EHardSync ||
                    BeaconsOnly.m_Layout.Records()[i].m_Kind == SensorSim::ERecordKind::EMarker)
                    pChunk->m_Records.push_back(BeaconsOnly.m_Packets[i]);
            }
            // The sensor's serial text reaches the log escaped.
            std::shared_ptr<KestrixUsbTest::VLogCapture> const pLog =
                KestrixUsbTest::VLogCapture::Install("AlignedDataWriter");
            std::string const SerialText = "S\n8\t";
            VAlignedRun run({&BeaconsOnly}, BothOutputs(scratch.Path()), Session(), TTick16::Max(), TTick16::Min(),
                            {SerialText});
            PlayItem(*run.m_Items[0], {pChunk});
            ASSERT_EQ(run.m_Harness.WaitForEnd().back().m_Status, ImuStatus::Processing);
            EXPECT_EQ(run.PostProcess(), (IStatus{ImuStatus::Failure, ZEL::Result::FileNotFound}));
            std::string const Logged = DebugServices::TextForLog(SerialText) + ": no sample cache";
            std::vector<KestrixUsbTest::VLogCapture::ILine> const Lines = pLog->Lines();
            EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&Logged](auto const& i_rLine) {
                return i_rLine.m_Level == ZEL::ILogCategorised::Error && i_rLine.m_Text.size() >= Logged.size() &&
                       i_rLine.m_Text.compare(i_rLine.m_Text.size() - Logged.size(), Logged.size(), Logged) == 0;
            }));
        }
        {
            // A trim to the recording's end: rows from the trim's start to the end of the sensor's data.
            VScratchDirectory scratch;
            Outputs outputs = CsvOutput(scratch.Path());
            TTick16 const Start(Emulated.m_Layout.StartTick() + 16000000);
            VAlignedRun run({&Emulated}, outputs, Session(), Start, TTick16::Max());
            ASSERT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            EXPECT_NEAR(static_cast<double>(CsvRows(scratch.Path() / "7.csv").size() - 1),
                        (TTick16(Emulated.m_Layout.EndTick()) - Start).ToSeconds() * 100.0, 2.0);
        }
        {
            // A given range after the sensor's data: the resampling writes no sample.
            VScratchDirectory scratch;
            Outputs outputs = CsvOutput(scratch.Path());
            TTick16 const End(Emulated.m_Layout.EndTick());
            VAlignedRun run({&Emulated}, outputs, Session(), End + TTick16(16000000), End + TTick16(32000000));
            EXPECT_EQ(run.Run(), (IStatus{ImuStatus::Failure, ZEL::Result::NotFound}));
        }
    }

    // A writer given up between its caching and its post-processing (the cancel came first) writes nothing: the
    // older file at the final path stays as it was, no temporary is left, and the writer stays Cancelled.
    TEST(AlignedDataWriter, AWriterCancelledBeforeItsPostProcessingWritesNothing)
    {
        SensorSim::ISessionSettings settings = Settings(3, 0, true);
        settings.m_Magnetometer = settings.m_HighG = false;
        VEmulatedSession const Emulated(settings, 7);
        VScratchDirectory scratch;
        std::ofstream(scratch.Path() / "7.csv") << "older\n";
        VAlignedRun run({&Emulated}, CsvOutput(scratch.Path()), Session());
        ASSERT_EQ(run.Cache().m_Status, ImuStatus::Processing);
        run.m_pWriter->Cancel();
        EXPECT_EQ(run.PostProcess().m_Status, ImuStatus::Cancelled);
        std::ifstream file(scratch.Path() / "7.csv");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "older\n");
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"7.csv"});
    }

    // A cancel that comes while the post-processing runs (here just before it, on its service) stops it while it
    // surveys the sensors' caches, before the export makes any file; the writer then ends Cancelled and its caches
    // go. (Each pass over a cache stops within a poll's interval of a cancel: SessionCacheDataReader's tests.)
    TEST(AlignedDataWriter, ACancelStopsThePostProcessingBeforeItMakesAFile)
    {
        VEmulatedSession const First(Settings(3, 40, true), 7);
        VEmulatedSession const Second(Settings(3, -40, true), 8);
        VScratchDirectory scratch;
        VAlignedRun run({&First, &Second}, CsvOutput(scratch.Path()), Session());
        ASSERT_EQ(run.Cache().m_Status, ImuStatus::Processing);
        ZEL::IResult result = ZEL::Result::Ok;
        std::vector<std::string> entries;
        run.m_Harness.m_pProcessing->Post(
            [&] {
                run.m_pWriter->Cancel();
                result = run.m_pWriter->PostProcess();
                entries = scratch.Entries();
            },
            nullptr);
        run.m_Harness.Drain();
        EXPECT_EQ(result, ZEL::Result::Canceled);
        ASSERT_EQ(entries.size(), 2u) << "the cache directory and its lock file alone";
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), UtilsFileSystem::IsTemporaryName), 1);
        EXPECT_EQ(run.m_Harness.Statuses().back().m_Status, ImuStatus::Cancelled);
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
    }

    // Beacons whose smoothed delivery times do not increase at first (bursts of entries a tick or two apart, the
    // last ones back on the line of frames at 25 Hz): the writer places the time line through the map as the
    // resampler reads it, so row 0 is the sensor's first sample and the download succeeds.
    TEST(AlignedDataWriter, TheTimeLineReadsTheMapAsTheResamplerDoes)
    {
        SensorSim::ISessionSettings settings = Settings(3, 0, true);
        settings.m_Magnetometer = settings.m_HighG = false;
        VEmulatedSession const Emulated(settings, 7);
        VScratchDirectory scratch;
        Outputs outputs = CsvOutput(scratch.Path());
        VAlignedRun run({&Emulated}, outputs, Session());
        ASSERT_EQ(run.Cache().m_Status, ImuStatus::Processing);
        std::vector<VBeacon> beacons;
        std::int64_t const First = Emulated.m_Layout.StartTick() + 16000000;
        std::int64_t tick = First;
        std::int32_t frame = 25000;
        for (std::int64_t const Step :
             {2, 1024, 1024, 1024, 1280000, 640000, 640000, 1280000, 2, 640000, 1, 16, 1, 1280000, 1024, 1})
        {
            beacons.push_back({frame++, tick});
            tick += Step;
        }
        for (int i = 0; i < 3; ++i, ++frame)
            beacons.push_back({frame, First + (frame - 25000) * 640000});
        ASSERT_NO_FATAL_FAILURE(ReplaceBeacons(scratch, beacons));
        ASSERT_EQ(run.PostProcess(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
        auto const Rows = CsvRows(scratch.Path() / "7.csv");
        ASSERT_GT(Rows.size(), 2u);
        for (unsigned axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(Cell(Rows, 1, 1 + axis),
                        s_AccelerometerUnit * static_cast<double>(Emulated.Recorded(SensorSim::ESignalOutput::EAccelerometer,
                                                                                    axis, SensorSim::ERecordKind::ELowG, 0)),
                        0.03)
                << axis;
    }

    // Beacons at a rate other than 25 Hz are refused, nothing written. Beacons that pass both the screening and that
    // rate (a frame 25 frames ahead of its delivery time among a few) can still stretch the sensor's map: its rows
    // still last no longer than its records on its clock (within 1000 ppm and a second), and the resampling ends
    // there instead of running on through the stretched data.
    TEST(AlignedDataWriter, HostileBeaconsCannotStretchTheRows)
    {
        struct ICase
        {
            char const* m_pName;
            std::vector<VBeacon> m_Beacons; // frames after 25000, ticks after the first beacon's
            IStatus m_Status;
        };
        std::vector<VBeacon> aTickApart;
        std::vector<VBeacon> aBeaconPeriodApart;
        for (int i = 0; i < 20000; ++i)
            aTickApart.push_back({25 * i, i});
        for (int i = 0; i < 75; ++i)
            aBeaconPeriodApart.push_back({25 * i, 640000 * i});
        IStatus const Refused{ImuStatus::Failure, ZEL::Result::InvalidFormat};
        IStatus const Written{ImuStatus::Success, ZEL::Result::Ok};
        ICase const Cases[] = {
            {"each a second of frames on, a tick apart", aTickApart, Refused},
            {"each a second of frames on, a beacon period apart", aBeaconPeriodApart, Refused},
            {"one frame a second ahead",
             {{0, 0}, {1, 640000}, {26, 640001}, {27, 1280001}, {28, 1920001}, {29, 2560001}, {30, 2560002}},
             Written},
        };
        SensorSim::ISessionSettings settings = Settings(3, 0, true);
        settings.m_Magnetometer = settings.m_HighG = false;
        VEmulatedSession const Emulated(settings, 7);
        for (ICase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VScratchDirectory scratch;
            Outputs outputs = CsvOutput(scratch.Path());
            VAlignedRun run({&Emulated}, outputs, Session());
            ASSERT_EQ(run.Cache().m_Status, ImuStatus::Processing);
            std::vector<VBeacon> beacons;
            for (VBeacon const& rBeacon : rCase.m_Beacons)
                beacons.push_back({25000 + rBeacon.m_Frame, Emulated.m_Layout.StartTick() + 16000000 + rBeacon.m_Tick});
            ASSERT_NO_FATAL_FAILURE(ReplaceBeacons(scratch, beacons));
            {
                // Rows over the stretched line would fill the disk: a file past 1 MB fails instead.
                FileIOTest::VFileSizeLimit const Limit(1000000);
                ASSERT_TRUE(Limit.IsSet());
                ASSERT_EQ(run.PostProcess(), rCase.m_Status);
            }
            if (rCase.m_Status != Written)
            {
                EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
                continue;
            }
            double const Seconds =
                static_cast<double>(Emulated.m_Layout.EndTick() - Emulated.m_Layout.StartTick()) / 16e6;
            EXPECT_LE(static_cast<double>(CsvRows(scratch.Path() / "7.csv").size() - 1),
                      (Seconds * 1.001 + 1.0) * 100.0 + 1.0);
        }
    }

    // A record whose times lie far outside the recording's span as the session list gives it (anywhere in the 64-bit
    // tick range) is dropped: the time line stays within the recording, the download succeeds, and the rows before
    // and after the dropped record hold the signal. (Its samples are missing; the next record, whose first timing
    // entry repeats the index of the entry before the gap, is spread over the gap as well.)
    TEST(AlignedDataWriter, RecordsOutsideTheRecordingAreDropped)
    {
        struct ICase
        {
            char const* m_pName;
            bool m_bLast;          // the last low-g record, else one in the middle
            std::int64_t m_Start;  // its start and end ticks
            std::int64_t m_End;
        };
        constexpr std::int64_t s_Max = std::numeric_limits<std::int64_t>::max();
        ICase const Cases[] = {
            {"middle, far ahead", false, s_Max / 2, s_Max / 2 + 16000},
            {"middle, far behind", false, -s_Max, -s_Max + 16000},
            {"last, ending at the largest tick", true, 0, s_Max},
        };
        SensorSim::ISessionSettings settings = Settings(3, 0, false);
        settings.m_Magnetometer = settings.m_HighG = false;
        for (ICase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VEmulatedSession emulated(settings, 7);
            auto const& rRecords = emulated.m_Layout.Records();
            std::vector<std::size_t> lowG;
            for (std::size_t i = 0; i < rRecords.size(); ++i)
            {
                if (rRecords[i].m_Kind == SensorSim::ERecordKind::ELowG)
                    lowG.push_back(i);
            }
            std::size_t const Hostile = rCase.m_bLast ? lowG.back() : lowG[lowG.size() / 2];
            // The header's start and end ticks, found by their values in the packet.
            auto const Patch = [&emulated, Hostile](std::int64_t i_Old, std::int64_t i_New) {
                std::vector<std::byte>& rPacket = emulated.m_Packets[Hostile];
                auto const Found = std::search(rPacket.begin(), rPacket.end(), reinterpret_cast<std::byte const*>(&i_Old),
                                               reinterpret_cast<std::byte const*>(&i_Old) + 8);
                ASSERT_NE(Found, rPacket.end());
                std::memcpy(&*Found, &i_New, 8);
            };
            Patch(rRecords[Hostile].m_StartTick, rCase.m_bLast ? rRecords[Hostile].m_StartTick : rCase.m_Start);
            Patch(rRecords[Hostile].m_EndTick, rCase.m_End);

            VScratchDirectory scratch;
            Outputs outputs = CsvOutput(scratch.Path());
            VAlignedRun run({&emulated}, outputs, Session());
            ASSERT_EQ(run.Cache().m_Status, ImuStatus::Processing);
            {
                // Rows over the hostile span would fill the disk: a file past 1 MB fails instead.
                FileIOTest::VFileSizeLimit const Limit(1000000);
                ASSERT_TRUE(Limit.IsSet());
                ASSERT_EQ(run.PostProcess(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
            }
            auto const Rows = CsvRows(scratch.Path() / "7.csv");
            // The recording's 3 s (less the last record's when that was dropped), not the hostile span.
            double const Seconds = static_cast<double>(rCase.m_bLast ? rRecords[Hostile].m_StartTick : emulated.m_Layout.EndTick()) / 16e6 -
                                   static_cast<double>(emulated.m_Layout.StartTick()) / 16e6;
            EXPECT_NEAR(static_cast<double>(Rows.size() - 1), Seconds * 100.0, 2.0);
            double const Start = static_cast<double>(emulated.m_Layout.StartTick()) / 16e6;
            double const GapStart = static_cast<double>(rRecords[Hostile].m_StartTick) / 16e6 - Start;
            std::size_t const After = rCase.m_bLast ? Hostile : *std::upper_bound(lowG.begin(), lowG.end(), Hostile);
            double const GapEnd = static_cast<double>(rRecords[After].m_EndTick) / 16e6 - Start;
            for (std::size_t row = 1; row < Rows.size(); ++row)
            {
                double const Output = static_cast<double>(row - 1) / 100.0;
                if (Output > GapStart - 0.01 && Output < GapEnd + 0.01)
                    continue;
                double const Expected = s_AccelerometerUnit * static_cast<double>(SensorSim::RecordedValue(
                                                                  7, SensorSim::ESignalOutput::EAccelerometer, 0,
                                                                  Start + Output));
                ASSERT_NEAR(Cell(Rows, row, 1), Expected, 0.03) << "row " << row;
            }
        }
    }

    // A full disk (a file past its size limit) while the files are written fails the download with DiskFull and
    // leaves the older files at the final paths whole, with nothing of the run beside them; a link at a
    // description's path is replaced, never written through; a directory there refuses the output.
    TEST(AlignedDataWriter, AFullDiskLeavesTheOlderFilesAndALinkIsReplaced)
    {
        VEmulatedSession const Emulated(Settings(20, 0, false), 7);
        for (EAlignedDataOutput const Output : {EAlignedDataOutput::AlignedCsv, EAlignedDataOutput::R1K})
        {
            SCOPED_TRACE(static_cast<int>(Output));
            VScratchDirectory scratch;
            Outputs outputs;
            bool const bR1K = Output == EAlignedDataOutput::R1K;
            outputs[Output] = bR1K ? Config(DownloadOutputType::R1k, scratch.Path(), "trial", 1000)
                                   : Config(DownloadOutputType::AlignedCsv, scratch.Path(), "{SENSOR}.csv", 1000);
            std::vector<std::string> const Older =
                bR1K ? std::vector<std::string>{"trial.7.imu", "trial.system"} : std::vector<std::string>{"7.csv"};
            for (std::string const& rName : Older)
                std::ofstream(scratch.Path() / rName) << "older " << rName;
            VAlignedRun run({&Emulated}, outputs, Session());
            ASSERT_EQ(run.Cache().m_Status, ImuStatus::Processing);
            std::optional<DownloadTest::VFileSizeLimit> limit(std::in_place, 100000);
            ASSERT_TRUE(limit->IsSet());
            IStatus const Status = run.PostProcess();
            limit.reset();
            EXPECT_EQ(Status, (IStatus{ImuStatus::Failure, ZEL::Result::DiskFull}));
            EXPECT_EQ(scratch.Entries(), Older) << "no partial file, no temporary, no cache";
            for (std::string const& rName : Older)
                EXPECT_EQ(ReadFile(scratch.Path() / rName), "older " + rName);
        }

        VScratchDirectory scratch;
        Outputs outputs;
        outputs[EAlignedDataOutput::R1K] = Config(DownloadOutputType::R1k, scratch.Path(), "trial");
        std::ofstream(scratch.Path() / "outside") << "not an output";
        std::filesystem::create_symlink(scratch.Path() / "outside", scratch.Path() / "trial.system");
        VAlignedRun run({&Emulated}, outputs, Session());
        EXPECT_EQ(run.Run(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(scratch.Path() / "trial.system")));
        EXPECT_NE(ReadFile(scratch.Path() / "trial.system").find("<ParamStore>"), std::string::npos);
        EXPECT_EQ(ReadFile(scratch.Path() / "outside"), "not an output");

        // The description comes last: the R1K file, written whole before it fails, never takes its name either.
        std::filesystem::remove(scratch.Path() / "trial.system");
        std::filesystem::remove(scratch.Path() / "trial.7.imu");
        std::filesystem::create_directory(scratch.Path() / "trial.system");
        VAlignedRun blocked({&Emulated}, outputs, Session());
        EXPECT_EQ(blocked.Run(), (IStatus{ImuStatus::Failure, ZEL::Result::InvalidSettings}));
        EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"outside", "trial.system"}));
    }

    // Row times follow the rounding rule to 6 decimals exactly, at periods that are not whole microseconds.
    TEST(AlignedDataWriter, RowTimes)
    {
        ZEL::ITick<135000000> const Period1125(120000); // 888.888... us
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(0, Period1125), 0);
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(1, Period1125), 889);
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(9, Period1125), 8000);
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(4050000, Period1125), 3600000000);
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(3, ZEL::ITick<135000000>(135)), 3);
        // 0.45 us: the seventh decimal 4 is cut off before rounding; 0.5 us rounds away from zero.
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(1, ZEL::ITick<135000000>(61)), 0);
        EXPECT_EQ(ImuCSVDataWriter::RowMicroseconds(1, ZEL::ITick<135000000>(68)), 1);
    }
}

#include "src/ImuUsbDownloader/AlignedSessionDownloaders.h"

namespace IMU
{
    // The aligned writers of a download: one over the (trimmed) trial, or one per consolidated range of regions.
    TEST(AlignedSessionDownloaders, OneWriterPerTrialOrRange)
    {
        using TTick16 = ZEL::ITick<16000000>;
        DownloadTest::VScratchDirectory scratch;
        AlignedDataWriter::OutputConfigs outputs;
        outputs[EAlignedDataOutput::AlignedCsv].m_Directory = scratch.Path().string();
        outputs[EAlignedDataOutput::AlignedCsv].m_FilenamePattern = "{SENSOR}.csv";
        ImuSession session;
        session.m_ROIs = {{1000000, 2000000, "a"}, {5000000, 6000000, "b"}};
        session.m_Recordings.resize(2);
        session.m_AlignedRanges.resize(3);

        auto writers = CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {});
        ASSERT_EQ(writers.size(), 1u);
        EXPECT_EQ(writers[0]->EarliestTick(), TTick16::Max());
        EXPECT_EQ(writers[0]->LatestTick(), TTick16::Min());

        session.m_Recordings[1].m_TrimStart = 500000;
        session.m_Recordings[1].m_TrimEnd = 7000000;
        writers = CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {});
        ASSERT_EQ(writers.size(), 1u);
        EXPECT_EQ(writers[0]->EarliestTick(), TTick16(8000000));
        EXPECT_EQ(writers[0]->LatestTick(), TTick16(112000000));

        // A trim to the recording's end (an end of 0) leaves the range open there.
        session.m_Recordings[1].m_TrimEnd = 0;
        session.m_Recordings[0] = session.m_Recordings[1];
        writers = CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {});
        ASSERT_EQ(writers.size(), 1u);
        EXPECT_EQ(writers[0]->EarliestTick(), TTick16(8000000));
        EXPECT_EQ(writers[0]->LatestTick(), TTick16::Max());

        // Times past the tick range (microseconds up to 2^63) hold at its ends instead of falling to its far side:
        // the writer then clips the range to the recordings.
        constexpr std::int64_t s_Largest = std::numeric_limits<std::int64_t>::max();
        session.m_Recordings[0].m_TrimEnd = session.m_Recordings[1].m_TrimEnd = s_Largest;
        writers = CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {});
        ASSERT_EQ(writers.size(), 1u);
        EXPECT_EQ(writers[0]->EarliestTick(), TTick16(8000000));
        EXPECT_EQ(writers[0]->LatestTick(), TTick16::Max());

        session.m_ExportFullTrial = false;
        session.m_ExportByRegion = true;
        ROIRange first(ROI{1000000, 2000000, "a"});
        first.AddROI(session.m_ROIs[0]);
        ROIRange second(ROI{5000000, 6000000, "b"});
        second.AddROI(session.m_ROIs[1]);
        writers = CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {first, second});
        ASSERT_EQ(writers.size(), 2u);
        std::int64_t start = 0;
        std::int64_t end = 0;
        writers[1]->GetROI(start, end);
        EXPECT_EQ(start, 5000000);
        EXPECT_EQ(end, 6000000);
        EXPECT_EQ(writers[1]->EarliestTick(), TTick16(80000000));
        EXPECT_EQ(writers[1]->LatestTick(), TTick16(96000000));
        ROIRange endless(ROI{5000000, s_Largest, "endless"});
        endless.AddROI(endless.m_Range);
        writers = CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {endless});
        ASSERT_EQ(writers.size(), 1u);
        EXPECT_EQ(writers[0]->EarliestTick(), TTick16(80000000));
        EXPECT_EQ(writers[0]->LatestTick(), TTick16::Max());

        session.m_ExportByRegion = false;
        EXPECT_TRUE(CreateAlignedSessionDownloaders(nullptr, session, {1, 2}, outputs, {}).empty());
    }
}
