/*
 * Sends records through the log macros and through the log's own calls, then compares what reached
 * standard output or an installed sink. LogTest works on the process-wide log, so its fixture
 * saves and restores the global level, removes a leftover sink and captures standard output.
 * LogTableTest builds its own VLog objects, whose category tables start empty; the global level,
 * however, is shared by all of them. The last test replaces the real standard output descriptor
 * with pipes, because a capture to a file could not make a write fail.
 */
#include "Core/DebugServices/Log.h"

#include "Core/DebugServices/VLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using ZEL::ILogCategorised;

// Counts how often it is written to a stream: proves whether a record's text was built.
struct VFormatCounter
{
    // Mutable because the stream operator takes the counter by const reference.
    mutable int m_Count = 0;
};
std::ostream& operator<<(std::ostream& o_rStream, VFormatCounter const& i_rCounter)
{
    ++i_rCounter.m_Count;
    return o_rStream << "counted";
}

// Keeps every record it receives instead of standard output.
class VRecordingSink : public ZEL::ILogHandler
{
public:
    struct VRecord
    {
        std::string m_Text;
        // Null for a record sent through Log(), which names no category.
        ILogCategorised::ICategory const* m_pCategory;
        ILogCategorised::ELogLevel m_Level;
    };
    void Log(char const* i_pMessage, ILogCategorised::ICategory const* i_pCategory, ILogCategorised::ELogLevel i_Level,
             char const*, unsigned int) override
    {
        // A std::string must not be built from a null pointer, so a null message is kept as a
        // visible marker.
        m_Records.push_back({i_pMessage != nullptr ? i_pMessage : "<null>", i_pCategory, i_Level});
    }
    void Flush() override { ++m_Flushes; }
    void Close(char const*) override { ++m_Closes; }

    std::vector<VRecord> m_Records;
    int m_Flushes = 0;
    int m_Closes = 0;
};

// Restores the global level and captures standard output around each test.
class LogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedLevel = ZEL::GlobalLog()->GlobalLogLevel();
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        ZEL::GlobalLog()->SetGlobalLogLevel(m_SavedLevel);
        // An empty pointer stands for no sink, so the next test writes to standard output again.
        ZEL::GlobalLog()->InstallLogSinkOnce({});
        testing::internal::GetCapturedStdout();
    }
    // What standard output received since the last call.
    std::string Output()
    {
        std::string const text = testing::internal::GetCapturedStdout();
        // Capturing resumes at once, so that TearDown and the next call find a capture to end.
        testing::internal::CaptureStdout();
        return text;
    }

    ILogCategorised::ELogLevel m_SavedLevel = ILogCategorised::Default;
};

TEST_F(LogTest, WritesLabelCategoryArrowAndText)
{
    LOG_FORMAT("CsvWriter", Info, "x");
    EXPECT_EQ(Output(), "Info:CsvWriter -> x\n");

    struct VLevelRow
    {
        ILogCategorised::ELogLevel m_Level;
        char const* m_pLine;
    };
    // Debug lets all six real levels through, so each label shows. Off and -1 are no levels for a
    // record and print nothing even now.
    ZEL::GlobalLog()->SetGlobalLogLevel(ILogCategorised::Debug);
    for (VLevelRow const& rRow : {VLevelRow{ILogCategorised::Always, "Always:LogTest.Labels -> t\n"},
                                  VLevelRow{ILogCategorised::Error, "Error:LogTest.Labels -> t\n"},
                                  VLevelRow{ILogCategorised::Warn, "Warn:LogTest.Labels -> t\n"},
                                  VLevelRow{ILogCategorised::Info, "Info:LogTest.Labels -> t\n"},
                                  VLevelRow{ILogCategorised::Default, "Default:LogTest.Labels -> t\n"},
                                  VLevelRow{ILogCategorised::Debug, "Debug:LogTest.Labels -> t\n"},
                                  VLevelRow{ILogCategorised::Off, ""},
                                  VLevelRow{static_cast<ILogCategorised::ELogLevel>(-1), ""}})
    {
        LOG_FORMAT("LogTest.Labels", rRow.m_Level, "t");
        EXPECT_EQ(Output(), rRow.m_pLine) << rRow.m_Level;
    }
}

TEST_F(LogTest, GlobalLevelStartsAtDefaultAndPassesLowerLevels)
{
    // Holds in a process that runs every test of this binary too: each test restores the level it changed.
    EXPECT_EQ(ZEL::GlobalLog()->GlobalLogLevel(), ILogCategorised::Default);
    EXPECT_EQ(DebugServices::VLog().GlobalLogLevel(), ILogCategorised::Default); // one process-wide value
    // A record passes when it is no more detailed than the level set: Info comes before Default
    // and passes, Debug comes after it and is dropped.
    ZEL::GlobalLog()->SetGlobalLogLevel(ILogCategorised::Default);
    LOG_FORMAT("LogTest.Global", Info, "info");
    LOG_FORMAT("LogTest.Global", Debug, "debug");
    LOG_STREAM("LogTest.Global", Debug) << "debug";
    EXPECT_EQ(Output(), "Info:LogTest.Global -> info\n");
}

TEST_F(LogTest, CategoryLevelOverridesGlobalOnlyOnceItStopsFollowing)
{
    ZEL::GlobalLog()->SetGlobalLogLevel(ILogCategorised::Debug);
    // Stores a level for the category without applying it: the category still follows the global
    // Debug.
    ZEL::GlobalLog()->SetLogLevel("LogTest.Own", ILogCategorised::Info);
    LOG_FORMAT("LogTest.Own", Debug, "still global");
    EXPECT_EQ(Output(), "Debug:LogTest.Own -> still global\n");

    // Now the Info stored above takes effect, although the global level still admits Debug.
    ZEL::GlobalLog()->UseGlobalLogLevel("LogTest.Own", false);
    LOG_FORMAT("LogTest.Own", Debug, "dropped");
    LOG_FORMAT("LogTest.Own", Info, "own level");
    EXPECT_EQ(Output(), "Info:LogTest.Own -> own level\n");

    // Off stops even an Always record.
    ZEL::GlobalLog()->SetLogLevel("LogTest.Own", ILogCategorised::Off);
    LOG_FORMAT("LogTest.Own", Always, "dropped");
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(ZEL::GlobalLog()->Category("LogTest.Own").ActualLevel(), ILogCategorised::Off);

    ZEL::GlobalLog()->UseGlobalLogLevel("LogTest.Own", true);
    EXPECT_EQ(ZEL::GlobalLog()->Category("LogTest.Own").ActualLevel(), ILogCategorised::Debug);
}

TEST_F(LogTest, DisabledRecordsBuildNoText)
{
    ZEL::GlobalLog()->SetGlobalLogLevel(ILogCategorised::Warn);
    VFormatCounter counter;
    int evaluated = 0;
    // The level is tested before the arguments are evaluated, so ++evaluated never runs. Arguments
    // may therefore be costly, but no caller can rely on their side effects.
    LOG_FORMAT("LogTest.Lazy", Info, "%1% %2%", counter, ++evaluated);
    LOG_STREAM("LogTest.Lazy", Debug) << counter << ++evaluated;
    EXPECT_EQ(counter.m_Count, 0);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(Output(), "");

    // Warn equals the level set and still passes. One write per record brings the counter to 2.
    LOG_FORMAT("LogTest.Lazy", Warn, "%1%", counter);
    LOG_STREAM("LogTest.Lazy", Error) << counter;
    EXPECT_EQ(counter.m_Count, 2);
    EXPECT_EQ(Output(), "Warn:LogTest.Lazy -> counted\nError:LogTest.Lazy -> counted\n");
}

TEST_F(LogTest, FormatFillsMissingArgumentsEmptyAndFallsBackOnBadPatterns)
{
    // The missing second argument becomes empty text, and the surplus 2 in the next call is
    // ignored. The lone % in the third is a bad pattern: the record turns into an Error that
    // quotes the pattern, and nothing is thrown at the caller.
    LOG_FORMAT("LogTest.Format", Info, "a=%1% b=%2%", 1);
    LOG_FORMAT("LogTest.Format", Info, "only %1%", 1, 2);
    LOG_FORMAT("LogTest.Format", Info, "%1% bad %", 1);
    LOG_FORMAT("LogTest.Format", Info, std::string("from %1%"), "string");
    EXPECT_EQ(Output(), "Info:LogTest.Format -> a=1 b=\n"
                        "Info:LogTest.Format -> only 1\n"
                        "Error:LogTest.Format -> Cannot Format Log Message \"%1% bad %\"\n"
                        "Info:LogTest.Format -> from string\n");
}

TEST_F(LogTest, StreamedStatementIsOneRecord)
{
    ILogCategorised::ICategory const& rCategory = ZEL::GlobalLog()->Category("LogTest.Stream");
    // The pieces are gathered until the statement ends and then go out as one line, "a5".
    LOG_STREAM("LogTest.Stream", Info) << "a" << 5;
    LOG_STREAM(rCategory, Warn) << "by object";
    // Nothing was streamed, so no record goes out; the expected text has no line for it.
    LOG_STREAM("LogTest.Stream", Info);
    // std::endl adds a newline and flushes, and the flush ends the record. "x\n" plus the log's
    // own newline gives the blank line, and "y" starts a second record.
    LOG_STREAM("LogTest.Stream", Info) << "x" << std::endl << "y";
    EXPECT_EQ(Output(), "Info:LogTest.Stream -> a5\n"
                        "Warn:LogTest.Stream -> by object\n"
                        "Info:LogTest.Stream -> x\n\n"
                        "Info:LogTest.Stream -> y\n");

    // The macro has to work as a single statement in an if without braces and must not take the
    // else for itself.
    bool const bCondition = true;
    if (bCondition)
        LOG_STREAM("LogTest.Stream", Info) << "in if";
    else
        ADD_FAILURE() << "else bound to the log statement";
    EXPECT_EQ(Output(), "Info:LogTest.Stream -> in if\n");

    // Each record starts with a new stream's formatting and state; a null text (which sets badbit) still
    // emits what came before it. The pointer is hidden from the compiler, which would warn about it.
    char const* volatile const pNull = nullptr;
    LOG_STREAM("LogTest.Stream", Info) << std::hex << std::showbase << std::setfill('*') << std::setprecision(2) << 255;
    // Had the settings above carried over, this would read 0xff, 1.2 and ***7 instead of 255,
    // 1.2345 and 7 padded with spaces.
    LOG_STREAM("LogTest.Stream", Info) << 255 << ' ' << 1.2345 << ' ' << std::setw(4) << 7;
    LOG_STREAM("LogTest.Stream", Info) << "null:" << pNull << "lost";
    LOG_STREAM("LogTest.Stream", Info) << "after " << 1;
    EXPECT_EQ(Output(), "Info:LogTest.Stream -> 0xff\n"
                        "Info:LogTest.Stream -> 255 1.2345    7\n"
                        "Info:LogTest.Stream -> null:\n"
                        "Info:LogTest.Stream -> after 1\n");
}

TEST_F(LogTest, RecordsWithoutCategoryOrMessage)
{
    // Without a category the text goes out bare, with no label or arrow. The null message and the
    // flush without a sink add nothing to it.
    ZEL::GlobalLog()->Log("plain", __FILE__, __LINE__);
    ZEL::GlobalLog()->LogWithCategory(nullptr, ZEL::GlobalLog()->Category("LogTest.Null"), ILogCategorised::Error,
                                      __FILE__, __LINE__);
    ZEL::GlobalLog()->Flush();
    EXPECT_EQ(Output(), "plain\n");
}

TEST_F(LogTest, LiveSinkReplacesStandardOutputUntilFlushed)
{
    // The log does not keep the sink alive; this pointer does, as the reset further down shows.
    auto pSink = std::make_shared<VRecordingSink>();
    ZEL::GlobalLog()->InstallLogSinkOnce(pSink);
    LOG_FORMAT("LogTest.Sink", Info, "to sink");
    LOG_FORMAT("LogTest.Sink", Debug, "dropped before the sink");
    // A direct call, without the macro's level test: the sink receives the null message and the
    // level Off as they are.
    ZEL::GlobalLog()->LogWithCategory(nullptr, ZEL::GlobalLog()->Category("LogTest.Sink"), ILogCategorised::Off,
                                      __FILE__, __LINE__);
    ZEL::GlobalLog()->Log("plain", __FILE__, __LINE__);
    EXPECT_EQ(Output(), "");
    // The three are "to sink", the null message and "plain"; the Debug record was dropped before
    // it reached the sink.
    ASSERT_EQ(pSink->m_Records.size(), 3u);
    EXPECT_EQ(pSink->m_Records[0].m_Text, "to sink");
    EXPECT_STREQ(pSink->m_Records[0].m_pCategory->Name(), "LogTest.Sink");
    EXPECT_EQ(pSink->m_Records[1].m_Text, "<null>");
    EXPECT_EQ(pSink->m_Records[1].m_Level, ILogCategorised::Off);
    // Log() has no category or level to give, so the sink sees null and Default.
    EXPECT_EQ(pSink->m_Records[2].m_pCategory, nullptr);
    EXPECT_EQ(pSink->m_Records[2].m_Level, ILogCategorised::Default);

    ZEL::GlobalLog()->Flush(); // hands the flush on and releases the sink
    EXPECT_EQ(pSink->m_Flushes, 1);
    LOG_FORMAT("LogTest.Sink", Info, "back to stdout");
    EXPECT_EQ(Output(), "Info:LogTest.Sink -> back to stdout\n");

    // Flush let go of the sink, so it has to be installed again before Close can reach it.
    ZEL::GlobalLog()->InstallLogSinkOnce(pSink);
    ZEL::GlobalLog()->Close("bye");
    EXPECT_EQ(pSink->m_Closes, 1);
    ZEL::GlobalLog()->InstallLogSinkOnce(pSink);
    pSink.reset(); // a sink that has gone away counts as absent
    LOG_FORMAT("LogTest.Sink", Info, "gone");
    EXPECT_EQ(Output(), "Info:LogTest.Sink -> gone\n");
}

TEST(LogTableTest, CategoriesAreIndexedInCreationOrderAndListedByName)
{
    DebugServices::VLog log;
    // Category() adds a name at its first use and finds it afterwards: "b" gets 0, "a" gets 1, and
    // asking for "b" again still gives 0.
    EXPECT_EQ(log.Category("b").Index(), 0);
    EXPECT_EQ(log.Category("a").Index(), 1);
    EXPECT_EQ(log.Category("b").Index(), 0);
    EXPECT_STREQ(log.Category("a").Name(), "a");
    // Both calls lead to the same object, not to copies of it.
    EXPECT_EQ(&log.Category("a"), log.HasCategory("a"));

    // Old contents must be replaced, not added to. The result is sorted by name, so "a" comes
    // first despite its index 1.
    std::vector<std::string> names{"stale", "entries", "here"};
    EXPECT_EQ(log.CategoryNames(names), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(LogTableTest, QueriesNeverAddCategoriesAndSettersDo)
{
    DebugServices::VLog log;
    // Starts at a value the failing query would have to overwrite, which shows that it leaves its
    // output alone.
    ILogCategorised::ELogLevel level = ILogCategorised::Always;
    EXPECT_EQ(log.HasCategory("none"), nullptr);
    // False also for an unknown name, so false alone does not prove that a category has its own
    // level.
    EXPECT_FALSE(log.UsingGlobalLogLevel("none"));
    EXPECT_FALSE(log.LogLevel("none", level));
    EXPECT_EQ(level, ILogCategorised::Always);
    std::vector<std::string> names;
    EXPECT_EQ(log.CategoryNames(names), 0u);

    log.SetLogLevel("set", ILogCategorised::Error);
    log.UseGlobalLogLevel("use", false);
    // A category added by SetLogLevel goes on following the global level; its Error is stored but
    // not in force.
    EXPECT_TRUE(log.UsingGlobalLogLevel("set"));
    EXPECT_FALSE(log.UsingGlobalLogLevel("use"));
    ASSERT_TRUE(log.LogLevel("set", level));
    EXPECT_EQ(level, ILogCategorised::Error); // the local level, not the actual one
    ASSERT_TRUE(log.LogLevel("use", level));
    // Added by UseGlobalLogLevel without a level, the category holds Default as its own.
    EXPECT_EQ(level, ILogCategorised::Default);
    EXPECT_EQ(log.CategoryNames(names), 2u);
}

// Standard output as a pipe: a reader that has gone fails the write (SIGPIPE ignored, as the service does), which is
// counted and stops nothing; the next line, once a reader is back, is written whole.
TEST(LogStandardOutputTest, AFailedWriteIsCountedAndTheNextLineStillGoesOut)
{
    DebugServices::VLog log;
    ILogCategorised::ICategory const& rCategory = log.Category("LogPipeTest");
    // By default SIGPIPE would end the process at the first write to a pipe without a reader;
    // ignored, it lets the write return an error.
    void (*const pPrevious)(int) = std::signal(SIGPIPE, SIG_IGN);
    // Text still buffered must go to the old output, or it would end up in the pipe.
    std::fflush(stdout);
    // Keeps the real standard output reachable while descriptor 1 points to the pipes.
    int const Saved = ::dup(STDOUT_FILENO);
    int Gone[2];
    ASSERT_EQ(0, ::pipe(Gone));
    ::close(Gone[0]);
    ::dup2(Gone[1], STDOUT_FILENO);
    ::close(Gone[1]);
    // The count is for the whole process and may not start at 0, so the test compares the
    // difference.
    TUInt64 const Before = DebugServices::VLog::FailedWrites();
    log.LogWithCategory("lost", rCategory, ILogCategorised::Error, __FILE__, __LINE__);
    TUInt64 const After = DebugServices::VLog::FailedWrites();

    int Read[2];
    ASSERT_EQ(0, ::pipe(Read));
    ::dup2(Read[1], STDOUT_FILENO);
    ::close(Read[1]);
    // Nobody reads yet, but this short line fits into the pipe's buffer, so the write does not
    // block.
    log.LogWithCategory("kept", rCategory, ILogCategorised::Error, __FILE__, __LINE__);
    ::dup2(Saved, STDOUT_FILENO);
    ::close(Saved);
    std::signal(SIGPIPE, pPrevious);
    char Buffer[64] = {};
    // Standard output is restored by now, which closed the pipe's last write end: had nothing been
    // written, the read would return 0 instead of waiting.
    ssize_t const Size = ::read(Read[0], Buffer, sizeof Buffer - 1);
    ::close(Read[0]);

    EXPECT_EQ(Before + 1, After);
    // The second write succeeded and so left the count alone.
    EXPECT_EQ(After, DebugServices::VLog::FailedWrites());
    // A failed read gives -1, which must not become a huge length. The text also shows that the
    // lost line is not sent again with the next one.
    EXPECT_EQ(std::string("Error:LogPipeTest -> kept\n"), std::string(Buffer, Size > 0 ? std::size_t(Size) : 0));
}
} // namespace
