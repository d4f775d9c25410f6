// Downloads queued through the job manager: arguments refused at queueing with nothing queued, and a download and a
// debug download whose progress and completion reach the manager's subscribers.
#include "JobManagerTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <boost/filesystem/operations.hpp>

#include <limits>

namespace KestrixJobTest
{
namespace
{
// Checks the job manager from the queueing call to the files on disk, with a temporary directory
// per test. Each test starts an emulator before the managers, waits until the sensor is listed as
// usable, and only then reads its stored session over the link to fill the capture record.
// Requests go through Queue, whose result tells only whether the job was accepted; the outcome
// arrives later in m_Recorder under the job's id. Tests therefore wait for a completion before
// looking at progress or output files.
class DownloadSessionsTest : public JobManagerTest
{
protected:
    DownloadSessionsTest()
    {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a
        // literal.
        char pattern[] = "/tmp/qdsXXXXXX";
        m_Output = ::mkdtemp(pattern);
    }
    ~DownloadSessionsTest() override
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor. This
        // body runs before the base destructor shuts the managers down, so jobs should have
        // completed by then.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_Output, ignored);
    }
    std::size_t OutputFiles() const
    {
        return static_cast<std::size_t>(std::distance(boost::filesystem::directory_iterator(m_Output),
                                                      boost::filesystem::directory_iterator()));
    }

    boost::filesystem::path m_Output;
};

TEST_F(DownloadSessionsTest, ArgumentsThatCannotWorkAreRefusedWithNothingQueued)
{
    Emulator(12345, {"--sessions", "1", "--seconds", "2"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    ZEL::IKestrixCaptureRecord record;
    record.m_SerialNumber = SerialText(12345);
    record.m_Session = StoredSessions(12345).at(0).m_SessionId;
    ZEL::IKestrixCaptureRecord range = record;
    // 1350000 ticks of 135 MHz are 10 ms, so the range below runs from 0.05 s back to 0.02 s: its
    // end lies before its start.
    range.m_Period = ZEL::ITick<135000000>(1350000);
    range.m_Start = 5.0;
    range.m_End = 2.0;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    boost::filesystem::path const path = m_Output / "out.r1k";
    TJobId const id = NextId();
    // A period of 0 would have the R1K writer add 0 to its frame boundary for ever.
    EXPECT_EQ(Queue([&] { return m_pJobs->DownloadSession(id, record, ZEL::ITick<135000000>(0), {}, path); }),
              ZEL::Result::InvalidValue);
    // Only the second waypoint holds the NaN, so a check of the first one alone would let it
    // through.
    EXPECT_EQ(Queue([&] { return m_pJobs->DownloadSession(id, record, ZEL::ITick<135000000>(1350000),
                                                          {{0.0, 1.0}, {1.0, nan}}, path); }),
              ZEL::Result::InvalidValue);
    EXPECT_EQ(Queue([&] { return m_pJobs->DownloadSession(id, range, ZEL::ITick<135000000>(1350000), {}, path,
                                                          KestrixDownload::EDownloadOutputType::ECSV); }),
              ZEL::Result::InvalidValue);
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugDownloadSession(id, SerialText(12345), record.m_Session, "../x",
                                                               m_Output); }),
              ZEL::Result::InvalidValue);
    // Nothing was queued under the id: it is free, and a good download under it runs.
    EXPECT_EQ(m_pJobs->CancelJob(id), ZEL::Result::NotFound);
    // Counted before the good download, which writes into the same directory.
    EXPECT_EQ(OutputFiles(), 0u);
    // Same id, record and path as the refused calls, so those refusals came from the one argument
    // each had changed.
    EXPECT_EQ(Queue([&] { return m_pJobs->DownloadSession(id, record, ZEL::ITick<135000000>(1350000), {}, path); }),
              ZEL::Result::Ok);
    std::optional<ICompletion> const done = m_Recorder.WaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->m_Result, ZEL::Result::Ok) << done->m_Summary;
}

TEST_F(DownloadSessionsTest, ProgressAndCompletionReachTheSubscribers)
{
    Emulator(12345, {"--sessions", "1", "--seconds", "3"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    ZEL::IKestrixCaptureRecord record;
    record.m_SerialNumber = SerialText(12345);
    record.m_Session = StoredSessions(12345).at(0).m_SessionId;
    std::string const uuid = ZEL::KestrixUuidToString(record.m_Session);

    TJobId const download = NextId();
    TJobId const debug = NextId();
    EXPECT_EQ(Queue([&] {
                  return m_pJobs->DownloadSession(download, record, ZEL::ITick<135000000>(1350000), {},
                                                  m_Output / "out.csv", KestrixDownload::EDownloadOutputType::ECSV);
              }),
              ZEL::Result::Ok);
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugDownloadSession(debug, record.m_SerialNumber, record.m_Session, "",
                                                               m_Output); }),
              ZEL::Result::Ok);
    for (TJobId const id : {download, debug})
    {
        std::optional<ICompletion> const done = m_Recorder.WaitCompletion(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->m_Result, ZEL::Result::Ok) << done->m_Summary;
        // rfind from position 0 matches only a prefix; the size and duration that follow vary from
        // run to run.
        EXPECT_EQ(done->m_Summary.rfind("Downloaded session \"" + uuid + "\" of length 00:00:03.000 and size ", 0),
                  0u)
            << done->m_Summary;
        std::vector<float> const progress = m_Recorder.EveryProgress(id);
        ASSERT_FALSE(progress.empty());
        EXPECT_FLOAT_EQ(progress.back(), 1.0f);
        // The direct subscriber's list is checked above, the one delivered through the postal
        // service here; both must end at 1.
        EXPECT_FLOAT_EQ(m_Recorder.Progress(id).back(), 1.0f);
    }
    EXPECT_TRUE(boost::filesystem::exists(m_Output / "out.csv"));
    EXPECT_TRUE(boost::filesystem::exists(m_Output / (uuid + ".lowg-accel.csv")));
}
} // namespace
} // namespace KestrixJobTest
