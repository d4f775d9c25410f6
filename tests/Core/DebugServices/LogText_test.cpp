// Received text made safe for a log line: control characters escaped, long
// texts cut with their length.
#include "Core/DebugServices/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(TextForLog, EscapesControlCharactersAndKeepsEverythingElse)
{
    struct ICase
    {
        std::string m_In;
        std::string m_Out;
    };
    for (ICase const& rCase : {
             ICase{"{\"zmqRequest\":\"CONNECT\"}", "{\"zmqRequest\":\"CONNECT\"}"},
             // A newline would start a forged line; escape codes would drive the terminal.
             ICase{"x\nInfo:Quennet -> forged", "x\\nInfo:Quennet -> forged"},
             ICase{"\x1b[2J\r\t", "\\x1b[2J\\r\\t"},
             ICase{std::string("\0\x7f\x01", 3), "\\x00\\x7f\\x01"},
             ICase{"back\\slash \xC3\xA9 \xFF", "back\\slash \xC3\xA9 \xFF"},
         })
        EXPECT_EQ(DebugServices::TextForLog(rCase.m_In), rCase.m_Out) << rCase.m_In;
}

TEST(TextForLog, CutsALongTextAtTheBoundAndNotesItsLength)
{
    std::string const Long(5000, 'a');
    EXPECT_EQ(DebugServices::TextForLog(Long), std::string(1024, 'a') + " ... (5000 bytes)");
    EXPECT_EQ(DebugServices::TextForLog(std::string(1024, 'a')), std::string(1024, 'a'));
    // The bound counts bytes received, before escaping; a UTF-8 sequence is not cut in two.
    EXPECT_EQ(DebugServices::TextForLog("\n\n\n\n", 2), "\\n\\n ... (4 bytes)");
    EXPECT_EQ(DebugServices::TextForLog("ab\xE2\x82\xAC", 3), "ab ... (5 bytes)");
    EXPECT_EQ(DebugServices::TextForLog("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
    EXPECT_EQ(DebugServices::TextForLog("a\xC3\xA9z", 3), "a\xC3\xA9 ... (4 bytes)");
}
} // namespace
