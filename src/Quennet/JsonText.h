// The JSON text of the desktop protocol: compact writing of a property tree
// and bounded-depth parsing into one. Pure functions; any thread.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <string>

namespace IMU
{
    // Deepest nesting of objects and arrays that parsing accepts.
    inline constexpr std::size_t s_MaxJsonDepth = 64;

    // Why a text did not parse: the parser's message, and its full
    // description (source name, line number and message).
    struct JsonParseError
    {
        std::string m_Message;
        std::string m_Description;
    };

    // Parses the text into o_rTree (objects keyed by member name in order,
    // arrays as children with empty keys, every scalar as its text). False,
    // with o_rError filled, for invalid JSON, an empty text or nesting deeper
    // than s_MaxJsonDepth. Never throws but for lack of memory.
    bool ParseJsonText(std::string const& i_rText, boost::property_tree::ptree& o_rTree, JsonParseError& o_rError);

    // Writes the tree compactly: no spaces or line breaks, every leaf a JSON
    // string, exactly one newline after the closing brace. False, with the
    // writer's message in o_rError, for a tree JSON cannot hold (a node with
    // both a value and children, a top-level value).
    bool WriteJsonText(boost::property_tree::ptree const& i_rTree, std::string& o_rText, std::string& o_rError);
}
