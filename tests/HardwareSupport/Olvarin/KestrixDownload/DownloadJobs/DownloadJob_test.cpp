// The download job on an emulated sensor: its CSV and R1K files checked against the recorded signals by
// download_check.py at each row's time on the time line the job chose, the cache files removed, the summary forms,
// progress, and the failures of the range lookup, the transfer and the output.
#include "DownloadJobTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixDownload/DownloadJob.h"

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <csignal>
#include <future>
#include <regex>
#include <sys/resource.h>
#include <sstream>

namespace
{
using namespace KestrixDownloadJobTest;
using KestrixDownload::EDownloadOutputType;
using KestrixDownload::VDownloadJob;

constexpr double s_HundredHz = 1350000; // the ranges' period, in 135 MHz ticks

double MagnetometerHz(int i_Code)
{
    return LowGHz(i_Code) / (MagnetometerDivisor(i_Code) + 1);
}

// Where the rows of a CSV download stand: row k at true time m_T0 + k m_Dt; m_MinRows to m_MaxRows rows unless
// negative.
struct VRows
{
    double m_T0;
    double m_Dt;
    long m_MinRows = -1;
    long m_MaxRows = -1;
};

class DownloadJob : public VEmulatedSensor
{
protected:
    // The job's arguments for the listed session into the output directory.
    VDownloadJob::VArguments Arguments(std::string const& i_rFile, EDownloadOutputType i_Type) const
    {
        VDownloadJob::VArguments arguments;
        arguments.m_CaptureRecord.m_SerialNumber = "SN012345";
        arguments.m_CaptureRecord.m_Session = m_Session.m_SessionId;
        arguments.m_CaptureRecord.m_Period = ZEL::ITick<135000000>(static_cast<long long>(s_HundredHz));
        arguments.m_OutputPath = m_Output / i_rFile;
        arguments.m_OutputType = i_Type;
        return arguments;
    }
    // A range in periods of 100 Hz (an end of 0: the whole session).
    static void Range(VDownloadJob::VArguments& io_rArguments, int i_Kind, double i_Start, double i_End)
    {
        io_rArguments.m_CaptureRecord.m_RangeKind = static_cast<TUInt8>(i_Kind);
        io_rArguments.m_CaptureRecord.m_Start = i_Start;
        io_rArguments.m_CaptureRecord.m_End = i_End;
    }

    // Runs the job to its end; its result, with its summary in m_Summary.
    ZEL::IResult Run(VDownloadJob::VArguments const& i_rArguments)
    {
        EXPECT_EQ(KestrixDownload::CheckDownloadArguments(i_rArguments), ZEL::Result::Ok);
        return RunJob<VDownloadJob>(m_pDevice, i_rArguments, m_Summary, m_pServices);
    }

    // Checks the CSV file against the signals; i_rOutputs the outputs the session recorded.
    void ExpectSignals(std::string const& i_rFile, VRows const& i_rRows, int i_RateCode = 4,
                       std::string const& i_rOutputs = "accel,gyro,mag,highg")
    {
        std::ostringstream arguments;
        arguments.precision(17);
        arguments << "csv " << (m_Output / i_rFile).string() << " --serial " << s_Serial << " --t0 " << i_rRows.m_T0
                  << " --dt " << i_rRows.m_Dt << " --lowg-hz " << LowGHz(i_RateCode) << " --mag-hz "
                  << MagnetometerHz(i_RateCode) << " --highg-hz " << s_HighGHz << " --outputs " << i_rOutputs;
        if (i_rRows.m_MinRows >= 0)
            arguments << " --rows " << i_rRows.m_MinRows << " " << i_rRows.m_MaxRows;
        std::string output;
        EXPECT_EQ(RunCheck(arguments.str(), output), 0) << output;
    }

    // The sensor time of the session's first sample, in seconds.
    double FirstSampleSeconds() const { return static_cast<double>(m_Session.m_StartTick.Tick()) / 16e6; }

    std::shared_ptr<VRecordingServices> m_pServices;
    std::string m_Summary;
};

// The output period of rate code 4, 225 Hz.
constexpr double s_Period225 = 600000 / 135e6;

TEST_F(DownloadJob, AWholeSessionAsCsvAndAsR1KWithItsSummaryAndProgressAndNoCacheLeft)
{
    Plug({"--seconds", "6"});
    ASSERT_EQ(Run(Arguments("out.csv", EDownloadOutputType::ECSV)), ZEL::Result::Ok) << m_Summary;
    // Session 0 starts at true time 1000 s; 6 s at 225 Hz hold 1350 output periods (the last instant may fall a
    // fraction of a tick past the last sample as the cache records it).
    ExpectSignals("out.csv", {1000.0, s_Period225, 1349, 1350});
    std::string const uuid = ZEL::KestrixUuidToString(m_Session.m_SessionId);
    EXPECT_TRUE(std::regex_match(m_Summary, std::regex("Downloaded session \"" + uuid +
                                                       "\" of length 00:00:06\\.000 and size [0-9.]+ KiB in "
                                                       "00:00:[0-9][0-9]\\.[0-9]{3}\\.")))
        << m_Summary;
    std::vector<float> const progress = m_pServices->Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_EQ(m_pServices->EndCount(), 1u);

    // Any type but 0 writes R1K: the same rows as float32, one sample per source frame.
    VDownloadJob::VArguments r1k = Arguments("out.r1k", EDownloadOutputType(7));
    ASSERT_EQ(Run(r1k), ZEL::Result::Ok) << m_Summary;
    std::string output;
    EXPECT_EQ(RunCheck("r1k " + (m_Output / "out.r1k").string() + " --csv " + (m_Output / "out.csv").string() +
                           " --serial " + std::to_string(s_Serial) + " --serial-text SN012345",
                       output),
              0)
        << output;
    EXPECT_EQ(m_Output.FileNames(), (std::set<std::string>{"out.csv", "out.r1k"}));
}

TEST_F(DownloadJob, ARangeOnTheSensorClockStartsAtItsStart)
{
    Plug({"--seconds", "6"});
    // 1001.5 s to 1004.5 s of the sensor clock, in periods of 100 Hz.
    VDownloadJob::VArguments arguments = Arguments("range.csv", EDownloadOutputType::ECSV);
    Range(arguments, 0, 100150.0, 100450.0);
    ASSERT_EQ(Run(arguments), ZEL::Result::Ok) << m_Summary;
    ExpectSignals("range.csv", {1001.5, s_Period225});

    // A range before the session: no records, the lookup's failure.
    Range(arguments, 0, 1000.0, 2000.0);
    EXPECT_EQ(Run(arguments), ZEL::Result::NotFound);
    EXPECT_EQ(m_Summary, "Download of session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                             "\" failed while trying to determine the record range: " +
                             ZEL::IResult(ZEL::Result::NotFound).Description());
    EXPECT_EQ(m_Output.FileNames(), (std::set<std::string>{"range.csv"}));
}

TEST_F(DownloadJob, HardSyncSessionsComeOutOnTheBeaconLine)
{
    Plug({"--seconds", "6", "--hard-sync", "--beacon-rate", "25", "--drift-ppm", "200"});
    // The whole session from its first sample, at true time 1000 s.
    ASSERT_EQ(Run(Arguments("whole.csv", EDownloadOutputType::ECSV)), ZEL::Result::Ok) << m_Summary;
    ExpectSignals("whole.csv", {1000.0, s_Period225});
    // Kind 2 counts in beacon time, true time: rows from 1001.5 s on.
    VDownloadJob::VArguments arguments = Arguments("beacons.csv", EDownloadOutputType::ECSV);
    Range(arguments, 2, 100150.0, 100450.0);
    ASSERT_EQ(Run(arguments), ZEL::Result::Ok) << m_Summary;
    ExpectSignals("beacons.csv", {1001.5, s_Period225});
    // Kind 0 counts on the sensor clock: rows from that time taken onto the beacon line.
    arguments = Arguments("sensor.csv", EDownloadOutputType::ECSV);
    Range(arguments, 0, 100150.0, 100450.0);
    ASSERT_EQ(Run(arguments), ZEL::Result::Ok) << m_Summary;
    ExpectSignals("sensor.csv", {1001.5 / 1.0002, s_Period225});
}

TEST_F(DownloadJob, DriftWaypointsPutTheRowsOnTrueTime)
{
    Plug({"--seconds", "6", "--drift-ppm", "100"});
    VDownloadJob::VArguments arguments = Arguments("drift.csv", EDownloadOutputType::ECSV);
    arguments.m_DriftRatioWaypoints = {{0.0, 1.0 / 1.0001}, {1.0, 1.0 / 1.0001}};
    ASSERT_EQ(Run(arguments), ZEL::Result::Ok) << m_Summary;
    ExpectSignals("drift.csv", {FirstSampleSeconds() / 1.0001, s_Period225});
}

// Rate codes whose periods are no whole number of hertz: the last row is still on time. Their samples lie a
// fraction of a 16 MHz tick off the whole ticks the cache records them at, so the instant of the session's last
// sample may fall just past it and end the output one row early.
class DownloadJobRates : public DownloadJob, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(DownloadJobRates, RowsFollowTheExactPeriod)
{
    auto const [code, seconds] = GetParam();
    Plug({"--seconds", std::to_string(seconds), "--rate", std::to_string(code)});
    ASSERT_EQ(Run(Arguments("rate.csv", EDownloadOutputType::ECSV)), ZEL::Result::Ok) << m_Summary;
    long const periods = std::lround(seconds * LowGHz(code));
    ExpectSignals("rate.csv", {1000.0, 1.0 / LowGHz(code), periods - 1, periods}, code);
}

INSTANTIATE_TEST_SUITE_P(Codes, DownloadJobRates, ::testing::Values(std::make_pair(1, 6), std::make_pair(10, 11)));

// Sessions too short to give a row: none of their records holds a sample (a millisecond at 102 Hz), or the one
// sample of a millisecond at 1125 Hz. Either format ends with NotFound, the failure summary and no file.
class DownloadJobNoRows : public DownloadJob, public ::testing::WithParamInterface<char const*>
{
};

TEST_P(DownloadJobNoRows, EndsWithNotFoundAndNoFile)
{
    Plug({"--seconds", "0.001", "--outputs", "accel", "--rate", GetParam()});
    for (EDownloadOutputType const type : {EDownloadOutputType::ECSV, EDownloadOutputType::ER1K})
    {
        EXPECT_EQ(Run(Arguments("none.out", type)), ZEL::Result::NotFound) << int(type);
        EXPECT_EQ(m_Summary, "Download of session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                                 "\" failed: " + ZEL::IResult(ZEL::Result::NotFound).Description());
        EXPECT_TRUE(m_Output.FileNames().empty()) << int(type);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, DownloadJobNoRows, ::testing::Values("10", "0"));

TEST_F(DownloadJob, AnOutputThatCannotBeWrittenFailsTheJobAndLeavesNoFileOfItsOwn)
{
    Plug({"--seconds", "2"});
    std::string const uuid = ZEL::KestrixUuidToString(m_Session.m_SessionId);
    // A link to a full device: the job fails with DiskFull in either format; the link, which was there before,
    // stays.
    for (char const* pFile : {"full.csv", "full.r1k"})
    {
        boost::filesystem::create_symlink("/dev/full", m_Output / pFile);
        EDownloadOutputType const type =
            std::string(pFile).ends_with(".csv") ? EDownloadOutputType::ECSV : EDownloadOutputType::ER1K;
        EXPECT_EQ(Run(Arguments(pFile, type)), ZEL::Result::DiskFull) << pFile;
        EXPECT_EQ(m_Summary, "Download of session \"" + uuid + "\" failed: " +
                                 ZEL::IResult(ZEL::Result::DiskFull).Description());
    }
    EXPECT_EQ(m_Output.FileNames(), (std::set<std::string>{"full.csv", "full.r1k"}));

    // A file size limit below the outputs' size (the cache files stay below it): the partly written files go.
    struct rlimit const before = [] {
        struct rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        return limit;
    }();
    struct rlimit limited = before;
    limited.rlim_cur = 32 * 1024;
    auto const previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    ZEL::IResult const csv = Run(Arguments("big.csv", EDownloadOutputType::ECSV));
    ZEL::IResult const r1k = Run(Arguments("big.r1k", EDownloadOutputType::ER1K));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    // A file grown past its size limit (EFBIG) counts as a full disk in both formats.
    EXPECT_EQ(csv, ZEL::Result::DiskFull);
    EXPECT_EQ(r1k, ZEL::Result::DiskFull);
    EXPECT_EQ(m_Output.FileNames(), (std::set<std::string>{"full.csv", "full.r1k"}));

    // A missing directory: the cache files beside the output cannot be made either.
    EXPECT_FALSE(Run(Arguments("missing/out.csv", EDownloadOutputType::ECSV)));
    EXPECT_EQ(m_Output.FileNames(), (std::set<std::string>{"full.csv", "full.r1k"}));
}

TEST_F(DownloadJob, ASensorUnpluggedMidTransferEndsTheJobWithTheLinksFailure)
{
    Plug({"--seconds", "10", "--vanish-after", "30"});
    ZEL::IResult const result = Run(Arguments("gone.csv", EDownloadOutputType::ECSV));
    EXPECT_FALSE(result) << result.Description();
    EXPECT_NE(m_Summary.find("failed: "), std::string::npos) << m_Summary;
    EXPECT_TRUE(m_Output.FileNames().empty());
}
} // namespace

namespace
{
using namespace KestrixDownloadJobTest;
using KestrixDownload::EDownloadOutputType;
using KestrixDownload::VDownloadJob;

class DownloadJobCancel : public VEmulatedSensor
{
protected:
    VDownloadJob::VArguments Arguments() const
    {
        VDownloadJob::VArguments arguments;
        arguments.m_CaptureRecord.m_Session = m_Session.m_SessionId;
        arguments.m_OutputPath = m_Output / "out.csv";
        arguments.m_OutputType = EDownloadOutputType::ECSV;
        return arguments;
    }
    std::shared_ptr<VDownloadJob> Make(VDownloadJob::VArguments const& i_rArguments)
    {
        m_pServices = std::make_shared<VRecordingServices>();
        return ZEL::MakeShared<VDownloadJob>(m_pServices, ZEL::TKestrixJobId(1), i_rArguments);
    }
    void ExpectCanceledWithNothingLeft(VDownloadJob const& i_rJob)
    {
        EXPECT_EQ(m_pServices->WaitForEnd(), std::optional<ZEL::IResult>(ZEL::Result::Canceled));
        EXPECT_EQ(i_rJob.Summary(), "Download of session \"" + ZEL::KestrixUuidToString(m_Session.m_SessionId) +
                                        "\" failed: " + ZEL::IResult(ZEL::Result::Canceled).Description());
        EXPECT_TRUE(m_Output.FileNames().empty());
        EXPECT_EQ(m_pServices->EndCount(), 1u);
    }

    std::shared_ptr<VRecordingServices> m_pServices;
};

TEST_F(DownloadJobCancel, BeforeExecuteOrDuringTheRangeLookupNoTransferStarts)
{
    Plug({"--seconds", "2"});
    auto const pEarly = Make(Arguments());
    pEarly->Cancel();
    pEarly->Execute(m_pDevice);
    ExpectCanceledWithNothingLeft(*pEarly);
    EXPECT_TRUE(m_pServices->Progress().empty());

    // The lookup's reply waits behind a held postal service until the cancel has come.
    VDownloadJob::VArguments arguments = Arguments();
    arguments.m_CaptureRecord.m_Period = ZEL::ITick<135000000>(1350000);
    arguments.m_CaptureRecord.m_Start = 100050.0;
    arguments.m_CaptureRecord.m_End = 100100.0;
    auto const pLookingUp = Make(arguments);
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    m_pPostal->Post([released] { released.wait(); }, "hold");
    pLookingUp->Execute(m_pDevice);
    pLookingUp->Cancel();
    release.set_value();
    ExpectCanceledWithNothingLeft(*pLookingUp);
    EXPECT_TRUE(m_pServices->Progress().empty());
}

TEST_F(DownloadJobCancel, DuringTheTransferTheCachesGoAndNoOutputIsWritten)
{
    Plug({"--seconds", "20", "--throttle", "50000"});
    auto const pJob = Make(Arguments());
    pJob->Execute(m_pDevice);
    ASSERT_TRUE(KestrixUsbTest::WaitUntil([&] { return !m_pServices->Progress().empty(); }));
    pJob->Cancel();
    ExpectCanceledWithNothingLeft(*pJob);
}
} // namespace
