// The debug download job on an emulated sensor: raw dumps checked against the recorded integers by
// download_check.py, their names, the caches left in place, failures of single dumps, and the dumps read back with
// the CSV sample reader and resampled into the download job's own CSV rows.
#include "DownloadJobTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataWriter.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DebugDownloadJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace KestrixDownloadJobTest;
using KestrixDownload::VDebugDownloadJob;

class DebugDownloadJob : public VEmulatedSensor
{
protected:
    ZEL::IResult Run(std::string const& i_rText)
    {
        VDebugDownloadJob::VArguments const arguments{m_Session.m_SessionId, m_Output.Path(), i_rText};
        EXPECT_EQ(VDebugDownloadJob::CheckArguments(arguments), ZEL::Result::Ok);
        return RunJob<VDebugDownloadJob>(m_pDevice, arguments, m_Summary, m_pServices);
    }
    // Checks the dumps named i_rStem against the signals of a session recorded at rate code 4.
    void ExpectDumps(std::string const& i_rStem, std::string const& i_rOutputs, bool i_bBeacons)
    {
        std::ostringstream arguments;
        arguments.precision(17);
        arguments << "dump " << (m_Output / i_rStem).string() << " --serial " << s_Serial << " --t0 "
                  << static_cast<double>(m_Session.m_StartTick.Tick()) / 16e6 << " --lowg-hz " << LowGHz(4)
                  << " --mag-divisor " << MagnetometerDivisor(4) << " --highg-hz " << s_HighGHz << " --outputs "
                  << i_rOutputs << (i_bBeacons ? " --beacon-hz 25" : "");
        std::string output;
        EXPECT_EQ(RunCheck(arguments.str(), output), 0) << output;
    }
    std::set<std::string> Dumps() const
    {
        std::set<std::string> dumps;
        for (std::string const& name : m_Output.FileNames())
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
                dumps.insert(name);
        return dumps;
    }

    std::shared_ptr<VRecordingServices> m_pServices;
    std::string m_Summary;
};

TEST_F(DebugDownloadJob, DumpsHoldTheRawIntegersAndTheCachesStay)
{
    Plug({"--seconds", "3", "--hard-sync", "--beacon-rate", "25"});
    ASSERT_EQ(Run("dump"), ZEL::Result::Ok) << m_Summary;
    EXPECT_EQ(Dumps(), (std::set<std::string>{"dump.hard_sync.csv", "dump.highg-accel.csv", "dump.highg-timing.csv",
                                              "dump.lowg-accel.csv", "dump.lowg-gyro.csv", "dump.lowg-mag.csv",
                                              "dump.lowg-timing.csv"}));
    ExpectDumps("dump", "accel,gyro,mag,highg", true);
    EXPECT_GT(m_Output.FileNames().size(), Dumps().size()); // the cache files
    EXPECT_EQ(m_Summary.rfind("Downloaded session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                                  "\" of length 00:00:03.000 and size ",
                              0),
              0u)
        << m_Summary;
    EXPECT_EQ(m_pServices->Progress().back(), 1.0f);
}

TEST_F(DebugDownloadJob, AnEmptyTextNamesTheDumpsAfterTheSessionAndOnlyRecordedOutputsAreDumped)
{
    Plug({"--seconds", "2", "--outputs", "accel,gyro,mag"});
    ASSERT_EQ(Run(""), ZEL::Result::Ok) << m_Summary;
    std::string const uuid = ZEL::KestrixUuidToString(m_Session.m_SessionId);
    EXPECT_EQ(Dumps(), (std::set<std::string>{uuid + ".lowg-accel.csv", uuid + ".lowg-gyro.csv",
                                              uuid + ".lowg-mag.csv", uuid + ".lowg-timing.csv"}));
    ExpectDumps(uuid, "accel,gyro,mag", false);
}

TEST_F(DebugDownloadJob, TextsThatWouldNameFilesElsewhereAreRefused)
{
    struct VCase
    {
        std::string m_Text;
        bool m_bValid;
    };
    VCase const cases[] = {{"", true},       {"a.b", true},   {".", true},  {"..", true},
                           {"../x", false},  {"a/b", false},  {"/", false}, {std::string("a\0b", 3), false}};
    for (VCase const& test : cases)
        EXPECT_EQ(VDebugDownloadJob::CheckArguments({{}, "/tmp", test.m_Text}),
                  test.m_bValid ? ZEL::Result::Ok : ZEL::Result::InvalidValue)
            << test.m_Text;
}

TEST_F(DebugDownloadJob, ADumpThatFailsEndsTheJobWithTheFirstFailureAndTheOthersAreWritten)
{
    Plug({"--seconds", "2"});
    // The gyroscope's dump cannot be created: a directory stands at its name.
    boost::filesystem::create_directory(m_Output / "a.lowg-gyro.csv");
    EXPECT_EQ(Run("a"), ZEL::Result::FileNotOpen);
    EXPECT_EQ(m_Summary, "Download of session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                             "\" failed: " + ZEL::IResult(ZEL::Result::FileNotOpen).Description());
    for (char const* pSuffix : {".lowg-timing.csv", ".lowg-accel.csv", ".lowg-mag.csv", ".highg-accel.csv"})
        EXPECT_GT(boost::filesystem::file_size(m_Output / (std::string("a") + pSuffix)), 20u) << pSuffix;
    // The accelerometer's dump goes to a full device, the gyroscope's cannot be created: the first of them.
    boost::filesystem::create_symlink("/dev/full", m_Output / "b.lowg-accel.csv");
    boost::filesystem::create_directory(m_Output / "b.lowg-gyro.csv");
    EXPECT_EQ(Run("b"), ZEL::Result::DiskFull);
    EXPECT_GT(boost::filesystem::file_size(m_Output / "b.highg-accel.csv"), 1000u);
}

TEST_F(DebugDownloadJob, ACacheThatCannotBeReadFailsTheJobInsteadOfCuttingItsDumpShort)
{
    Plug({"--seconds", "6"});
    // The accelerometer's dump is a pipe of one page that this test reads: the job waits inside that dump, its
    // transfer ended and the caches complete, until the gyroscope's cache has become unreadable (a directory in
    // its place: opened, its reads fail).
    boost::filesystem::path const pipe = m_Output / "c.lowg-accel.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    int const fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int const pipeBytes = ::fcntl(fd, F_SETPIPE_SZ, 4096);
    EXPECT_GT(pipeBytes, 0);
    m_pServices = std::make_shared<VRecordingServices>();
    auto const pJob = ZEL::MakeShared<VDebugDownloadJob>(
        m_pServices, ZEL::TKestrixJobId(1), VDebugDownloadJob::VArguments{m_Session.m_SessionId, m_Output.Path(), "c"});
    pJob->Execute(m_pDevice);
    struct pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, s_JobMilliseconds), 1);
    // Read to the end whatever happens: the job must not be left waiting on the pipe.
    boost::filesystem::path const gyroscope = m_Output / "c.lowg-gyro-uncal.bin";
    EXPECT_TRUE(boost::filesystem::remove(gyroscope));
    EXPECT_TRUE(boost::filesystem::create_directory(gyroscope));
    std::size_t piped = 0;
    for (char buffer[4096];;)
    {
        ssize_t const count = ::read(fd, buffer, sizeof(buffer));
        if (count == 0)
            break; // the job closed the dump
        if (count > 0)
            piped += static_cast<std::size_t>(count);
        else if (errno != EAGAIN || ::poll(&ready, 1, s_JobMilliseconds) != 1)
            break;
    }
    ::close(fd);
    EXPECT_GT(piped, static_cast<std::size_t>(pipeBytes)) << "the job did not wait inside the dump";

    EXPECT_EQ(m_pServices->WaitForEnd(), std::optional<ZEL::IResult>(ZEL::Result::FileIOFailure));
    EXPECT_EQ(pJob->Summary(), "Download of session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                                   "\" failed: " + ZEL::IResult(ZEL::Result::FileIOFailure).Description());
    // The other dumps are written all the same.
    for (char const* pSuffix : {".lowg-timing.csv", ".lowg-mag.csv", ".highg-accel.csv"})
        EXPECT_GT(boost::filesystem::file_size(m_Output / (std::string("c") + pSuffix)), 20u) << pSuffix;
}

TEST_F(DebugDownloadJob, AFailedTransferWritesNoDump)
{
    Plug({"--seconds", "10", "--vanish-after", "30"});
    EXPECT_FALSE(Run("gone"));
    EXPECT_TRUE(Dumps().empty());
}

// The rows of a CSV sample file, each cut to the accelerometer, gyroscope and high-g columns.
std::vector<std::string> ReaderColumns(boost::filesystem::path const& i_rPath)
{
    std::ifstream file(i_rPath.string());
    std::vector<std::string> rows;
    for (std::string line; std::getline(file, line);)
    {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        if (fields.size() < 12)
            continue;
        rows.push_back(fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3] + "," + fields[4] + "," +
                       fields[5] + "," + fields[9] + "," + fields[10] + "," + fields[11]);
    }
    return rows;
}

TEST_F(DebugDownloadJob, DumpsReadBackAndResampledGiveTheDownloadJobsRows)
{
    Plug({"--seconds", "3"});
    ASSERT_EQ(Run("dump"), ZEL::Result::Ok) << m_Summary;
    KestrixDownload::VDownloadJob::VArguments download;
    download.m_CaptureRecord.m_Session = m_Session.m_SessionId;
    download.m_OutputPath = m_Output / "job.csv";
    download.m_OutputType = KestrixDownload::EDownloadOutputType::ECSV;
    ASSERT_EQ(RunJob<KestrixDownload::VDownloadJob>(m_pDevice, download, m_Summary, m_pServices), ZEL::Result::Ok)
        << m_Summary;

    // The job's time line: sensor time from the first sample (output 0) to the last sample's end.
    double const start = static_cast<double>(m_Session.m_StartTick.Tick()) / 16e6;
    double const end = static_cast<double>(m_Session.m_EndTick.Tick()) / 16e6;
    KestrixDownload::TKestrixTimeMap map;
    KestrixDownload::BuildTimeMapFromDriftWaypoints(map, start, 0.0, end - start, {{0.0, 1.0}, {1.0, 1.0}});
    KestrixDownload::VCSVDataReader reader((m_Output / "dump").string(), map);
    EXPECT_EQ(reader.OutputFlags(), ZEL::IBitFlags<ZEL::EKestrixOutput>(std::uint8_t(0x83)));
    KestrixDownload::VKestrixResample::TWriters writers;
    writers.push_back(std::make_unique<KestrixDownload::VCSVDataWriter>((m_Output / "read.csv").string()));
    KestrixDownload::VKestrixResample resample(reader, writers, reader.OutputFlags());
    EXPECT_TRUE(resample.Resample(ZEL::ITick<135000000>(600000), 0.0));
    EXPECT_TRUE(static_cast<KestrixDownload::VCSVDataWriter&>(*writers.front()).Close());

    std::vector<std::string> const job = ReaderColumns(m_Output / "job.csv");
    std::vector<std::string> const read = ReaderColumns(m_Output / "read.csv");
    // The header and 3 s at 225 Hz (the last instant may fall a fraction of a tick past the last sample).
    ASSERT_GE(job.size(), 3u * 225u);
    ASSERT_LE(job.size(), 3u * 225u + 1u);
    EXPECT_EQ(read, job);
}
} // namespace
