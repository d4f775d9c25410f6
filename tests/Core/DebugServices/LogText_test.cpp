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
             ICase{"back\\slash \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x83", "back\\slash \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x83"},
             // Bytes that are no well-formed UTF-8, and the C1 controls (U+009B starts an escape code too).
             ICase{"a\xFFz", "a\\xffz"},
             ICase{"\xC2\x9B" "2J \xC2\xA0", "\\xc2\\x9b" "2J \xC2\xA0"},
             ICase{"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
             ICase{"cut \xE2\x82", "cut \\xe2\\x82"},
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
