// The JSON text of the desktop protocol: compact writing of a property tree
// (always valid UTF-8) and bounded parsing into one, with the kinds of the
// text's values that the tree does not keep. Pure functions; any thread.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // What a JSON value is. The tree does not keep it: "[]", "{}" and "" are
    // all one empty node there, an object whose names are all empty looks
    // like an array, and 1, "1" and true are texts alike.
    enum class JsonKind : unsigned char
    {
        Object,
        Array,
        String,
        Number,
        Literal, // true, false or null
    };

    // Counts the values and the nesting depth of a text in one linear pass;
    // brackets and names inside strings do not count. A malformed text is
    // counted as far as it goes (the parser judges it). With o_pKinds, also
    // appends the kind of each value counted, in the text's order (at most
    // s_MaxJsonValues of them).
    JsonTextShape ScanJsonText(std::string_view i_Text, std::vector<JsonKind>* o_pKinds = nullptr);

    // A parsed text: its tree, and the kind of each of its values in the
    // text's order, which is the order in which a walk of the tree meets
    // their nodes (each node before its children, children in order).
    struct JsonDocument
    {
        boost::property_tree::ptree m_Tree;
        std::vector<JsonKind> m_Kinds;
    };

    // One value of a document as ParseJsonText filled it: its node and its
    // kind. Valid while the document lives unchanged.
    class JsonValue
    {
    public:
        // The document's top-level value.
        explicit JsonValue(JsonDocument const& i_rDocument);

        JsonKind Kind() const { return (*m_pKinds)[m_Index]; }
        boost::property_tree::ptree const& Tree() const { return *m_pTree; }
        // The value of the object's first member of that name, the one the
        // tree's readers find; none when there is no such member or this
        // value is no object.
        std::optional<JsonValue> Member(std::string const& i_rName) const;
        // The elements of an array, or the values of an object's members,
        // in order.
        std::vector<JsonValue> Children() const;

    private:
        JsonValue(boost::property_tree::ptree const& i_rTree, std::vector<JsonKind> const& i_rKinds,
                  std::size_t i_Index);

        boost::property_tree::ptree const* m_pTree;
        std::vector<JsonKind> const* m_pKinds;
        std::size_t m_Index; // of this value's kind in *m_pKinds
    };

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
    // The same, keeping the kinds of the values beside the tree; on failure
    // o_rDocument is left as it was.
    bool ParseJsonText(std::string const& i_rText, JsonDocument& o_rDocument, JsonParseError& o_rError);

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
