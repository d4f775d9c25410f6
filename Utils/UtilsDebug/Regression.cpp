#include "Utils/UtilsDebug/Regression.h"

#include "Core/DebugServices/Assert.h"

#include <sstream>

namespace UtilsDebug
{
namespace
{
// Names and values as XML attribute and element text.
std::string Escaped(std::string const& i_rText)
{
    std::string Text;
    Text.reserve(i_rText.size());
    for (char const Character : i_rText)
    {
        switch (Character)
        {
        case '&': Text += "&amp;"; break;
        case '<': Text += "&lt;"; break;
        case '>': Text += "&gt;"; break;
        case '"': Text += "&quot;"; break;
        default: Text += Character; break;
        }
    }
    return Text;
}

// A comment's text that cannot end the comment early: "--" becomes "- -", and a final "-" gets a blank
// so that it does not run into the closing "-->".
std::string CommentText(std::string const& i_rText)
{
    std::string Text;
    Text.reserve(i_rText.size() + 1);
    for (char const Character : i_rText)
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
