/*
 * Checks that samples come out as the exact CSV text, and that raw sensor dumps are read back as
 * converted samples with their time records and time map. All tests work on real files in a
 * temporary directory, with /dev/full as the device that never has space. The writer tests read a
 * file only after Close or the destructor has put out the buffered rows. The reader tests first
 * write dump files under one common prefix and then construct a reader on it, whose successive
 * UpdateSample calls move forward through the lines.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataWriter.h"
#include "tests/Utils/UtilsFileSystem/TempDirectory.h"
#include "tests/Utils/UtilsFileSystem/TestObservers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using KestrixDownload::TKestrixTimeMap;
using KestrixDownload::VCSVDataReader;
using KestrixDownload::VCSVDataWriter;
using KestrixDownload::VKestrixSample;
using UtilsFileSystemTest::ReadText;
using UtilsFileSystemTest::VLogRecorder;
using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::WriteText;
using ZEL::EKestrixOutput;
using TOutputs = ZEL::IBitFlags<EKestrixOutput>;

// Twelve names with no comma after the last, whereas a sample row does end in one: a parser that
// keeps empty fields sees a thirteenth, empty field in the rows but not in the header.
constexpr char s_Header[] = "x,y,z,gyro_x,gyro_y,gyro_z,mag_x,mag_y,mag_z,highg_acc_x,highg_acc_y,highg_acc_z\n";
TOutputs const s_All{std::uint8_t(0xFF)};

TEST(CSVDataWriter, WritesTheHeaderAndOneLinePerSampleWithEveryValueFollowedByAComma)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    std::string const path = (directory / "out.csv").string();
    VCSVDataWriter writer(path);
    EXPECT_TRUE(writer.IsOpen());
    // The flags are available before the first sample is written, so they do not depend on what is
    // passed to WriteSample.
    EXPECT_EQ(writer.OutputFlags(), TOutputs(std::uint8_t(0xA3)));

    VKestrixSample half;
    // The gyroscope bias is filled as well although it has no column: the row expected below holds
    // twelve values, not fifteen.
    for (ZEL::TKestrixVector* pVector : {&half.m_Accelerometer, &half.m_Gyroscope, &half.m_Magnetometer,
                                         &half.m_HighGAccelerometer, &half.m_GyroscopeBias})
        pVector->fill(0.5f);
    // Empty flags leave no column out; this row still carries all twelve values of 0.5.
    EXPECT_TRUE(writer.WriteSample(TOutputs(), half));
    VKestrixSample mixed;
    // Nine significant digits are enough to bring a float back exactly, so 1.1f is written as
    // 1.10000002 and 123456792 in full, while -2 stays short and very small values take the
    // exponent form.
    mixed.m_Accelerometer = {1.1f, -2.0f, 1e-20f};
    mixed.m_Gyroscope = {0.0f, 3.0f, 4.0f};
    mixed.m_Magnetometer = {5e-5f, 6.0f, 7.0f};
    mixed.m_HighGAccelerometer = {-8.25f, 9.0f, 123456792.0f};
    EXPECT_TRUE(writer.WriteSample(s_All, mixed));
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_TRUE(writer.Result());
    EXPECT_FALSE(writer.WriteSample(s_All, half));

    EXPECT_EQ(ReadText(path), std::string(s_Header) + "0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,\n" +
                                  "1.10000002,-2,9.99999968e-21,0,3,4,4.99999987e-05,6,7,-8.25,9,123456792,\n");
}

TEST(CSVDataWriter, AFileThatCannotBeCreatedOrWrittenIsReported)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    // The writer does not create the directory. Its constructor still returns normally, so a
    // caller learns of the failure from IsOpen and Result, and from the false that WriteSample and
    // Close return.
    VCSVDataWriter missing((directory / "no-such-directory/out.csv").string());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Result(), ZEL::Result::FileNotOpen);
    EXPECT_FALSE(missing.WriteSample(s_All, VKestrixSample()));
    EXPECT_FALSE(missing.Close());

    // A full device takes the header into the buffer; writing fails once the buffer goes out, and stays failed.
    VCSVDataWriter full("/dev/full");
    ASSERT_TRUE(full.IsOpen());
    int written = 0;
    // The bound ends the loop should no write ever fail. A row has at least 25 bytes (twelve
    // one-character values, twelve commas and the line end), so 100000 rows offer at least 2.5
    // million bytes, which the writer must not hold back without reporting an error.
    while (written < 100000 && full.WriteSample(s_All, VKestrixSample()))
        ++written;
    EXPECT_LT(written, 100000);
    EXPECT_FALSE(full.WriteSample(s_All, VKestrixSample()));
    EXPECT_EQ(full.Result(), ZEL::Result::DiskFull);
    EXPECT_FALSE(full.Close());

    // Even a header alone that never reaches the device makes the close fail.
    VCSVDataWriter headerOnly("/dev/full");
    EXPECT_FALSE(headerOnly.Close());
    EXPECT_EQ(headerOnly.Result(), ZEL::Result::DiskFull);
}

// A writer destroyed without Close still writes every sample it took (they wait in a batch of many rows); one whose
// file cannot take them logs why at Error.
TEST(CSVDataWriter, DestroyedUnclosedItWritesTheRowsItTookOrLogsWhy)
{
    VTempDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    std::string const path = (directory / "out.csv").string();
    VKestrixSample sample;
    sample.m_Accelerometer = {1.0f, 2.0f, 3.0f};
    {
        // The inner scope destroys the writer before the file is read; without it, rows still
        // waiting in the batch would be missing from the text.
        VCSVDataWriter writer(path);
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(writer.WriteSample(s_All, sample));
    }
    std::string const Text = ReadText(path);
    // 1000 rows and the header line.
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 1001);
    std::string const Row = "1,2,3,0,0,0,0,0,0,0,0,0,\n";
    // The count alone would not notice a damaged last row, so the end of the file is compared too.
    EXPECT_EQ(Text.compare(Text.size() - Row.size(), Row.size(), Row), 0);

    // The recorder has to exist before the writer goes away, because the message comes from the
    // destructor; the block below ends before the lines are fetched.
    VLogRecorder const Log;
    {
        VCSVDataWriter full("/dev/full");
        // This succeeds because the row only reaches the buffer. The device refuses it during
        // destruction, where no result can be returned, which leaves the log as the only report.
        ASSERT_TRUE(full.WriteSample(s_All, sample));
    }
    std::vector<std::string> const Lines = Log.Lines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "2:KestrixDownload -> The CSV sample file /dev/full was left incomplete: " +
                            std::string(ZEL::IResult(ZEL::Result::DiskFull).Description())),
              Lines.end());
}

// A dump of two accelerometer lines, one gyroscope line and the low-g timing, as the debug download writes them.
class CSVDataReaderTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Directory.IsValid()); }
    std::string Prefix() const { return (m_Directory / "dump").string(); }
    void Write(char const* i_pSuffix, std::string const& i_rText)
    {
        WriteText(m_Directory.Path() / (std::string("dump") + i_pSuffix), i_rText);
    }
    void WriteLowG()
    {
        // At 16 MHz these are 1 s and 1.01 s: the two records lie 160000 ticks, or 10 ms, apart.
        Write(".lowg-timing.csv", "index,timestamp\n0,16000000\n1,16160000\n");
        // The second line has a y that is no number and an empty z, for the test of fields that do
        // not convert.
        Write(".lowg-accel.csv", "x,y,z\n2048,-2048,7\n5,x,\n");
        Write(".lowg-gyro.csv", "x,y,z\n1000,0,-1000\n");
        Write(".lowg-mag.csv", "x,y,z\n100,200,300\n");
    }

    VTempDirectory m_Directory;
};

TEST_F(CSVDataReaderTest, ReadsRawLinesAsConvertedSamplesOutputByOutput)
{
    WriteLowG();
    VCSVDataReader reader(Prefix(), {});
    // No high-g dump; the magnetometer never announced.
    EXPECT_EQ(reader.OutputFlags(), EKestrixOutput::EAccelerometer | EKestrixOutput::EGyroscope);
    KestrixDownload::TKestrixTimeRecords const lowG = {{0, ZEL::ITick<16000000>(16000000)},
                                                        {1, ZEL::ITick<16000000>(16160000)}};
    // The low-g outputs share one timing dump, so the magnetometer gets the same records as the
    // gyroscope even though the flags leave it out.
    EXPECT_EQ(reader.TimeRecords(EKestrixOutput::EGyroscope), lowG);
    EXPECT_EQ(reader.TimeRecords(EKestrixOutput::EMagnetometer), lowG);
    EXPECT_TRUE(reader.TimeRecords(EKestrixOutput::EHighGAccelerometer).empty());

    VKestrixSample sample;
    // One call takes one line from the dump of each requested output.
    ASSERT_TRUE(reader.UpdateSample(EKestrixOutput::EAccelerometer | EKestrixOutput::EGyroscope, sample));
    EXPECT_EQ(sample.m_Accelerometer, ZEL::KestrixConvertVector(EKestrixOutput::EAccelerometer, {2048, -2048, 7}));
    EXPECT_EQ(sample.m_Gyroscope, ZEL::KestrixConvertVector(EKestrixOutput::EGyroscope, {1000, 0, -1000}));
    // The magnetometer's header is not read as a sample.
    ASSERT_TRUE(reader.UpdateSample(EKestrixOutput::EMagnetometer, sample));
    EXPECT_EQ(sample.m_Magnetometer, ZEL::KestrixConvertVector(EKestrixOutput::EMagnetometer, {100, 200, 300}));

    // Fields that do not convert, or are missing, read as 0, not as the line before.
    ASSERT_TRUE(reader.UpdateSample(EKestrixOutput::EAccelerometer, sample));
    EXPECT_EQ(sample.m_Accelerometer, ZEL::KestrixConvertVector(EKestrixOutput::EAccelerometer, {5, 0, 0}));

    // Past the end, and outputs without a dump, fail; the sample keeps its values; empty flags succeed.
    VKestrixSample const before = sample;
    // Each output keeps its own position: the accelerometer's two lines went to the first and
    // third calls, the gyroscope's single line to the first.
    EXPECT_FALSE(reader.UpdateSample(EKestrixOutput::EAccelerometer, sample));
    EXPECT_FALSE(reader.UpdateSample(EKestrixOutput::EGyroscope, sample));
    EXPECT_FALSE(reader.UpdateSample(EKestrixOutput::EGyroscopeBias, sample));
    EXPECT_FALSE(reader.UpdateSample(EKestrixOutput::EHighGAccelerometer, sample));
    EXPECT_EQ(sample.m_Accelerometer, before.m_Accelerometer);
    EXPECT_EQ(sample.m_Gyroscope, before.m_Gyroscope);
    EXPECT_TRUE(reader.UpdateSample(TOutputs(), sample));
}

TEST_F(CSVDataReaderTest, HighGAndAMissingAccelerometerDump)
{
    // The indices jump from 0 to 3, and the records must keep them as written instead of numbering
    // the lines.
    Write(".highg-timing.csv", "index,timestamp\n0,100\n3,200\n");
    Write(".highg-accel.csv", "x,y,z\n41,0,-41\n");
    VCSVDataReader reader(Prefix(), {});
    // The accelerometer is announced all the same; reading it fails at once.
    EXPECT_EQ(reader.OutputFlags(), EKestrixOutput::EAccelerometer | EKestrixOutput::EHighGAccelerometer);
    EXPECT_TRUE(reader.TimeRecords(EKestrixOutput::EAccelerometer).empty());
    KestrixDownload::TKestrixTimeRecords const highG = {{0, ZEL::ITick<16000000>(100)},
                                                         {3, ZEL::ITick<16000000>(200)}};
    EXPECT_EQ(reader.TimeRecords(EKestrixOutput::EHighGAccelerometer), highG);
    VKestrixSample sample;
    // The failing call must leave the high-g line unread: the dump has just this one, and the next
    // call expects it.
    EXPECT_FALSE(reader.UpdateSample(EKestrixOutput::EAccelerometer | EKestrixOutput::EHighGAccelerometer, sample));
    ASSERT_TRUE(reader.UpdateSample(EKestrixOutput::EHighGAccelerometer, sample));
    EXPECT_EQ(sample.m_HighGAccelerometer,
              ZEL::KestrixConvertVector(EKestrixOutput::EHighGAccelerometer, {41, 0, -41}));
}

TEST_F(CSVDataReaderTest, TheTimeMapIsBuiltOnceAndReplacesTheCallersContentsOnEveryCall)
{
    WriteLowG();
    // Two points that map each time to itself, the result when there is neither a given map nor
    // enough beacons.
    TKestrixTimeMap const identity = {{0.0, 0.0}, {1.0, 1.0}};
    struct VCase
    {
        char const* m_pName;
        char const* m_pHardSync; // null: no hard-sync dump
        TKestrixTimeMap m_Given;
    };
    // Fifty beacons 640000 ticks apart, which is 40 ms at 16 MHz or 25 Hz, starting at 1000 s.
    // Frame 49 is delivered at 1001.96 s and stands for output time 49 / 25 = 1.96 s.
    std::string beacons = "frame_number,delivery_time,predicted_time,predicted_period\n";
    for (int frame = 0; frame < 50; ++frame)
        beacons += std::to_string(frame) + "," + std::to_string(1000 * 16000000LL + frame * 640000LL) + ",0,0,\n";
    // The cases keep pointers into the beacon text, so it must be complete before this table is
    // built and unchanged while it is used.
    VCase const cases[] = {
        {"no hard sync, no map", nullptr, {}},
        {"one beacon", "frame_number,delivery_time,predicted_time,predicted_period\n3,480000,0,0,\n", {}},
        {"header only", "frame_number,delivery_time,predicted_time,predicted_period\n", {}},
        {"given map", beacons.c_str(), {{0.0, 5.0}, {2.0, 7.0}}},
        {"beacons", beacons.c_str(), {}},
    };
    for (VCase const& test : cases)
    {
        SCOPED_TRACE(test.m_pName);
        // The directory is shared by all cases, so the dump of the case before has to go first.
        // Removing a file that does not exist is no error, which covers the first case.
        boost::filesystem::remove(m_Directory.Path() / "dump.hard_sync.csv");
        if (test.m_pHardSync != nullptr)
            Write(".hard_sync.csv", test.m_pHardSync);
        VCSVDataReader reader(Prefix(), test.m_Given);
        // A point that no case expects: if the map were appended to instead of replaced, it would
        // still be at the front.
        TKestrixTimeMap map = {{-1.0, -1.0}};
        reader.FillTimeMap(map);
        TKestrixTimeMap const first = map;
        if (std::string(test.m_pName) == "beacons")
        {
            // Output time frame / 25 at the beacons' delivery.
            ASSERT_GE(first.size(), 2u);
            // The first of each pair is sensor time in seconds, the second is output time.
            EXPECT_NEAR(first.front().first, 1000.0, 1e-6);
            EXPECT_NEAR(first.front().second, 0.0, 1e-6);
            // Sensor and output time advance equally between the ends, since these beacons show no
            // drift.
            EXPECT_NEAR(first.back().first - first.front().first, first.back().second - first.front().second, 1e-6);
        }
        else
        {
            // A given map wins even when usable beacons are present; a single beacon or a bare
            // header falls back to the identity.
            EXPECT_EQ(first, test.m_Given.empty() ? identity : test.m_Given);
        }
        // The same map again, into the same vector and into a fresh one.
        reader.FillTimeMap(map);
        EXPECT_EQ(map, first);
        TKestrixTimeMap fresh;
        reader.FillTimeMap(fresh);
        EXPECT_EQ(fresh, first);
    }
}
} // namespace
