// The four small jobs on emulated sensors: the session list, a session's tag, deleting every session and the
// printed preview, each through the job manager with its summary and progress.
#include "JobManagerTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>

namespace KestrixJobTest
{
namespace
{
using ZEL::IKestrixUuid;

// The text a list job sums a sensor's sessions up with.
std::string UuidLines(std::vector<ZEL::IKestrixSessionInfo> const& i_rSessions)
{
    // The separator goes in front of each entry but the first, so n sessions give n - 1 line
    // breaks and no trailing one. An empty list gives an empty string, not the sentence a list job
    // reports for an empty sensor, so that case is compared with a literal instead.
    std::string text;
    for (ZEL::IKestrixSessionInfo const& rSession : i_rSessions)
    {
        if (!text.empty())
            text.append("\n");
        text.append("uuid: ").append(ZEL::KestrixUuidToString(rSession.m_SessionId));
    }
    return text;
}

TEST_F(JobManagerTest, ListSessionsNamesTheStoredSessionsInOrder)
{
    Emulator(12345, {"--sessions", "3", "--seconds", "2"});
    Emulator(23456, {"--sessions", "0"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    ASSERT_TRUE(WaitUsable(23456));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    ASSERT_EQ(Sessions.size(), 3u);

    TJobId const Three = NextId();
    TJobId const None = NextId();
    // The Ok checked here is only what queueing returns. How the job itself ended arrives later in
    // its completion, looked up by the id taken beforehand.
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(Three, SerialText(12345)); }), ZEL::Result::Ok);
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(None, SerialText(23456)); }), ZEL::Result::Ok);

    std::optional<ICompletion> const First = m_Recorder.WaitCompletion(Three);
    ASSERT_TRUE(First);
    EXPECT_EQ(First->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(First->m_Summary, UuidLines(Sessions));
    // Three entries need two separators. This holds the count apart from the helper that built the
    // expected text.
    EXPECT_EQ(std::count(First->m_Summary.begin(), First->m_Summary.end(), '\n'), 2);
    std::vector<float> const EveryProgress = m_Recorder.EveryProgress(Three);
    // Calling back() on an empty vector is undefined, so the test stops here if no progress was
    // recorded.
    ASSERT_FALSE(EveryProgress.empty());
    EXPECT_FLOAT_EQ(EveryProgress.back(), 1.0f);
    EXPECT_FLOAT_EQ(m_Recorder.Progress(Three).back(), 1.0f);

    std::optional<ICompletion> const Empty = m_Recorder.WaitCompletion(None);
    ASSERT_TRUE(Empty);
    EXPECT_EQ(Empty->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(Empty->m_Summary, "Device contains no sessions.");
    // A reply that announces no session is all done.
    EXPECT_EQ(m_Recorder.EveryProgress(None), std::vector<float>{1.0f});
}

TEST_F(JobManagerTest, SessionTagIsTheSummaryAndAnUnknownSessionFailsQuietly)
{
    Emulator(12345, {"--sessions", "2", "--seconds", "2", "--tag", "Sprint 4 x 30m"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    ASSERT_EQ(Sessions.size(), 2u);

    TJobId const Known = NextId();
    TJobId const Unknown = NextId();
    // The missing id is a stored one with each bit of its last byte flipped, for example 0x3A to
    // 0xC5. XOR with 0xFF changes any byte value, so the result is sure to differ from the id it
    // was copied from.
    IKestrixUuid Missing = Sessions[1].m_SessionId;
    Missing[15] ^= 0xFF;
    EXPECT_EQ(Queue([&] { return m_pJobs->SessionTag(Known, SerialText(12345), Sessions[1].m_SessionId); }),
              ZEL::Result::Ok);
    // Queueing an unknown session still returns Ok; the failure shows only in the completion, as a
    // false result with an empty summary.
    EXPECT_EQ(Queue([&] { return m_pJobs->SessionTag(Unknown, SerialText(12345), Missing); }), ZEL::Result::Ok);

    std::optional<ICompletion> const Tag = m_Recorder.WaitCompletion(Known);
    ASSERT_TRUE(Tag);
    EXPECT_EQ(Tag->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(Tag->m_Summary, "Sprint 4 x 30m");
    // Comparing the whole vector also fixes the number of reports: exactly one, straight to 1.
    EXPECT_EQ(m_Recorder.EveryProgress(Known), std::vector<float>{1.0f});
    EXPECT_EQ(m_Recorder.Progress(Known), std::vector<float>{1.0f});

    std::optional<ICompletion> const Failed = m_Recorder.WaitCompletion(Unknown);
    ASSERT_TRUE(Failed);
    EXPECT_FALSE(Failed->m_Result);
    EXPECT_EQ(Failed->m_Summary, "");
    // An empty progress list proves something only once nothing is still on its way, hence Drain
    // before the check.
    Drain();
    EXPECT_TRUE(m_Recorder.EveryProgress(Unknown).empty());
}

TEST_F(JobManagerTest, DeleteAllEmptiesTheSensorUnlessItRecords)
{
    Emulator(12345, {"--sessions", "2", "--seconds", "2"});
    Emulator(23456, {"--sessions", "2", "--seconds", "2", "--logging", "1"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    ASSERT_TRUE(WaitUsable(23456));

    TJobId const Delete = NextId();
    TJobId const ListAfter = NextId();
    TJobId const Refused = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->DeleteAllSessions(Delete, SerialText(12345)); }), ZEL::Result::Ok);
    // The listing is queued behind the deletion without waiting for it. Its expected summary holds
    // only if jobs for one sensor take effect in the order they were queued.
    EXPECT_EQ(Queue([&] { return m_pJobs->ListSessions(ListAfter, SerialText(12345)); }), ZEL::Result::Ok);
    EXPECT_EQ(Queue([&] { return m_pJobs->DeleteAllSessions(Refused, SerialText(23456)); }), ZEL::Result::Ok);

    std::optional<ICompletion> const Deleted = m_Recorder.WaitCompletion(Delete);
    ASSERT_TRUE(Deleted);
    EXPECT_EQ(Deleted->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(Deleted->m_Summary, "");
    EXPECT_EQ(m_Recorder.EveryProgress(Delete), std::vector<float>{1.0f});
    std::optional<ICompletion> const Listed = m_Recorder.WaitCompletion(ListAfter);
    ASSERT_TRUE(Listed);
    EXPECT_EQ(Listed->m_Summary, "Device contains no sessions.");

    std::optional<ICompletion> const Recording = m_Recorder.WaitCompletion(Refused);
    ASSERT_TRUE(Recording);
    EXPECT_FALSE(Recording->m_Result);
    // Reading the list again shows that the refused deletion left both sessions in place, not just
    // that it reported a failure.
    EXPECT_EQ(StoredSessions(23456).size(), 2u);
}

// The emulator's preview value at a true time: the rounded magnitude of its accelerometer signals (serial s).
double PreviewRaw(std::uint32_t i_Serial, double i_Seconds)
{
    // For serial 12345 the amplitudes are 2000, 3000 and 4000 counts, the frequencies 0.375, 0.625
    // and 0.875 Hz and the phases 3/2 pi, 0 and pi/2. At 1000 s each signal has run whole periods,
    // so the values are -2000, 0 and 4000 and the magnitude sqrt(20000000) rounds to 4472.
    double sum = 0.0;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
        double const Amplitude = 4000.0 * (1 + (i_Serial + axis) % 4) / 4.0;
        double const Frequency = 0.25 + 0.125 * ((i_Serial + 2 * axis) % 8);
        double const Phase = 2.0 * std::numbers::pi * ((i_Serial + 3 * axis) % 12) / 12.0;
        double const Value = Amplitude * std::sin(2.0 * std::numbers::pi * Frequency * i_Seconds + Phase);
        sum += Value * Value;
    }
    return std::round(std::sqrt(sum));
}

TEST_F(JobManagerTest, DebugPreviewPrintsTheSignalAndLeavesNoCache)
{
    // The preview cache goes under TMPDIR: a directory of this test, empty again at the end.
    std::string const Temporary = m_Bus.Directory() + "/tmp";
    // This assertion comes before the environment is changed, so a failure here leaves TMPDIR as
    // it was.
    ASSERT_EQ(::mkdir(Temporary.c_str(), 0700), 0);
    char const* const pOldTemporary = ::getenv("TMPDIR");
    // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
    // variable is kept as an empty string, which the restoring step below takes as the sign to
    // unset it again.
    std::string const OldTemporary = pOldTemporary != nullptr ? pOldTemporary : "";
    ::setenv("TMPDIR", Temporary.c_str(), 1);

    constexpr std::uint32_t s_Serial = 12345;
    constexpr int s_Seconds = 4;
    Emulator(s_Serial, {"--sessions", "1", "--seconds", std::to_string(s_Seconds)});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(s_Serial));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(s_Serial);
    ASSERT_EQ(Sessions.size(), 1u);

    // The cache is private: a link planted at the name a shared directory would give it is neither written
    // through nor removed.
    std::filesystem::path const Victim = m_Bus.Directory() + "/victim";
    // The temporary stream is destroyed at the end of the statement, so the text is written and
    // the file closed before the link to it exists.
    std::ofstream(Victim) << "not a cache";
    std::filesystem::path const Planted =
        std::filesystem::path("/tmp") / (ZEL::KestrixUuidToString(Sessions[0].m_SessionId) + ".preview.bin");
    // create_symlink throws if the name is taken, so a leftover of an earlier run is removed
    // first. Removing a name that does not exist is no error.
    std::filesystem::remove(Planted);
    std::filesystem::create_symlink(Victim, Planted);

    TJobId const Preview = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugPreviewSession(Preview, SerialText(s_Serial), Sessions[0].m_SessionId); }),
              ZEL::Result::Ok);
    std::optional<ICompletion> const Done = m_Recorder.WaitCompletion(Preview);
    std::string const Output = JobOutput();
    // is_symlink looks at the link itself, not its target, so a replaced or deleted link fails
    // here. The remove that follows likewise takes away only the link, and the target can still be
    // read back.
    EXPECT_TRUE(std::filesystem::is_symlink(Planted));
    std::filesystem::remove(Planted);
    std::ifstream victim(Victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), std::istreambuf_iterator<char>()), "not a cache");
    if (OldTemporary.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", OldTemporary.c_str(), 1);
    // A failed ASSERT leaves the function at once. The checks between the wait and this point are
    // therefore EXPECTs, so that the link is removed and TMPDIR restored even when the job never
    // completed.
    ASSERT_TRUE(Done);
    EXPECT_EQ(Done->m_Result, ZEL::Result::Ok);
    EXPECT_EQ(Done->m_Summary, "");
    EXPECT_FLOAT_EQ(m_Recorder.EveryProgress(Preview).back(), 1.0f);
    EXPECT_TRUE(std::filesystem::is_empty(Temporary)) << "the preview cache was left behind";

    std::istringstream lines(Output);
    std::string line;
    int count = 0;
    double previous = 0.0;
    // One g is 2048 counts. Dividing a printed value by this factor turns it back into counts:
    // 4472 counts print as about 21.41 m/s^2.
    double constexpr s_MetresPerCount = 9.80665 / 2048.0;
    while (std::getline(lines, line))
    {
        double seconds = 0.0;
        double value = 0.0;
        char unit[8] = {};
        // The second number ends where the unit begins, so no space is needed between them. %7s
        // leaves room for the terminator in the 8-byte buffer, and a longer unit is cut but still
        // fails the comparison below.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lfs %lf%7s", &seconds, &value, unit), 3) << line;
        EXPECT_STREQ(unit, "m/s^2") << line;
        // Strictly greater rejects repeated times as well as reversed ones. The start value 0 lies
        // below the first time, which is about 1000.
        EXPECT_GT(seconds, previous) << line;
        previous = seconds;
        // The tolerance is one raw count, about 0.0048 m/s^2.
        EXPECT_NEAR(value / s_MetresPerCount, PreviewRaw(s_Serial, seconds), 1.0) << line;
        ++count;
    }
    // 25 samples per second over 4 seconds make 100 lines, so a lost or repeated sample shows even
    // if the remaining lines are right.
    EXPECT_EQ(count, 25 * s_Seconds);
    // The emulator's first session starts at 1000 true seconds.
    EXPECT_EQ(Output.rfind("1000s ", 0), 0u) << Output.substr(0, 200);
}
TEST_F(JobManagerTest, DebugPreviewOfASessionWithoutPreviewRecordsIsFullyDone)
{
    // 10 ms hold no preview sample (25 per second): the transfer's total is 0.
    Emulator(12345, {"--sessions", "1", "--seconds", "0.01"});
    MakeManagers();
    ASSERT_TRUE(WaitUsable(12345));
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = StoredSessions(12345);
    ASSERT_EQ(Sessions.size(), 1u);
    TJobId const Preview = NextId();
    EXPECT_EQ(Queue([&] { return m_pJobs->DebugPreviewSession(Preview, SerialText(12345), Sessions[0].m_SessionId); }),
              ZEL::Result::Ok);
    std::optional<ICompletion> const Done = m_Recorder.WaitCompletion(Preview);
    ASSERT_TRUE(Done);
    EXPECT_EQ(Done->m_Result, ZEL::Result::Ok);
    std::vector<float> const Progress = m_Recorder.EveryProgress(Preview);
    // The loop below would pass without checking anything on an empty list. Its exact comparison
    // also fails on NaN, which a plain 0 / 0 fraction would give.
    ASSERT_FALSE(Progress.empty());
    for (float const Fraction : Progress)
        EXPECT_EQ(Fraction, 1.0f);
    EXPECT_EQ(JobOutput(), "");
}
} // namespace
} // namespace KestrixJobTest
