/*
 * Drives the check macros down their failure path: the log line on standard output, the installed
 * handler, and what happens when there is none. The fixture puts one recording handler in both the
 * warning and the failing slot, replaces the clock and captures standard output, then undoes all
 * of it in TearDown. The minute limit and the failure count belong to the check site and outlive a
 * test, so a test that reuses FailSite meets what earlier tests left there. The two death tests do
 * without the fixture and save and restore the handler themselves.
 */
#include "AssertTestSupport.h"

#include "Core/DebugServices/Log.h"
#include "Core/TypesInterface/ZELWarnHook.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace AssertTest
{
namespace
{
using ZEL::ILogCategorised;

class AssertTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pPreviousWarn = DebugServices::SetAssertWarnHandler(&m_Handler);
        m_pPreviousFail = DebugServices::SetAssertFailHandler(&m_Handler);
        m_pPreviousClock = DebugServices::SetAssertClock(&FakeClock);
        s_FakeNow += std::chrono::hours(1); // sites of earlier tests may log again
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // Ends the capture that SetUp or the last Output() began; gtest allows one capture of
        // standard output at a time.
        testing::internal::GetCapturedStdout();
        // Some tests give these categories a level of their own; following the global level again
        // makes that level ineffective for later tests.
        ZEL::GlobalLog()->UseGlobalLogLevel("Asserts", true);
        ZEL::GlobalLog()->UseGlobalLogLevel("Assert", true);
        // m_Handler dies with the fixture, so no slot may still point to it afterwards.
        DebugServices::SetAssertWarnHandler(m_pPreviousWarn);
        DebugServices::SetAssertFailHandler(m_pPreviousFail);
        DebugServices::SetAssertClock(m_pPreviousClock);
    }
    // Returns what was printed since the last call. It starts a new capture at once, because
    // TearDown expects one to be running.
    std::string Output()
    {
        std::string const text = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return text;
    }
    // The one site used by the rate-limit tests.
    static int FailSite(bool i_bCondition)
    {
        // The literal is a non-null pointer and so true: it changes the reported text, not the
        // result.
        ASSERT_WARN(i_bCondition && "site");
        return __LINE__ - 1;
    }
    // Same "file:line" form as in the log line and in the recorded reports.
    static std::string Place(int i_Line) { return std::string(__FILE__) + ":" + std::to_string(i_Line); }

    VRecordingHandler m_Handler;
    IAssertHandler* m_pPreviousWarn = nullptr;
    IAssertHandler* m_pPreviousFail = nullptr;
    DebugServices::TAssertClock m_pPreviousClock = nullptr;
};

TEST_F(AssertTest, PassingCheckReportsNothing)
{
    int evaluated = 0;
    ASSERT_WARN(++evaluated == 1);
    EXPECT_EQ(evaluated, 1); // the condition runs once
    EXPECT_TRUE(m_Handler.m_Reports.empty());
    EXPECT_EQ(Output(), "");
}

TEST_F(AssertTest, SiteLogsOncePerMinuteWithItsCountAndTheHandlerSeesEveryFailure)
{
    // A count of 1 is expected below, so this must be the first failure of FailSite in the
    // process.
    int const line = FailSite(false);
    std::string const text = "AssertWarn( i_bCondition && \"site\" ) " + Place(line);
    EXPECT_EQ(Output(), "Warn:Asserts -> " + text + " (total log count = 1)\n");

    // Four failures at 14, 28, 42 and 56 seconds: inside the minute, so they are counted but not
    // logged.
    for (int i = 0; i < 4; ++i)
    {
        s_FakeNow += std::chrono::seconds(14);
        FailSite(false);
    }
    EXPECT_EQ(Output(), ""); // 56 seconds after the first
    FailSite(true);
    s_FakeNow += std::chrono::seconds(4);
    FailSite(false); // exactly a minute after the first log
    // 1 logged + 4 silent + this one = 6; the passing call in between adds nothing.
    EXPECT_EQ(Output(), "Warn:Asserts -> " + text + " (total log count = 6)\n");
    EXPECT_EQ(m_Handler.m_Reports.size(), 6u);
    EXPECT_EQ(m_Handler.m_Reports.front(), Place(line) + " i_bCondition && \"site\"");
}

TEST_F(AssertTest, EverySiteHasItsOwnCount)
{
    // Raises FailSite's count to at least 2 and throws its output away. Were the count shared, the
    // sites below would show 3 or more instead of 1.
    FailSite(false);
    FailSite(false);
    Output();
    int const otherLine = FailSiteInOtherFile(false);
    ASSERT_WARN(1 + 1 == 3);
    int const line = __LINE__ - 1;
    std::string const output = Output();
    EXPECT_NE(output.find("AssertWarn( i_bCondition ) "), std::string::npos) << output;
    EXPECT_NE(output.find("AssertOtherFile_test.cpp:" + std::to_string(otherLine) + " (total log count = 1)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("AssertWarn( 1 + 1 == 3 ) " + Place(line) + " (total log count = 1)"), std::string::npos)
        << output;
}

TEST_F(AssertTest, ValueTypeChecksTakeTheSamePathWithTheirOwnCountPerSite)
{
    // Calling one lambda repeatedly keeps the failures at a single site; it returns the line of
    // its check.
    auto const failValueTypeSite = [](bool i_bCondition) {
        ZEL_WARN_UNLESS(i_bCondition && "value type");
        return __LINE__ - 1;
    };
    int const line = failValueTypeSite(false);
    failValueTypeSite(false);
    failValueTypeSite(true);
    ZEL_WARN_UNLESS(2 + 2 == 5);
    int const otherLine = __LINE__ - 1;
    // The second failure at the first site falls into the same minute and is not logged, yet the
    // handler gets it: two log lines, three reports.
    EXPECT_EQ(Output(),
              "Warn:Asserts -> AssertWarn( i_bCondition && \"value type\" ) " + Place(line) + " (total log count = 1)\n"
              "Warn:Asserts -> AssertWarn( 2 + 2 == 5 ) " + Place(otherLine) + " (total log count = 1)\n");
    EXPECT_EQ(m_Handler.m_Reports, (std::vector<std::string>{Place(line) + " i_bCondition && \"value type\"",
                                                              Place(line) + " i_bCondition && \"value type\"",
                                                              Place(otherLine) + " 2 + 2 == 5"}));
}

TEST_F(AssertTest, BelowWarnFailuresAreNeitherLoggedNorCounted)
{
    // Both levels shut out Warn records. The handler does not depend on the log level, so it still
    // sees 2 x 2 = 4 failures.
    for (ILogCategorised::ELogLevel level : {ILogCategorised::Error, ILogCategorised::Off})
    {
        ZEL::GlobalLog()->SetLogLevel("Asserts", level);
        ZEL::GlobalLog()->UseGlobalLogLevel("Asserts", false);
        FailSite(false);
        FailSite(false);
    }
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(m_Handler.m_Reports.size(), 4u);

    ZEL::GlobalLog()->UseGlobalLogLevel("Asserts", true);
    s_FakeNow += std::chrono::minutes(2);
    // The count depends on which tests ran before, so the number itself is left out of the
    // comparison.
    FailSite(false);
    EXPECT_NE(Output().find("(total log count = "), std::string::npos);
}

TEST_F(AssertTest, WithoutHandlerWarningGoesToStandardError)
{
    DebugServices::SetAssertWarnHandler(nullptr);
    testing::internal::CaptureStderr();
    int const line = FailSite(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Place(line) + ": Assert warning: i_bCondition && \"site\"\n");
}

TEST_F(AssertTest, VerifyYieldsTheValueByValueAndReportsFalseOnes)
{
    int evaluated = 0;
    // The macro is an expression that yields its argument, evaluated once even though the check
    // fails.
    EXPECT_FALSE(VERIFY_WARN(++evaluated == 2));
    EXPECT_EQ(evaluated, 1);
    int const line = __LINE__ - 2;
    EXPECT_NE(Output().find("VerifyWarn( ++evaluated == 2 ) " + Place(line) + " (total log count = 1)"),
              std::string::npos);

    std::shared_ptr<int> const pEmpty;
    // An empty pointer counts as a failed check and is still handed back.
    EXPECT_EQ(VERIFY_WARN(pEmpty), nullptr);
    unsigned long const count = 3;
    // Yields 3 and not 1, so the value is not turned into a bool on the way.
    EXPECT_EQ(VERIFY_WARN(count), 3u);
    // A temporary comes back as a value of its own (no reference to the dead temporary).
    std::shared_ptr<int> const pValue = VERIFY_WARN(std::make_shared<int>(7));
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(*pValue, 7);
    EXPECT_EQ(VERIFY_WARN(std::string(40, 'x').size()), 40u);
    EXPECT_EQ(m_Handler.m_Reports.size(), 2u); // the false condition and the empty pointer only
}

TEST_F(AssertTest, FailingCheckWithHandlerLogsAtErrorAndReturns)
{
    // With a handler installed the failing check returns, which lets the test go on; without one
    // it ends the process.
    ASSERT_FAIL(2 < 1);
    int const line = __LINE__ - 1;
    EXPECT_EQ(Output(), "Error:Assert -> AssertFail( 2 < 1 ) " + Place(line) + "\n");
    ASSERT_EQ(m_Handler.m_Reports.size(), 1u);
    EXPECT_EQ(m_Handler.m_Reports[0], Place(line) + " 2 < 1");

    // Off silences the log line alone: the report count still goes from 1 to 2.
    ZEL::GlobalLog()->SetLogLevel("Assert", ILogCategorised::Off);
    ZEL::GlobalLog()->UseGlobalLogLevel("Assert", false);
    ASSERT_FAIL(false);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(m_Handler.m_Reports.size(), 2u);
}

TEST_F(AssertTest, BuildMessageAppendsTheCount)
{
    EXPECT_EQ(DebugServices::BuildMessage("text", 12), "text (total log count = 12)");
}

TEST(AssertDeathTest, FailingCheckWithoutHandlerEndsTheProcess)
{
    // This style starts the test binary afresh for the child, so threads already running here
    // cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IAssertHandler* const pPrevious = DebugServices::SetAssertFailHandler(nullptr);
    // The check runs in the child process; this process carries on and can restore the handler.
    EXPECT_DEATH(ASSERT_FAIL(1 == 2), ": Assert failure: 1 == 2");
    DebugServices::SetAssertFailHandler(pPrevious);
}

TEST(AssertDeathTest, FatalCheckEndsTheProcessWhateverHandlerIsInstalled)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VRecordingHandler handler;
    IAssertHandler* const pPrevious = DebugServices::SetAssertFailHandler(&handler);
    // The same kind of handler lets ASSERT_FAIL return, but it does not hold back ASSERT_FATAL.
    EXPECT_DEATH(ASSERT_FATAL(1 == 2), ": Assert failure: 1 == 2");
    ASSERT_FATAL(1 == 1);
    DebugServices::SetAssertFailHandler(pPrevious);
}
} // namespace
} // namespace AssertTest
