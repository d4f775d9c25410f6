// Helpers of the check tests: a recording handler and a fake clock for the per-site minute limit.
#pragma once

#include "Core/DebugServices/Assert.h"

#include <chrono>
#include <string>
#include <vector>

namespace AssertTest
{
// Records every failed check it sees while installed as the warning (or failing) handler.
class VRecordingHandler : public IAssertHandler
{
public:
    void HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line) override
    {
        m_Reports.push_back(std::string(i_pFile) + ":" + std::to_string(i_Line) + " " + i_pMessage);
    }
    std::vector<std::string> m_Reports;
};

// The fake steady clock: starts at an arbitrary point and moves only when told.
inline std::chrono::steady_clock::time_point s_FakeNow = std::chrono::steady_clock::time_point(std::chrono::hours(5));
inline std::chrono::steady_clock::time_point FakeClock()
{
    return s_FakeNow;
}

// A check site in another source file, at a line whose number the caller learns.
int FailSiteInOtherFile(bool i_bCondition);
} // namespace AssertTest
