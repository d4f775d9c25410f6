/*
 * Reads and writes JSON through Boost's property tree, adding what the tree lacks: limits on depth
 * and value count, and the kind of each value, since the tree keeps scalars as plain text. Parsing
 * first scans the text, which checks the limits and lists the kinds in the order the values start,
 * and only then builds the tree. JsonValue walks the tree and that list side by side, so both must
 * come from the same text. Writing ends in exactly one newline and repairs invalid UTF-8.
 */
#include "src/Quennet/JsonText.h"

#include "Core/DebugServices/Utf8.h"

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <sstream>

namespace IMU
{
    namespace
    {
        using boost::property_tree::json_parser::json_parser_error;

        bool IsWhitespace(char i_Char)
        {
            return i_Char == ' ' || i_Char == '\t' || i_Char == '\n' || i_Char == '\r';
        }

        // The kind of the value whose first character this is.
        JsonKind KindStartingWith(char i_Char)
        {
            switch (i_Char)
            {
            case '{':
                return JsonKind::Object;
            case '[':
                return JsonKind::Array;
            case '"':
                return JsonKind::String;
            case 't':
            case 'f':
            case 'n':
                return JsonKind::Literal;
            default:
                // Whatever else starts a value counts as a number; read_json later refuses text
                // that is not one.
                return JsonKind::Number;
            }
        }

        // The number of values the node stands for: itself and all below it.
        std::size_t ValueCount(boost::property_tree::ptree const& i_rTree)
        {
            // Recursive, but for a parsed tree no deeper than the scan's limit allows. A scalar
            // gives 1, and the array [1,2] gives 3.
            std::size_t Count = 1;
            for (auto const& rChild : i_rTree)
            {
                Count += ValueCount(rChild.second);
            }
            return Count;
        }
    }

    namespace
    {
        constexpr std::string_view s_Utf8ByteOrderMark = "\xEF\xBB\xBF";
    }

    // Makes one pass without checking the grammar, so malformed text may give odd counts;
    // read_json is what refuses it. Kinds are appended in document order, a container before its
    // contents: {"a":[1,2],"b":3} gives Object, Array, Number, Number, Number. Names are not
    // values and get no entry.
    JsonTextShape ScanJsonText(std::string_view i_Text, std::vector<JsonKind>* o_pKinds)
    {
        JsonTextShape Shape;
        // The parser skips a byte-order mark at the start; so does the count.
        if (i_Text.substr(0, 3) == s_Utf8ByteOrderMark)
        {
            i_Text.remove_prefix(3);
        }
        std::size_t Depth = 0;
        // Whether each open container is an object, innermost last; deeper
        // levels than the bound are never reached.
        bool bInObject[s_MaxJsonDepth + 1] = {};
        char Previous = ','; // the last significant character outside strings: a value may start
        bool bInString = false;
        bool bEscaped = false;
        for (char const Char : i_Text)
        {
            if (Char == '\n')
            {
                ++Shape.m_Line;
            }
            // Brackets, commas and colons inside a string are text, so they must not reach the
            // structure tests below. An escaped quote does not end the string.
            if (bInString)
            {
                if (bEscaped)
                    bEscaped = false;
                else if (Char == '\\')
                    bEscaped = true;
                else if (Char == '"')
                    bInString = false;
                continue;
            }
            if (IsWhitespace(Char))
            {
                continue;
            }
            // Only the first character of a value follows one of these. In 12 the 2 follows a 1,
            // so the number is counted once.
            bool const bValueMayStart = Previous == ',' || Previous == ':' || Previous == '[' || Previous == '{';
            // A string right after "{" or "," in an object is a member's name; after ":" it is a
            // value.
            bool const bName = Char == '"' && Depth > 0 && bInObject[Depth - 1] && (Previous == ',' || Previous == '{');
            // Closing brackets are left out so that empty containers, {} and [], add no value for
            // their contents.
            if (bValueMayStart && !bName && Char != '}' && Char != ']')
            {
                // Stopping here leaves the count one above the limit, which marks the excess, and
                // bounds the kinds list at the limit.
                if (++Shape.m_Values > s_MaxJsonValues)
                {
                    return Shape;
                }
                if (o_pKinds != nullptr)
                {
                    o_pKinds->push_back(KindStartingWith(Char));
                }
            }
            if (Char == '"')
            {
                bInString = true;
            }
            else if (Char == '{' || Char == '[')
            {
                // The return comes before the write to bInObject, which keeps its index within the
                // array. The depth is recorded here because the update below is skipped.
                if (++Depth > s_MaxJsonDepth)
                {
                    Shape.m_Depth = Depth;
                    return Shape;
                }
                bInObject[Depth - 1] = Char == '{';
                Shape.m_Depth = std::max(Shape.m_Depth, Depth);
            }
            else if ((Char == '}' || Char == ']') && Depth > 0)
            {
                // Guarded above, since an unmatched closing bracket would wrap the unsigned depth
                // round to a huge value.
                --Depth;
            }
            Previous = Char;
        }
        return Shape;
    }

    // The root is the first value scanned, hence index 0. The value only points into the document,
    // which must outlive it and must not be parsed into again while it is in use.
    JsonValue::JsonValue(JsonDocument const& i_rDocument) : JsonValue(i_rDocument.m_Tree, i_rDocument.m_Kinds, 0)
    {
    }

    JsonValue::JsonValue(boost::property_tree::ptree const& i_rTree, std::vector<JsonKind> const& i_rKinds,
                         std::size_t i_Index)
        : m_pTree(&i_rTree), m_pKinds(&i_rKinds), m_Index(i_Index)
    {
    }

    // Matches the name exactly, with no path syntax, and returns the first member when a name is
    // repeated.
    std::optional<JsonValue> JsonValue::Member(std::string const& i_rName) const
    {
        if (Kind() != JsonKind::Object)
        {
            return std::nullopt;
        }
        // The first child comes right after its parent in the kinds list, and each later one
        // follows the whole subtree before it. In {"a":[1,2],"b":3} "a" has index 1 and counts 3
        // values, so "b" has index 4.
        std::size_t Index = m_Index + 1;
        for (auto const& rChild : *m_pTree)
        {
            if (rChild.first == i_rName)
            {
                return JsonValue(rChild.second, *m_pKinds, Index);
            }
            Index += ValueCount(rChild.second);
        }
        return std::nullopt;
    }

    // Works for objects and arrays alike, leaving out the names; a scalar has no children and
    // gives an empty list. Indexes advance as in Member.
    std::vector<JsonValue> JsonValue::Children() const
    {
        std::vector<JsonValue> Children;
        Children.reserve(m_pTree->size());
        std::size_t Index = m_Index + 1;
        for (auto const& rChild : *m_pTree)
        {
            Children.push_back(JsonValue(rChild.second, *m_pKinds, Index));
            Index += ValueCount(rChild.second);
        }
        return Children;
    }

    namespace
    {
        // Parses into o_rTree, and with o_pKinds the values' kinds into it; both
        // are left as they were on failure.
        bool Parse(std::string const& i_rText, boost::property_tree::ptree& o_rTree, std::vector<JsonKind>* o_pKinds,
                   JsonParseError& o_rError)
        {
            try
            {
                std::vector<JsonKind> Kinds;
                // Runs before read_json, which recurses into nested values, so the depth is
                // bounded before any recursion starts.
                JsonTextShape const Shape = ScanJsonText(i_rText, o_pKinds != nullptr ? &Kinds : nullptr);
                if (Shape.TooDeep())
                {
                    // Thrown as the parser's own error type, so a broken limit reaches the caller
                    // in the same form as a syntax error.
                    throw json_parser_error("nesting deeper than " + std::to_string(s_MaxJsonDepth) + " levels",
                                            std::string(), Shape.m_Line);
                }
                if (Shape.TooManyValues())
                {
                    throw json_parser_error("more than " + std::to_string(s_MaxJsonValues) + " values", std::string(),
                                            Shape.m_Line);
                }
                // The parser takes whatever three bytes follow a leading 0xEF for a byte-order mark: only a real one
                // may be skipped (no JSON text starts with that byte otherwise).
                if (!i_rText.empty() && static_cast<unsigned char>(i_rText[0]) == 0xEF &&
                    std::string_view(i_rText).substr(0, 3) != s_Utf8ByteOrderMark)
                {
                    throw json_parser_error("invalid byte at the start", std::string(), 1);
                }
                std::istringstream Stream(i_rText);
                // Parsed into a local tree and swapped in only on success, because read_json may
                // throw half way.
                boost::property_tree::ptree Tree;
                boost::property_tree::read_json(Stream, Tree);
                o_rTree.swap(Tree);
                if (o_pKinds != nullptr)
                {
                    o_pKinds->swap(Kinds);
                }
                return true;
            }
            catch (json_parser_error const& Error)
            {
                // This type derives from ptree_error, so it has to be caught first. message() is
                // the bare reason, while what() also carries the line number; the general error
                // below has only what(), which fills both fields.
                o_rError = {Error.message(), Error.what()};
            }
            catch (boost::property_tree::ptree_error const& Error)
            {
                o_rError = {Error.what(), Error.what()};
            }
            return false;
        }
    }

    bool ParseJsonText(std::string const& i_rText, boost::property_tree::ptree& o_rTree, JsonParseError& o_rError)
    {
        // Without a kinds list the scan still runs, so the limits hold for this overload too.
        return Parse(i_rText, o_rTree, nullptr, o_rError);
    }

    bool ParseJsonText(std::string const& i_rText, JsonDocument& o_rDocument, JsonParseError& o_rError)
    {
        return Parse(i_rText, o_rDocument.m_Tree, &o_rDocument.m_Kinds, o_rError);
    }

    bool WriteJsonText(boost::property_tree::ptree const& i_rTree, std::string& o_rText, std::string& o_rError)
    {
        try
        {
            std::ostringstream Stream;
            // Throws for a tree JSON cannot express, such as a node with both text and children;
            // o_rText is then unchanged. The false asks for compact output.
            boost::property_tree::write_json(Stream, i_rTree, false);
            o_rText = Stream.str();
        }
        catch (json_parser_error const& Error)
        {
            o_rError = Error.message();
            return false;
        }
        // Some versions of the writer end the compact text with a newline and
        // some do not: the protocol has exactly one.
        while (!o_rText.empty() && o_rText.back() == '\n')
        {
            o_rText.pop_back();
        }
        o_rText += '\n';
        // The writer copies bytes above 0x7F as they are, and texts from a
        // sensor need not be UTF-8; JSON's syntax is all ASCII, so repairing
        // the whole text repairs each string.
        RepairUtf8(o_rText);
        return true;
    }

    // Works in two passes: the first only looks for an invalid byte, and the second copies the
    // text with replacements once one is found. Text views io_rText throughout, so the string must
    // not change before the final swap.
    void RepairUtf8(std::string& io_rText)
    {
        std::string_view const Text = io_rText;
        std::size_t Index = 0;
        std::size_t Length = 0;
        while (Index < Text.size() && (Length = DebugServices::Utf8CharacterLength(Text.substr(Index))) != 0)
        {
            Index += Length;
        }
        if (Index == Text.size())
        {
            return; // the usual case: nothing copied
        }
        std::string Repaired(Text.substr(0, Index));
        // A replaced byte grows from one to three, so the 16 spare bytes cover eight replacements
        // before the string has to grow.
        Repaired.reserve(Text.size() + 16);
        while (Index < Text.size())
        {
            Length = DebugServices::Utf8CharacterLength(Text.substr(Index));
            if (Length == 0)
            {
                // This is U+FFFD, the replacement character. Only one byte is skipped, so a valid
                // character right after the bad byte is kept.
                Repaired += "\xEF\xBF\xBD";
                Index += 1;
            }
            else
            {
                Repaired.append(Text.substr(Index, Length));
                Index += Length;
            }
        }
        io_rText.swap(Repaired);
    }
}
