/*
 * Feeds failures to a handler that writes into a string stream and compares the collected text.
 * Three of the tests call HandleAssert directly; one installs the handler for warnings, so that
 * its failures come from the ASSERT_WARN macro. The reported places are remembered per handler
 * object, so a new handler for each run starts with none.
 */
#include "Core/DebugHandlers/AssertHandlerToStream.h"

#include "Core/DebugServices/Assert.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct VHandlerCase
{
    bool m_bEachPlaceOnce;
    bool m_bOnlyFirst;
    char const* m_pExpected;
};

// Three failures at /src/Device.cpp:120, one at :121, one more at :120.
std::string Report(bool i_bEachPlaceOnce, bool i_bOnlyFirst)
{
    std::ostringstream stream;
    VAssertHandlerToStream handler(stream, i_bEachPlaceOnce, i_bOnlyFirst);
    handler.HandleAssert("m_pUsbDevice", "/src/Device.cpp", 120);
    handler.HandleAssert("m_pUsbDevice", "/src/Device.cpp", 120);
    handler.HandleAssert("i_Size > 0", "/src/Device.cpp", 121);
    // The text is no part of the place: with repeats dropped, this one goes too, although its
    // condition is new.
    handler.HandleAssert("other text, same place", "/src/Device.cpp", 120);
    return stream.str();
}

TEST(AssertHandlerToStreamTest, ReportsByItsTwoSettings)
{
    std::string const first = "/src/Device.cpp(120): error assert failure: m_pUsbDevice\n";
    std::string const second = "/src/Device.cpp(121): error assert failure: i_Size > 0\n";
    std::string const sameAgain = "/src/Device.cpp(120): error assert failure: other text, same place\n";
    EXPECT_EQ(Report(true, false), first + second);
    EXPECT_EQ(Report(true, true), first);
    EXPECT_EQ(Report(false, true), first + first + second + sameAgain); // only-first alone stops nothing
    EXPECT_EQ(Report(false, false), first + first + second + sameAgain);
}

TEST(AssertHandlerToStreamTest, PlaceKeyIsLineThenFileWithoutSeparator)
{
    std::ostringstream stream;
    VAssertHandlerToStream handler(stream, true, false);
    handler.HandleAssert("a", "5/x.cpp", 9); // key "95/x.cpp"
    handler.HandleAssert("b", "/x.cpp", 95); // key "95/x.cpp" as well: the same place
    EXPECT_EQ(stream.str(), "5/x.cpp(9): error assert failure: a\n");
}

TEST(AssertHandlerToStreamTest, InstalledHandlerReceivesFailedChecks)
{
    std::ostringstream stream;
    VAssertHandlerToStream handler(stream, true, false);
    // The handler lives on this stack frame, so the previous one must be back before the test
    // returns.
    IAssertHandler* const pPrevious = DebugServices::SetAssertWarnHandler(&handler);
    // A failed check also logs to standard output; the capture keeps that out of the test's own
    // output.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        ASSERT_WARN(i < 0);
    int const line = __LINE__ - 1;
    testing::internal::GetCapturedStdout();
    DebugServices::SetAssertWarnHandler(pPrevious);
    EXPECT_EQ(stream.str(), std::string(__FILE__) + "(" + std::to_string(line) + "): error assert failure: i < 0\n");
}

TEST(AssertHandlerToStreamTest, ConcurrentReportsStayWholeLines)
{
    std::ostringstream stream;
    VAssertHandlerToStream handler(stream, true, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&handler, t] {
            // Four threads share each file name, so they race for the same 100 places: 2 files x
            // 100 lines = 200 reports.
            for (int line = 0; line < 100; ++line)
                handler.HandleAssert("condition", t % 2 == 0 ? "/even.cpp" : "/odd.cpp", line);
        });
    for (std::thread& rThread : threads)
        rThread.join();

    std::istringstream lines(stream.str());
    std::string line;
    std::set<std::string> distinct;
    int count = 0;
    while (std::getline(lines, line))
    {
        ++count;
        distinct.insert(line);
        std::string const tail = "): error assert failure: condition";
        // The size test comes first, since the subtraction would wrap around for a line shorter
        // than the tail.
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) << line;
    }
    EXPECT_EQ(count, 200); // each of the 200 places once
    EXPECT_EQ(distinct.size(), 200u);
}
} // namespace
