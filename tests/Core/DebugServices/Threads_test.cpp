// Logging and checks from many threads at once (run under ThreadSanitizer).
#include "AssertTestSupport.h"

#include "Core/DebugServices/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ZEL::ILogCategorised;

constexpr int s_ThreadCount = 8;
constexpr int s_RecordsPerThread = 200;

// Calls the body with 0 to i_Count - 1, each on its own thread, and returns once all have joined.
// Callers may therefore capture locals by reference and read the results afterwards without a
// lock.
void RunThreads(int i_Count, auto const& i_rBody)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < i_Count; ++i)
        threads.emplace_back(i_rBody, i);
    for (std::thread& rThread : threads)
        rThread.join();
}

// Counts records and drops their text. The counter is atomic because several threads may log
// through the one sink at the same time.
class VCountingSink : public ZEL::ILogHandler
{
public:
    void Log(char const*, ILogCategorised::ICategory const*, ILogCategorised::ELogLevel, char const*,
             unsigned int) override
    {
        ++m_Records;
    }
    void Flush() override {}
    void Close(char const*) override {}
    std::atomic<int> m_Records{0};
};

TEST(LogThreadsTest, LinesOfManyThreadsNeverInterleave)
{
    testing::internal::CaptureStdout();
    RunThreads(s_ThreadCount, [](int i_Thread) {
        // Eight threads share three categories, so threads 0, 3 and 6, for example, write to the
        // same one.
        std::string const category = "LogThreads." + std::to_string(i_Thread % 3);
        for (int i = 0; i < s_RecordsPerThread; ++i)
        {
            if (i % 2 == 0)
                LOG_FORMAT(category, Warn, "thread %1% record %2% end", i_Thread, i);
            else
                LOG_STREAM(category, Warn) << "thread " << i_Thread << " record " << i << " end";
            ZEL::GlobalLog()->Category("LogThreads.New" + std::to_string(i % 17)); // the table grows meanwhile
        }
    });
    std::string const output = testing::internal::GetCapturedStdout();

    std::istringstream lines(output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        ++count;
        // A record broken into by another thread would lose either its prefix at the start of the
        // line or its " end" at the close.
        EXPECT_EQ(line.rfind("Warn:LogThreads.", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
    // 8 threads times 200 records make 1600 lines, so a lost or split record shows up here.
    EXPECT_EQ(count, s_ThreadCount * s_RecordsPerThread);
}

TEST(LogThreadsTest, LevelsAndSinkChangeWhileOthersLog)
{
    testing::internal::CaptureStdout();
    // The log is shared by the whole process, so its global level is kept here and put back at the
    // end.
    ILogCategorised::ELogLevel const savedLevel = ZEL::GlobalLog()->GlobalLogLevel();
    auto pSink = std::make_shared<VCountingSink>();
    std::atomic<bool> bDone{false};
    std::thread changer([&] {
        // The remainders by 2, 3 and 5 mix the settings: round 0 sets Debug, follows the global
        // level and installs the sink, while round 7 sets Off, stops following it and flushes.
        for (int i = 0; !bDone; ++i)
        {
            ZEL::GlobalLog()->SetLogLevel("LogThreads.Levels", i % 2 == 0 ? ILogCategorised::Debug : ILogCategorised::Off);
            ZEL::GlobalLog()->UseGlobalLogLevel("LogThreads.Levels", i % 3 == 0);
            ZEL::GlobalLog()->SetGlobalLogLevel(i % 2 == 0 ? ILogCategorised::Default : ILogCategorised::Debug);
            if (i % 5 == 0)
                ZEL::GlobalLog()->InstallLogSinkOnce(pSink);
            else if (i % 5 == 2)
                ZEL::GlobalLog()->Flush();
        }
    });
    RunThreads(s_ThreadCount, [](int i_Thread) {
        for (int i = 0; i < s_RecordsPerThread; ++i)
        {
            LOG_FORMAT("LogThreads.Levels", Info, "%1%", i_Thread);
            LOG_STREAM("LogThreads.Levels", Info) << i;
            ILogCategorised::ELogLevel level = ILogCategorised::Off;
            ZEL::GlobalLog()->LogLevel("LogThreads.Levels", level);
            std::vector<std::string> names;
            ZEL::GlobalLog()->CategoryNames(names);
        }
    });
    // The changer has to be joined before the settings are restored, or one of its late rounds
    // could overwrite them.
    bDone = true;
    changer.join();
    ZEL::GlobalLog()->InstallLogSinkOnce({});
    ZEL::GlobalLog()->SetGlobalLogLevel(savedLevel);
    ZEL::GlobalLog()->UseGlobalLogLevel("LogThreads.Levels", true);
    // The captured text is thrown away, since how much gets logged depends on timing.
    testing::internal::GetCapturedStdout();
}

class VAtomicHandler : public IAssertHandler
{
public:
    void HandleAssert(char const*, char const*, int) override { ++m_Count; }
    std::atomic<int> m_Count{0};
};

TEST(AssertThreadsTest, OneSiteFailingOnManyThreadsLogsOnceAndCountsEveryFailure)
{
    // The handler lives on this stack, so the previous one must be back in place before the test
    // returns.
    VAtomicHandler handler;
    IAssertHandler* const pPrevious = DebugServices::SetAssertWarnHandler(&handler);
    DebugServices::TAssertClock const previousClock = DebugServices::SetAssertClock(&AssertTest::FakeClock);
    testing::internal::CaptureStdout();
    // The macro expands once, inside this lambda, so every thread fails at the same site and
    // shares its count.
    auto failSite = [](bool i_bCondition) { ASSERT_WARN(i_bCondition); };
    RunThreads(s_ThreadCount, [&](int) {
        for (int i = 0; i < s_RecordsPerThread; ++i)
            failSite(false);
    });
    std::string const firstBurst = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    AssertTest::s_FakeNow += std::chrono::minutes(1); // written only by this thread while no other runs
    failSite(false);
    std::string const afterMinute = testing::internal::GetCapturedStdout();
    DebugServices::SetAssertClock(previousClock);
    DebugServices::SetAssertWarnHandler(pPrevious);

    EXPECT_EQ(handler.m_Count, s_ThreadCount * s_RecordsPerThread + 1);
    // The first failure logs with count 1; the other 1599 reach the handler but print nothing, as
    // the fake clock stands still.
    EXPECT_NE(firstBurst.find("(total log count = 1)\n"), std::string::npos);
    EXPECT_EQ(firstBurst.find('\n'), firstBurst.size() - 1) << firstBurst; // one line only
    // After a minute the site logs again, and its count of 1601 includes the failures that went
    // unprinted.
    EXPECT_NE(afterMinute.find("(total log count = " + std::to_string(s_ThreadCount * s_RecordsPerThread + 1) + ")"),
              std::string::npos)
        << afterMinute;
}
} // namespace
