// The CSV writer and the notes file: every cell of generated sessions against the rounding rule done literally,
// hand-made examples, the cell helpers against printf, and the failures that must end a writer, which leave the
// older files at the final paths as they were.
#include "DownloadTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/RotationConversion.h"
#include "src/ImuUsbDownloader/CsvCellFormat.h"
#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/NotesText.h"
#include "tests/HardwareSupport/Olvarin/KestrixUsb/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <optional>

namespace IMU
{
    namespace
    {
        using DownloadTest::PlayItem;
        using DownloadTest::ReadFile;
        using DownloadTest::VEmulatedSession;
        using DownloadTest::VFileSizeLimit;
        using DownloadTest::VScratchDirectory;
        using DownloadTest::VWriterHarness;
        using KestrixUsbTest::VLogCapture;
        using IStatus = VWriterHarness::IStatus;

        // The odd microseconds at the end (123456) make a timestamp column that lost its
        // sub-second part fail the comparison. A sample at 1500000 gets the stamp
        // 1700000001623456.
        constexpr std::int64_t s_SessionTime = 1700000000123456; // microseconds since 1970

        // The rounding rule done literally: the float product, cut after the (n+1)-th decimal, rounded, printed.
        std::string Rule(double i_Product, unsigned i_Decimals)
        {
            // Narrowing to float comes first because the rule is defined on the float value: 7 *
            // 0.15 becomes 1.0499999523 here, which prints as 1.0 at one decimal, not 1.1.
            double const Value = static_cast<float>(i_Product);
            double const Scale = std::pow(10.0, i_Decimals);
            // trunc keeps one digit beyond the wanted decimals, and round then takes a half away
            // from zero. 2.0625 at 3 decimals goes 20625, 2062.5, 2063 and gives 2.063; 2.06249
            // goes 20624, 2062.4, 2062 and gives 2.062. A small negative value such as -0.0004
            // ends as negative zero, so it prints with its sign as -0.000.
            double const Rounded = std::round(std::trunc(Value * Scale * 10.0) / 10.0) / Scale;
            char buffer[64];
            std::snprintf(buffer, sizeof(buffer), "%.*f", static_cast<int>(i_Decimals), Rounded);
            return buffer;
        }

        // The session holds no recordings, trims or notes; tests that need them add them to the
        // returned copy. Its date is the base that sample times are added to in the timestamp
        // column.
        ImuSession Session()
        {
            ImuSession session;
            session.m_Uuid = "00000000-0000-0000-0000-000000000001";
            session.m_SessionMetadata.m_DateTime = s_SessionTime;
            return session;
        }

        // The default pattern puts sensor, label and axis in the name, so several items can share
        // one directory without their files colliding. Tests with a single item pass a shorter
        // pattern. The type is stored as a plain number, hence the cast.
        DownloadConfig CsvConfig(std::filesystem::path const& i_rDirectory,
                                 std::string const& i_rPattern = "{SENSOR}_{LABEL}_{AXIS}.{EXT}")
        {
            DownloadConfig config;
            config.m_Type = static_cast<std::int32_t>(DownloadOutputType::Csv);
            config.m_Directory = i_rDirectory.string();
            config.m_FilenamePattern = i_rPattern;
            return config;
        }

        // The files a session's samples make, built cell by cell from the decoded samples.
        std::map<std::string, std::string> ExpectedFiles(VEmulatedSession const& i_rSession, std::string const& i_rLabel)
        {
            // The samples of all chunks are collected in play order before any row is built,
            // because the rows of a file must follow that order across chunk borders.
            std::vector<ImuSessionData::ISample> samples;
            for (auto const& rpChunk : i_rSession.Chunks())
                EXPECT_EQ(rpChunk->GetSamples(samples), ZEL::Result::Ok);
            // The stem repeats the default pattern of CsvConfig by hand, so this helper only fits
            // writers configured with that pattern.
            std::string const Stem = std::to_string(i_rSession.m_Layout.Serial()) + "_" + i_rLabel + "_";
            std::map<std::string, std::string> files;
            // Row starts a file with its heading on the first sample of that kind, so a kind
            // without samples gets no entry and therefore no expected file. The line break goes
            // before each row, which leaves the text without one at its end. The returned
            // reference stays valid while other files are added, since a std::map does not move
            // its elements.
            auto const Row = [&](std::string const& i_rName, std::string const& i_rHeading, std::int64_t i_Time) -> std::string& {
                std::string& rText = files.try_emplace(Stem + i_rName, i_rHeading).first->second;
                char time[64];
                std::snprintf(time, sizeof(time), "%.6f", static_cast<double>(i_Time) / 1000000.0);
                rText += "\n" + std::to_string(static_cast<std::uint64_t>(s_SessionTime + i_Time)) + "," + time;
                return rText;
            };
            // The product is formed in double and narrowed only inside Rule. Narrowing the scale
            // first could shift a value that lies on a rounding edge.
            auto const Cells = [](std::string& io_rRow, ZEL::TKestrixRawVector16 const& i_rRaw, double i_Scale, unsigned i_Decimals) {
                for (std::int16_t value : i_rRaw)
                    io_rRow += "," + Rule(value * i_Scale, i_Decimals);
            };
            std::string const LowG = "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s,gx_deg/s,gy_deg/s,gz_deg/s";
            for (ImuSessionData::ISample const& rSample : samples)
            {
                // A high-g sample fills only the accelerometer columns of its own file. The
                // continue below keeps it from the gyroscope access further down, which needs a
                // value to be present.
                if (rSample.m_Type == 1)
                {
                    Cells(Row("highg.csv", "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s", rSample.m_TimeMicrosecs),
                          rSample.m_Accelerometer, 0.47837317073, 3);
                    continue;
                }
                bool const bFused = rSample.m_Type == 2;
                // Fused rows are collected under a temporary key because try_emplace fixes the
                // heading at the first row, and the fused heading has seven more columns.
                std::string& rRow = Row(bFused ? "lowg.csv#fused" : "lowg.csv",
                                        bFused ? LowG + ",x_deg,y_deg,z_deg,qx,qy,qz,qr" : LowG, rSample.m_TimeMicrosecs);
                // 2048 counts are one standard gravity: a raw 2048 gives 9.80665 and prints as
                // 9.807. For the gyroscope 16.4 counts are one degree per second, so a raw 33
                // gives 2.0122 and prints as 2.012.
                Cells(rRow, rSample.m_Accelerometer, 9.80665 / 2048, 3);
                Cells(rRow, *rSample.m_Gyroscope, 1 / 16.4, 3);
                if (bFused)
                {
                    // The three rotation columns come from the converted quaternion, not from the
                    // raw one, and are scaled from radians to degrees: 1 rad prints as 57.296. The
                    // four quaternion cells follow unscaled, in the order the heading names them.
                    auto const Quaternion = ZEL::KestrixConvertQuaternion(*rSample.m_Quaternion9);
                    std::array<float, 3> angleAxis{};
                    KestrixDownload::RotationConversion<float>::angleaxis_from_quaternion(angleAxis, Quaternion);
                    for (float value : angleAxis)
                        rRow += "," + Rule(value * 57.2958, 3);
                    for (float value : Quaternion)
                        rRow += "," + Rule(value, 3);
                }
                // The magnetometer is optional per sample, so its file can hold fewer rows than
                // the low-g file. It has one decimal where the other sensor columns have three.
                if (rSample.m_Magnetometer)
                    Cells(Row("mag.csv", "unix_timestamp_microsec,time_s,mx_microT,my_microT,mz_microT", rSample.m_TimeMicrosecs),
                          *rSample.m_Magnetometer, 0.15, 1);
            }
            // Fused rows go to the low-g file name too (one session never has both kinds).
            if (auto it = files.find(Stem + "lowg.csv#fused"); it != files.end())
            {
                // Adding the final name leaves the iterator valid, so its text can still be read
                // here and the temporary entry erased afterwards. Had both kinds been present,
                // this assignment would drop the plain rows.
                files[Stem + "lowg.csv"] = it->second;
                files.erase(it);
            }
            return files;
        }

        // One writer takes four items with different sensor settings, so the test also shows that
        // rows of one item do not reach the files of another. The order is the one a download
        // uses: attach the harness, register the items, register the processing thread, play the
        // chunks, then wait for the final status. The files are read only after that.
        TEST(CsvWriter, EveryCellOfGeneratedSessions)
        {
            VScratchDirectory scratch;
            // Neither directory level is created by the test, so the writer has to make both.
            std::filesystem::path const Directory = scratch.Path() / "out" / "csv";
            VWriterHarness harness;
            auto const pWriter = ZEL::MakeShared<CsvWriter>(harness.m_pCallback, Session(), CsvConfig(Directory));
            harness.Attach(*pWriter);
            std::vector<VEmulatedSession> sessions;
            sessions.emplace_back(DownloadTest::LowGSettings(), 3001);
            sessions.emplace_back(DownloadTest::HighGSettings(), 3002);
            sessions.emplace_back(DownloadTest::QuaternionSettings(true), 3003);
            sessions.emplace_back(DownloadTest::QuaternionSettings(false), 3004);
            std::vector<std::shared_ptr<ImuDownloadItem>> items;
            for (VEmulatedSession const& rSession : sessions)
            {
                // The label is set before the item is registered, so the writer never sees the
                // item without it. The size is taken after the push, which numbers the labels from
                // L1.
                items.push_back(ZEL::MakeShared<ImuDownloadItem>(rSession.Spec()));
                items.back()->m_Label = "L" + std::to_string(items.size());
                pWriter->RegisterDownloadItem(items.back());
            }
            pWriter->RegisterProcessingThread(harness.m_pProcessing);
            for (std::size_t i = 0; i < sessions.size(); ++i)
                PlayItem(*items[i], sessions[i].Chunks());
            EXPECT_EQ(harness.WaitForEnd().back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));

            std::map<std::string, std::string> expected;
            // merge leaves out a name that already exists. Nothing is lost here because the serial
            // number at the start of each name differs between the sessions.
            for (std::size_t i = 0; i < sessions.size(); ++i)
                expected.merge(ExpectedFiles(sessions[i], items[i]->m_Label));
            // No file for a type without samples: the high-g session has no low-g or magnetometer file, the
            // quaternion session without compass no magnetometer file.
            std::vector<std::string> names;
            // A std::map iterates in name order, so the list is sorted, and the directory listing
            // below must match it entry for entry. An extra file fails the test just as a missing
            // one does.
            for (auto const& rFile : expected)
                names.push_back(rFile.first);
            EXPECT_EQ(names, (std::vector<std::string>{"3001_L1_lowg.csv", "3001_L1_mag.csv", "3002_L2_highg.csv",
                                                       "3003_L3_lowg.csv", "3003_L3_mag.csv", "3004_L4_lowg.csv"}));
            EXPECT_EQ(scratch.Entries("out/csv"), names);
            for (auto const& rFile : expected)
            {
                // The sizes are compared first to give a short hint, and the contents through
                // EXPECT_TRUE, so that a mismatch does not print two whole files.
                std::string const Actual = ReadFile(Directory / rFile.first);
                EXPECT_EQ(Actual.size(), rFile.second.size()) << rFile.first;
                EXPECT_TRUE(Actual == rFile.second) << rFile.first << " differs";
                EXPECT_NE(Actual.back(), '\n') << "a file ends without a line break";
            }
        }

        // Samples are handed to WriteSample directly, with no processing thread. The test
        // therefore has to do the ending steps itself: CloseOutputFile first, then CommitAll,
        // which gives the files their final names.
        TEST(CsvWriter, HandMadeSamplesGiveExactRowsAndTheMagnetometerItsOwnFile)
        {
            VScratchDirectory scratch;
            VWriterHarness harness;
            auto const pWriter = ZEL::MakeShared<CsvWriter>(harness.m_pCallback, Session(), CsvConfig(scratch.Path(), "{AXIS}.{EXT}"));
            RecordingSpec spec;
            spec.m_SerialNumberString = "S1";
            auto const pItem = ZEL::MakeShared<ImuDownloadItem>(spec);
            pWriter->RegisterDownloadItem(pItem);

            // This sample has no gyroscope value. Its three cells must stay empty (the ",,," in
            // the expected row) so that the columns keep their places.
            ImuSessionData::ISample lowG;
            lowG.m_TimeMicrosecs = 1500000;
            lowG.m_Accelerometer = {2048, 0, -2048};
            // The three counts sit on rounding edges: 1 gives 0.15 and prints 0.2, -1 mirrors it
            // to -0.2, and 7 gives 1.05, which as a float lies just below and prints 1.0.
            lowG.m_Magnetometer = ZEL::TKestrixRawVector16{1, -1, 7};
            // The time is left at its default, so the row carries the bare session time and
            // 0.000000 seconds. A raw -1 is -0.00479 m/s/s, cut to -0.0047 and rounded to -0.005.
            ImuSessionData::ISample tiny;
            tiny.m_Accelerometer = {-1, 0, 0};
            tiny.m_Gyroscope = ZEL::TKestrixRawVector16{-1, 1, 33};
            EXPECT_EQ(pWriter->WriteSample(lowG, pItem->ID()), ZEL::Result::Ok);
            // This sample is earlier than the one before it, yet its row comes second in the
            // expected text: rows stand in the order written, not sorted by time.
            EXPECT_EQ(pWriter->WriteSample(tiny, pItem->ID()), ZEL::Result::Ok);
            // An ID that belongs to no registered item is refused and adds no row, as the exact
            // file contents below confirm.
            EXPECT_EQ(pWriter->WriteSample(lowG, pItem->ID() + 100), ZEL::Result::InvalidPointer);
            EXPECT_EQ(pWriter->CloseOutputFile(), ZEL::Result::Ok);
            EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "lowg.csv")) << "the names are the job's to give";
            EXPECT_EQ(pWriter->Files().CommitAll(), ZEL::Result::Ok);
            std::string const Stamp = std::to_string(s_SessionTime + 1500000);
            EXPECT_EQ(ReadFile(scratch.Path() / "lowg.csv"),
                      "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s,gx_deg/s,gy_deg/s,gz_deg/s\n" + Stamp +
                          ",1.500000,9.807,0.000,-9.807,,,\n" + std::to_string(s_SessionTime) +
                          ",0.000000,-0.005,0.000,0.000,-0.061,0.061,2.012");
            EXPECT_EQ(ReadFile(scratch.Path() / "mag.csv"),
                      "unix_timestamp_microsec,time_s,mx_microT,my_microT,mz_microT\n" + Stamp + ",1.500000,0.2,-0.2,1.0");
            EXPECT_EQ(pWriter->GetStatus(), ImuStatus::Active) << "the first file made the writer Active";
        }

        // A trimmed recording whose records come from its start on (the sensor's look-up of the trim begins at the
        // hard-sync record spanning it, eight beacons at 1 Hz) holds only the records that belong to the trim: rows
        // from the first record ending after the trim's start to within one record after its end (an end of 0: to
        // the recording's end). These trims start where a low-g record ends: that record is left out, as the
        // sensor's look-up leaves it out, and the rows start one sample after the trim's start.
        TEST(CsvWriter, ATrimmedRecordingHoldsOnlyTheRecordsOverlappingTheTrim)
        {
            SensorSim::ISessionSettings settings = DownloadTest::LowGSettings(10);
            settings.m_HardSync = true;
            settings.m_BeaconRateHz = 1;
            VEmulatedSession const Emulated(settings, 3020);
            // The trim times are built from the recording's own start, as they are on the sensor's
            // clock and not counted from zero.
            std::int64_t const Start = Emulated.Spec().m_StartMicrosecs;
            std::int64_t const End = Emulated.Spec().m_EndMicrosecs;
            // 60 / 225 s is 266667 microseconds when rounded, and 1 / 225 s is 4444.4, rounded up
            // to 4445 so that it can serve as an upper bound. Fifteen records last exactly 4 s,
            // which is why a trim at 4 s begins where a record ends.
            constexpr std::int64_t s_Record = 266667; // 60 low-g samples at 225 Hz
            constexpr std::int64_t s_Sample = 4445;   // one of them
            struct VCase
            {
                char const* m_pName;
                std::int64_t m_TrimStart;
                std::int64_t m_TrimEnd; // 0: to the recording's end
            } const cases[] = {
                {"4 s to 8 s", Start + 4000000, Start + 8000000},
                {"4 s to the end", Start + 4000000, 0},
            };
            for (VCase const& rCase : cases)
            {
                SCOPED_TRACE(rCase.m_pName);
                VScratchDirectory scratch;
                VWriterHarness harness;
                auto const pWriter = ZEL::MakeShared<CsvWriter>(harness.m_pCallback, Session(),
                                                                CsvConfig(scratch.Path(), "{SENSOR}_{AXIS}.{EXT}"));
                harness.Attach(*pWriter);
                auto const pItem =
                    ZEL::MakeShared<ImuDownloadItem>(Emulated.Spec(), rCase.m_TrimStart, rCase.m_TrimEnd);
                pWriter->RegisterDownloadItem(pItem);
                pWriter->RegisterProcessingThread(harness.m_pProcessing);
                // The chunks of the whole recording are played, including those before and after
                // the trim, so leaving records out is up to the code under test.
                PlayItem(*pItem, Emulated.Chunks());
                ASSERT_EQ(harness.WaitForEnd().back(), (IStatus{ImuStatus::Success, ZEL::Result::Ok}));
                std::vector<std::int64_t> times;
                std::istringstream lines(ReadFile(scratch.Path() / "3020_lowg.csv"));
                std::string line;
                // The heading is read and dropped, as its first cell is no number. The last row is
                // still returned by getline although the file ends without a line break.
                std::getline(lines, line);
                // The first cell minus the session time gives back the sample's time on the
                // sensor's clock, which can be compared with the trim directly.
                while (std::getline(lines, line))
                    times.push_back(std::stoll(line.substr(0, line.find(','))) - s_SessionTime);
                // front() and back() below are undefined on an empty vector, so the test has to
                // stop here if there were no rows.
                ASSERT_FALSE(times.empty());
                std::int64_t const TrimEnd = rCase.m_TrimEnd != 0 ? rCase.m_TrimEnd : End;
                // A row exactly at the trim's start would belong to the record that ends there,
                // hence strictly greater. For the end at 8 s the last row must lie from 8 s up to,
                // but not including, 8.266667 s after the recording's start, since whole records
                // are kept.
                EXPECT_GT(times.front(), rCase.m_TrimStart);
                EXPECT_LE(times.front(), rCase.m_TrimStart + s_Sample);
                EXPECT_GE(times.back(), TrimEnd);
                EXPECT_LT(times.back(), TrimEnd + s_Record);
            }
        }

        TEST(CsvCellFormat, DecimalsFollowTheRuleByteForByte)
        {
            // A null expected text means that the digits are not written out by hand, and the
            // result of Rule is used instead. That is done for the two very large values, whose
            // printed digits depend on their exact float value.
            struct VCase
            {
                double m_Value;
                unsigned m_Decimals;
                char const* m_pExpected;
            } const cases[] = {
                {2.06249, 3, "2.062"}, {2.0625, 3, "2.063"}, {-2.0625, 3, "-2.063"}, {0.15000000596046448, 1, "0.2"},
                {1.0499999523162842, 1, "1.0"}, {-0.0004, 3, "-0.000"}, {-0.0, 3, "-0.000"}, {0.0, 3, "0.000"},
                {12345.6789, 0, "12346"}, {-0.5, 0, "-1"}, {0.45, 0, "0"}, {156909.0, 3, "156909.000"},
                {double(1e30F), 2, nullptr}, {double(-1e17F), 1, nullptr},
            };
            for (VCase const& rCase : cases)
            {
                std::string cell;
                AppendCsvDecimal(cell, rCase.m_Value, rCase.m_Decimals);
                std::string const Expected = rCase.m_pExpected != nullptr ? rCase.m_pExpected : Rule(rCase.m_Value, rCase.m_Decimals);
                // The hand-written texts check Rule too, so that the random comparison further
                // down rests on a reference that was itself tested.
                if (rCase.m_pExpected != nullptr)
                {
                    EXPECT_EQ(Rule(rCase.m_Value, rCase.m_Decimals), Expected) << "the literal rule, on the float value";
                }
                EXPECT_EQ(cell, Expected) << rCase.m_Value;
            }
            // Random float values over the ranges the writers produce, every decimal count in use.
            std::mt19937 random(1234);
            std::uniform_real_distribution<float> magnitude(-20000.0f, 20000.0f);
            std::uniform_real_distribution<float> small(-2.0f, 2.0f);
            // Even rounds draw from the wide range and odd rounds from the narrow one. Values near
            // zero, where signs and leading zeros matter, would otherwise be rare. ASSERT ends the
            // test at the first difference instead of reporting thousands.
            for (int i = 0; i < 200000; ++i)
            {
                double const Value = i % 2 == 0 ? magnitude(random) : small(random);
                for (unsigned decimals : {0u, 1u, 3u, 6u})
                {
                    std::string cell;
                    AppendCsvDecimal(cell, Value, decimals);
                    ASSERT_EQ(cell, Rule(Value, decimals)) << Value << " to " << decimals;
                }
            }
            std::string seconds;
            // The helpers append to the string and keep what is there. -7 microseconds has zero
            // whole seconds, so the sign must not be taken from the whole part. The last number is
            // the largest unsigned 64-bit value, which a signed conversion would print as -1.
            AppendCsvSeconds(seconds, 1500000);
            seconds += ' ';
            AppendCsvSeconds(seconds, -7);
            seconds += ' ';
            AppendCsvUnsigned(seconds, 18446744073709551615ULL);
            EXPECT_EQ(seconds, "1.500000 -0.000007 18446744073709551615");
        }

        // A writer that fails leaves no file of its own and the older files at its paths as they were (its
        // files take their names only when it succeeds, replacing the older ones then); an item holding low-g
        // records both with and without orientation, whose rows would share one file, fails it with InvalidFormat.
        TEST(CsvWriter, FailuresEndTheWriterAndLeaveTheOlderFiles)
        {
            // Each case sets up one fault, and None is the control that proves the older files
            // would have been replaced without it.
            enum class EFault { None, Brace, DirectoryIsAFile, FullDisk, BadRecord, BothLowGKinds };
            struct VCase
            {
                char const* m_pName;
                EFault m_Fault;
                IStatus m_Expected;
            } const cases[] = {
                {"no fault: the older files are replaced", EFault::None, {ImuStatus::Success, ZEL::Result::Ok}},
                {"a name keeping a brace", EFault::Brace, {ImuStatus::Failure, ZEL::Result::InvalidSettings}},
                {"an output directory that is a file", EFault::DirectoryIsAFile, {ImuStatus::Failure, ZEL::Result::FileNotOpen}},
                {"a full disk", EFault::FullDisk, {ImuStatus::Failure, ZEL::Result::DiskFull}},
                {"a record that does not parse", EFault::BadRecord, {ImuStatus::Failure, ZEL::Result::InvalidFormat}},
                {"low-g records with and without orientation", EFault::BothLowGKinds, {ImuStatus::Failure, ZEL::Result::InvalidFormat}},
            };
            VEmulatedSession const Emulated(DownloadTest::LowGSettings(), 3010);
            VEmulatedSession const Fused(DownloadTest::QuaternionSettings(false), 3011);
            // These are the two files that the plain low-g session makes with the pattern used
            // below. The older files get the same names, so a successful writer has to replace
            // both.
            std::vector<std::string> const Names{"3010_lowg.csv", "3010_mag.csv"};
            for (VCase const& rCase : cases)
            {
                SCOPED_TRACE(rCase.m_pName);
                // The capture is installed before the writer exists and anew for each case, so
                // that a message of one case is not found in the next.
                std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install("CsvWriter");
                VScratchDirectory scratch;
                std::filesystem::path const Directory = scratch.Path() / "out";
                std::string pattern = "{SENSOR}_{AXIS}.{EXT}";
                // The unknown token is not replaced, so its braces would end up in the file name,
                // and the writer refuses the name.
                if (rCase.m_Fault == EFault::Brace)
                    pattern = "{SENSOR}_{NOTATOKEN}.{EXT}";
                if (rCase.m_Fault == EFault::DirectoryIsAFile)
                {
                    // The temporary stream closes at the end of the statement, so the content is
                    // on disk before the writer starts. The same holds for the older files below.
                    std::ofstream(Directory) << "x";
                }
                else
                {
                    std::filesystem::create_directory(Directory);
                    for (std::string const& rName : Names)
                        std::ofstream(Directory / rName) << "older";
                }
                VWriterHarness harness;
                auto const pWriter = ZEL::MakeShared<CsvWriter>(harness.m_pCallback, Session(), CsvConfig(Directory, pattern));
                harness.Attach(*pWriter);
                auto const pItem = ZEL::MakeShared<ImuDownloadItem>(Emulated.Spec());
                pWriter->RegisterDownloadItem(pItem);
                pWriter->RegisterProcessingThread(harness.m_pProcessing);
                auto chunks = Emulated.Chunks();
                // The damaged record is in the last chunk, so the writer fails after it has
                // already taken good records, and the rows written so far must not reach the final
                // names.
                if (rCase.m_Fault == EFault::BadRecord)
                    chunks.back()->m_Records[3].resize(30);
                if (rCase.m_Fault == EFault::BothLowGKinds)
                {
                    // The records with orientation come after the plain ones on the same item, so
                    // the low-g file already has its plain heading when the first of them arrives.
                    auto const More = Fused.Chunks();
                    chunks.insert(chunks.end(), More.begin(), More.end());
                }
                // The optional lets the limit exist in one case only. It is set just before
                // playing and must last until the writer has ended; it is lifted before the test
                // goes on to its own checks.
                std::optional<VFileSizeLimit> limit;
                if (rCase.m_Fault == EFault::FullDisk)
                    limit.emplace(16 * 1024);
                PlayItem(*pItem, chunks);
                std::vector<IStatus> const Statuses = harness.WaitForEnd();
                limit.reset();
                EXPECT_EQ(Statuses.back(), rCase.m_Expected);
                // Writing the bound as i + 1 < size() avoids the unsigned wrap that size() - 1
                // would give on an empty list.
                for (std::size_t i = 0; i + 1 < Statuses.size(); ++i)
                    EXPECT_FALSE(ImuDownloadItem::IsFinal(Statuses[i].m_Status)) << "one end only";
                // There is no directory to list in this case. The check is that the blocking file
                // is still the only entry, and the remaining checks are skipped.
                if (rCase.m_Fault == EFault::DirectoryIsAFile)
                {
                    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out"});
                    continue;
                }
                EXPECT_EQ(scratch.Entries("out"), Names) << "nothing else is left";
                // Both sides are truth values: the old content must be there exactly when a fault
                // was set, so the control case fails if the file was left alone.
                for (std::string const& rName : Names)
                    EXPECT_EQ(ReadFile(Directory / rName) == "older", rCase.m_Fault != EFault::None) << rName;
                // A damaged record also ends with InvalidFormat, so the status alone cannot tell
                // the two cases apart. The message must appear for the mixed records and must be
                // absent in the other cases.
                EXPECT_EQ(pLog->Has(ZEL::ILogCategorised::Error,
                                    "Item " + std::to_string(pItem->ID()) +
                                        " of 3010 holds low-g samples with and without orientation, which cannot "
                                        "share its low-g file",
                                    "CsvWriter"),
                          rCase.m_Fault == EFault::BothLowGKinds);
            }
        }

        // The fixture gives each test its own scratch directory and writes through WriteNotesFile,
        // which needs no writer, harness or items.
        class NotesFile : public ::testing::Test
        {
        protected:
            // The expected capture time is written in UTC, so the zone is fixed for the process,
            // and tzset makes the C library take it up. Without this the result would depend on
            // the machine's time zone.
            void SetUp() override
            {
                ::setenv("TZ", "UTC", 1);
                ::tzset();
            }
            // The default pattern yields notes.txt, which shows that the sensor and axis tokens
            // become empty for a notes file. The directory n is not created here.
            ZEL::IResult Write(ImuSession const& i_rSession, std::string const& i_rPattern = "{SENSOR}notes{AXIS}.{EXT}")
            {
                DownloadConfig config = CsvConfig(m_Scratch.Path() / "n", i_rPattern);
                config.m_Type = static_cast<std::int32_t>(DownloadOutputType::Notes);
                return WriteNotesFile(config, i_rSession);
            }
            VScratchDirectory m_Scratch;
        };

        TEST_F(NotesFile, CaptureTimeDurationCropRegionsAndTheNotesVerbatim)
        {
            ImuSession session = Session();
            // 1600000000 s is 12:26:40 UTC on that day, so the added half second makes the
            // expected time 12:26:41.
            session.m_SessionMetadata.m_DateTime = 1600000000500000; // half a second rounds up
            RecordingMetadata first;
            first.m_Start = 1000;
            // 90061 s is 25 h, 1 min and 1 s, so the hours must run past 24 instead of turning
            // into days. The start of 1000 shows that the crop end is a length when nothing is
            // trimmed: 90061.000000, not 90061.001000.
            first.m_End = 1000 + 90061LL * 1000000;
            RecordingMetadata second;
            second.m_End = 10000000;
            session.m_Recordings = {first, second};
            // Region times are printed in seconds with three decimals, so -1000 microseconds
            // becomes -0.001. The percent signs in this label and in the notes would be altered if
            // the text were ever used as a printf format.
            session.m_ROIs = {ROI{1500000, 2250000, "sprint 1"}, ROI{-1000, 0, "100% effort"}};
            session.m_TrialNotes = "50% of %s and %n\nnext line";
            EXPECT_EQ(Write(session), ZEL::Result::Ok);
            EXPECT_EQ(ReadFile(m_Scratch.Path() / "n" / "notes.txt"),
                      "Captured, 2020-09-13-12-26-41, 25:01:01\n"
                      "Cropped (s), 0.000000, 90061.000000\n"
                      "sprint 1, 1.500, 2.250\n"
                      "100% effort, -0.001, 0.000\n"
                      "\n50% of %s and %n\nnext line");

            // With empty notes the file ends after the crop line; the blank line that separates
            // the notes must disappear too.
            session.m_TrialNotes.clear();
            session.m_ROIs.clear();
            // One recording is trimmed only at its start and the other only at its end, and the
            // crop line joins them to 2.5 s and 7 s. Writing to the same path again also replaces
            // the file from the first half.
            session.m_Recordings[0].m_TrimStart = 2500000;
            session.m_Recordings[1].m_TrimEnd = 7000000;
            EXPECT_EQ(Write(session), ZEL::Result::Ok);
            EXPECT_EQ(ReadFile(m_Scratch.Path() / "n" / "notes.txt"),
                      "Captured, 2020-09-13-12-26-41, 25:01:01\nCropped (s), 2.500000, 7.000000\n");
        }

        // A failure leaves the older notes as they were and nothing beside them; a link at the path is replaced,
        // never written through; a directory or a pipe there is refused at once, the pipe never opened.
        TEST_F(NotesFile, FailuresLeaveTheOlderFileAndALinkIsReplaced)
        {
            ImuSession session = Session();
            session.m_TrialNotes = "notes";
            // The name is refused before anything is made on disk: not even the output directory n
            // may exist afterwards.
            EXPECT_EQ(Write(session, "{SENSOR}{BAD}.{EXT}"), ZEL::Result::InvalidSettings);
            EXPECT_TRUE(m_Scratch.Entries().empty());
            std::filesystem::path const Directory = m_Scratch.Path() / "n";
            std::filesystem::create_directory(Directory);
            std::ofstream(Directory / "notes.txt") << "older";
            {
                // Ten bytes are less than the first line needs, so the write fails partway. The
                // block ends the limit before the older file is read back.
                VFileSizeLimit const Limit(10);
                EXPECT_EQ(Write(session, "notes.{EXT}"), ZEL::Result::DiskFull);
            }
            EXPECT_EQ(ReadFile(Directory / "notes.txt"), "older");
            EXPECT_EQ(m_Scratch.Entries("n"), std::vector<std::string>{"notes.txt"});

            std::ofstream(m_Scratch.Path() / "outside") << "not the notes";
            std::filesystem::create_symlink(m_Scratch.Path() / "outside", Directory / "link.txt");
            EXPECT_EQ(Write(session, "link.{EXT}"), ZEL::Result::Ok);
            // symlink_status looks at the entry itself. A plain is_regular_file on the path would
            // follow a link and pass even if the link were still there.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Directory / "link.txt")));
            EXPECT_EQ(ReadFile(Directory / "link.txt").find("Captured, "), 0u);
            EXPECT_EQ(ReadFile(m_Scratch.Path() / "outside"), "not the notes");

            std::filesystem::create_directory(Directory / "dir.txt");
            EXPECT_EQ(Write(session, "dir.{EXT}"), ZEL::Result::InvalidSettings);
            // Opening a pipe for writing normally blocks until a reader appears, so code that
            // opened it would hang this test instead of failing it.
            ASSERT_EQ(::mkfifo((Directory / "pipe.txt").c_str(), 0600), 0);
            EXPECT_EQ(Write(session, "pipe.{EXT}"), ZEL::Result::InvalidSettings);
            // The refused directory and pipe are still in place, and no temporary file was left
            // beside them.
            EXPECT_EQ(m_Scratch.Entries("n"), (std::vector<std::string>{"dir.txt", "link.txt", "notes.txt", "pipe.txt"}));
        }
    }
}
