// The JSON text of the desktop protocol: compact writing of a property tree
// (always valid UTF-8) and bounded parsing into one. Pure functions; any
// thread.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace IMU
{
    // Deepest nesting of objects and arrays that parsing accepts.
    inline constexpr std::size_t s_MaxJsonDepth = 64;
    // Most values (objects, arrays and scalars; member names not counted)
    // that parsing accepts in one text: the tree costs far more per value
    // than the text does.
    inline constexpr std::size_t s_MaxJsonValues = 16384;

    // What the pre-scan of a text found, before any tree is built. The scan
    // stops at the first bound exceeded, so the counts stop one past it.
    struct JsonTextShape
    {
        std::size_t m_Values = 0;
        std::size_t m_Depth = 0;    // deepest nesting seen
        unsigned long m_Line = 1;   // the line where the scan stopped
        bool TooDeep() const { return m_Depth > s_MaxJsonDepth; }
        bool TooManyValues() const { return m_Values > s_MaxJsonValues; }
    };

    // Counts the values and the nesting depth of a text in one linear pass;
    // brackets and names inside strings do not count. A malformed text is
    // counted as far as it goes (the parser judges it).
    JsonTextShape ScanJsonText(std::string_view i_Text);

    // Why a text did not parse: the parser's message, and its full
    // description (source name, line number and message).
    struct JsonParseError
    {
        std::string m_Message;
        std::string m_Description;
    };

    // Parses the text into o_rTree (objects keyed by member name in order,
    // arrays as children with empty keys, every scalar as its text). False,
    // with o_rError filled, for invalid JSON, an empty text, nesting deeper
    // than s_MaxJsonDepth or more than s_MaxJsonValues values (both refused
    // before the tree is built). Never throws but for lack of memory.
    bool ParseJsonText(std::string const& i_rText, boost::property_tree::ptree& o_rTree, JsonParseError& o_rError);

    // Writes the tree compactly: no spaces or line breaks, every leaf a JSON
    // string, exactly one newline after the closing brace, and valid UTF-8
    // (see RepairUtf8). False, with the writer's message in o_rError, for a
    // tree JSON cannot hold (a node with both a value and children, a
    // top-level value).
    bool WriteJsonText(boost::property_tree::ptree const& i_rTree, std::string& o_rText, std::string& o_rError);

    // Makes the text valid UTF-8: each byte that does not belong to a well-
    // formed sequence (a stray continuation, a cut or overlong sequence, a
    // surrogate, a code point above U+10FFFF) becomes U+FFFD; everything
    // valid stays byte for byte.
    void RepairUtf8(std::string& io_rText);
}
