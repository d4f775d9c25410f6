// Received text made safe for a log line: control characters escaped, long
// texts cut with their length; and the UTF-8 check it shares.
#include "Core/DebugServices/LogText.h"
#include "Core/DebugServices/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The bounds of each form: the least and the greatest code point of each length, the overlong forms below
// them, the surrogates, U+10FFFF and beyond, bytes that begin no character, and characters cut short.
TEST(Utf8CharacterLength, TakesExactlyTheWellFormedCharacters)
{
    struct ICase
    {
        std::string m_Text;
        std::size_t m_Length;
    };
    for (ICase const& rCase : {
             ICase{"", 0}, ICase{std::string("\0", 1), 1}, ICase{"\x7F", 1}, ICase{"az", 1},
             ICase{"\xC2\x80", 2}, ICase{"\xDF\xBF", 2}, ICase{"\xC0\x80", 0}, ICase{"\xC1\xBF", 0},
             ICase{"\xE0\xA0\x80", 3}, ICase{"\xEF\xBF\xBF", 3}, ICase{"\xE0\x9F\xBF", 0},
             ICase{"\xED\x9F\xBF", 3}, ICase{"\xED\xA0\x80", 0}, ICase{"\xED\xBF\xBF", 0}, ICase{"\xEE\x80\x80", 3},
             ICase{"\xF0\x90\x80\x80", 4}, ICase{"\xF4\x8F\xBF\xBF", 4}, ICase{"\xF0\x8F\xBF\xBF", 0},
             ICase{"\xF4\x90\x80\x80", 0}, ICase{"\xF5\x80\x80\x80", 0}, ICase{"\xFF", 0}, ICase{"\x80", 0},
             ICase{"\xBF\x80", 0}, ICase{"\xC3", 0}, ICase{"\xE2\x82", 0}, ICase{"\xF0\x9F\x8F", 0},
             ICase{"\xE2\x28\xA1", 0}, ICase{"\xF0\x9F\x8F\x28", 0}, ICase{"\xC3\xA9z", 2},
         })
        EXPECT_EQ(DebugServices::Utf8CharacterLength(rCase.m_Text), rCase.m_Length)
            << ::testing::PrintToString(rCase.m_Text);
}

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
