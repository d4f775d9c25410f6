#include "Utils/UtilsDebug/Regression.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Utf8.h"

#include <sstream>
#include <string_view>

namespace UtilsDebug
{
namespace
{
char const* const s_pReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The text as XML 1.0 can hold it: each byte that does not begin a well-formed UTF-8 character, each control
// character other than tab, line feed and carriage return, and U+FFFE and U+FFFF become U+FFFD; each ASCII
// character for which i_rSubstitute gives a text becomes that text.
template <class TSubstitute>
std::string XmlCharacters(std::string const& i_rText, TSubstitute const& i_rSubstitute)
{
    std::string Text;
    Text.reserve(i_rText.size());
    std::string_view const Rest(i_rText);
    for (std::size_t Position = 0; Position < Rest.size();)
    {
        std::size_t const Length = DebugServices::Utf8CharacterLength(Rest.substr(Position));
        std::string_view const Character = Rest.substr(Position, Length);
        char const First = Rest[Position];
        if (Length == 0 || (Length == 1 && static_cast<unsigned char>(First) < 0x20 && First != '\t' &&
                            First != '\n' && First != '\r') ||
            Character == "\xEF\xBF\xBE" || Character == "\xEF\xBF\xBF")
            Text += s_pReplacement;
        else if (char const* const pSubstitute = Length == 1 ? i_rSubstitute(First) : nullptr)
            Text += pSubstitute;
        else
            Text += Character;
        Position += Length == 0 ? 1 : Length;
    }
    return Text;
}

// Names and values as XML attribute and element text. Tab, line feed and carriage return are written as
// references, so that a parser gives them back unchanged and each metric stays on one line.
std::string Escaped(std::string const& i_rText)
{
    return XmlCharacters(i_rText, [](char i_Character) -> char const* {
        switch (i_Character)
        {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        case '\r': return "&#13;";
        default: return nullptr;
        }
    });
}

// A comment's text that XML can hold on the metric's line and that cannot end the comment early: line feeds
// and carriage returns become blanks, "--" becomes "- -", and a final "-" gets a blank so that it does not run
// into the closing "-->".
std::string CommentText(std::string const& i_rText)
{
    std::string const Characters = XmlCharacters(
        i_rText, [](char i_Character) { return i_Character == '\n' || i_Character == '\r' ? " " : nullptr; });
    std::string Text;
    Text.reserve(Characters.size() + 1);
    for (char const Character : Characters)
    {
        if (Character == '-' && !Text.empty() && Text.back() == '-')
        {
            Text += ' ';
        }
        Text += Character;
    }
    if (!Text.empty() && Text.back() == '-')
    {
        Text += ' ';
    }
    return Text;
}
} // namespace

VRegression::VRegression(std::string const& i_rFilePath) : m_File(i_rFilePath, std::ios::out | std::ios::trunc)
{
    m_File << "<?xml version=\"1.0\" ?>" << std::endl << "<Metrics>" << std::endl;
}

VRegression::~VRegression()
{
    Close();
}

bool VRegression::WriteMetric(std::string const& i_rName, double i_Value, std::string const& i_rComment)
{
    std::ostringstream Value;
    Value << i_Value;
    return WriteLine("  ", m_Prefix + i_rName, "number", Value.str(), i_rComment);
}

bool VRegression::WriteMetric(std::string const& i_rName, int i_Value, std::string const& i_rComment)
{
    return WriteLine("", i_rName, "number", std::to_string(i_Value), i_rComment);
}

bool VRegression::WriteMetric(std::string const& i_rName, std::string const& i_rValue, std::string const& i_rComment)
{
    return WriteLine("", i_rName, "string", i_rValue, i_rComment);
}

bool VRegression::WriteMetric(std::string const& i_rName, char const* i_pValue, std::string const& i_rComment)
{
    return WriteMetric(i_rName, std::string(i_pValue != nullptr ? i_pValue : ""), i_rComment);
}

bool VRegression::WriteMetric(std::string const& i_rName, bool i_bValue, std::string const& i_rComment)
{
    return WriteLine("", i_rName, "bool", i_bValue ? "true" : "false", i_rComment);
}

bool VRegression::WriteLine(char const* i_pIndent, std::string const& i_rName, char const* i_pType,
                            std::string const& i_rValue, std::string const& i_rComment)
{
    if (!VerifyName(i_rName))
    {
        ASSERT_WARN(!"Invalid metric name");
        return false;
    }
    if (m_bClosed)
    {
        return false;
    }
    m_File << i_pIndent << "<Metric name=\"" << Escaped(i_rName) << "\" type=\"" << i_pType << "\">"
           << Escaped(i_rValue) << "</Metric>";
    if (!i_rComment.empty())
    {
        m_File << " <!-- " << CommentText(i_rComment) << "-->";
    }
    m_File << std::endl;
    return m_File.good();
}

bool VRegression::Close()
{
    if (m_bClosed)
    {
        return false;
    }
    m_bClosed = true;
    m_File << "</Metrics>" << std::endl;
    bool const bGood = m_File.good();
    m_File.close();
    return bGood && !m_File.fail();
}

bool VRegression::VerifyName(std::string const& i_rName)
{
    return i_rName.find_first_of(" /\\:") == std::string::npos;
}
} // namespace UtilsDebug
