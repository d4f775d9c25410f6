/*
 * Checks the XML metrics file that VRegression writes: its exact text for ordinary metrics, the
 * names it refuses, how markup and odd bytes come back from a real XML parser, and how file errors
 * are reported. The tests write to metrics.xml in a temporary directory. Where the file is read
 * back, the writer has first been closed, by Close() or by leaving its scope, because the closing
 * </Metrics> tag has to be in the file before it is compared or parsed.
 */
#include "Utils/UtilsDebug/Regression.h"

#include "tests/Utils/UtilsFileSystem/TempDirectory.h"
#include "tests/Utils/UtilsFileSystem/TestObservers.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using UtilsDebug::VRegression;
using UtilsFileSystemTest::VRecordingAssertHandler;
using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::ReadText;
namespace fs = boost::filesystem;

namespace
{
// Splits at line feeds and drops whatever follows the last one: "a\nb" gives only "a". A file
// whose last line is not terminated therefore compares as one line short.
std::vector<std::string> Lines(std::string const& i_rText)
{
    std::vector<std::string> Result;
    std::string::size_type Start = 0;
    for (std::string::size_type End; (End = i_rText.find('\n', Start)) != std::string::npos; Start = End + 1)
        Result.push_back(i_rText.substr(Start, End - Start));
    return Result;
}

// Standard output of a command.
std::string RunCommand(std::string const& i_rCommand)
{
    std::string Output;
    // If the command cannot be started, the output stays empty and the caller's comparison fails.
    if (FILE* pPipe = ::popen(i_rCommand.c_str(), "r"))
    {
        char Buffer[4096];
        // Appends exactly the number of bytes read, as fread puts no terminator behind them.
        for (std::size_t Count; (Count = std::fread(Buffer, 1, sizeof(Buffer), pPipe)) > 0;)
            Output.append(Buffer, Count);
        ::pclose(pPipe);
    }
    return Output;
}

class Regression : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without its directory.
    void SetUp() override { ASSERT_TRUE(m_Temp.IsValid()); }

    VTempDirectory m_Temp;
    // Initialized from m_Temp, so it must stay declared after it.
    fs::path const m_Path = m_Temp / "metrics.xml";
};
} // namespace

TEST_F(Regression, WritesOneLinePerMetricByKind)
{
    {
        VRegression Metrics(m_Path.string());
        ASSERT_TRUE(Metrics.IsOpen());
        // The prefix and the indentation show up only on the floating-point metrics. Count, Label,
        // Passed and Failed are written without either.
        Metrics.SetPrefix("Run1.");
        EXPECT_TRUE(Metrics.WriteMetric("Time", 1.5, "seconds"));
        // Written with six significant digits, so 2/3 becomes 0.666667.
        EXPECT_TRUE(Metrics.WriteMetric("Ratio", 2.0 / 3.0));
        EXPECT_TRUE(Metrics.WriteMetric("Count", 3));
        EXPECT_TRUE(Metrics.WriteMetric("Label", std::string("fast")));
        EXPECT_TRUE(Metrics.WriteMetric("Passed", true, "all"));
        EXPECT_TRUE(Metrics.WriteMetric("Failed", false));
    }
    EXPECT_EQ(Lines(ReadText(m_Path)),
              (std::vector<std::string>{"<?xml version=\"1.0\" ?>", "<Metrics>",
                                        "  <Metric name=\"Run1.Time\" type=\"number\">1.5</Metric> <!-- seconds-->",
                                        "  <Metric name=\"Run1.Ratio\" type=\"number\">0.666667</Metric>",
                                        "<Metric name=\"Count\" type=\"number\">3</Metric>",
                                        "<Metric name=\"Label\" type=\"string\">fast</Metric>",
                                        "<Metric name=\"Passed\" type=\"bool\">true</Metric> <!-- all-->",
                                        "<Metric name=\"Failed\" type=\"bool\">false</Metric>", "</Metrics>"}));
}

TEST_F(Regression, InvalidNamesAreRefusedAndWriteNothing)
{
    // Records the messages of failed checks, and so has to exist before the first refused name.
    VRecordingAssertHandler Checks;
    {
        VRegression Metrics(m_Path.string());
        for (char const* pName : {"a b", "a/b", "a\\b", "a:b"})
        {
            EXPECT_FALSE(VRegression::VerifyName(pName)) << pName;
            EXPECT_FALSE(Metrics.WriteMetric(pName, 1)) << pName;
        }
        Metrics.SetPrefix("Run 1.");
        // The full name is "Run 1.Time", and the blank in the prefix makes it invalid.
        EXPECT_FALSE(Metrics.WriteMetric("Time", 1.0)); // tested with its prefix
        EXPECT_TRUE(Metrics.WriteMetric("Time", 1)); // the integer form has no prefix
        EXPECT_TRUE(Metrics.Close());
        // The name is valid, but the file is already closed, so the write fails without adding a
        // message.
        EXPECT_FALSE(Metrics.WriteMetric("Late", 1));
    }
    // One message for each of the four bad names, although each is refused twice in the loop, and
    // one for the prefixed name.
    EXPECT_EQ(Checks.Messages(), std::vector<std::string>(5, "!\"Invalid metric name\""));
    EXPECT_EQ(ReadText(m_Path), "<?xml version=\"1.0\" ?>\n<Metrics>\n<Metric name=\"Time\" type=\"number\">1</Metric>\n"
                                "</Metrics>\n");
}

TEST_F(Regression, MarkupInNamesValuesAndCommentsParsesBack)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    {
        VRegression Metrics(m_Path.string());
        Metrics.SetPrefix("<&>");
        // XML allows neither "--" inside a comment nor "-" at its end. The writer puts blanks
        // between the hyphens, so "a--b" reads back as "a- -b" and "---" as "- - -", while names
        // and values come back unchanged.
        EXPECT_TRUE(Metrics.WriteMetric("\"q\"", 0.25, "a--b & <c> \"q\" -"));
        EXPECT_TRUE(Metrics.WriteMetric("x&y", std::string("</Metric> & \"<!--\""), "---"));
        EXPECT_TRUE(Metrics.WriteMetric("plain", true, "ordinary text"));
    }
    // ElementTree drops comments unless the tree builder is told to insert them. The script prints
    // one line per node: name, type and text for a metric, or the text behind "comment|".
    std::string const Script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1], ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))).getroot()\n"
        "for node in root:\n"
        "    if node.tag is ET.Comment: print('comment|' + node.text.strip())\n"
        "    else: print('|'.join((node.get('name'), node.get('type'), node.text)))\n";
    std::ofstream((m_Temp / "parse.py").string()) << Script;
    // Standard error is joined to the output, so a parse error appears in the failed comparison
    // instead of getting lost.
    EXPECT_EQ(Lines(RunCommand("/usr/bin/python3 " + (m_Temp / "parse.py").string() + " " + m_Path.string() + " 2>&1")),
              (std::vector<std::string>{"<&>\"q\"|number|0.25", "comment|a- -b & <c> \"q\" -",
                                        "x&y|string|</Metric> & \"<!--\"", "comment|- - -",
                                        "plain|bool|true", "comment|ordinary text"}));
}

// Control characters and bytes that are not UTF-8, in names, values and comments: the file still parses, each
// such byte reads back as U+FFFD, and tab, line feed and carriage return in values read back unchanged.
TEST_F(Regression, ControlAndNonUtf8BytesAreReplacedSoTheFileParses)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    struct VCase
    {
        std::string m_Text;
        char const* m_pValue;   // as the parser gives it back, in Python's ascii() form
        char const* m_pComment; // the same text as a comment
    };
    // The first text needs its length of 5 spelled out, because a C string would end at the zero
    // byte. In the second, the comment's line feed comes back as a blank, and the script's strip()
    // removes what the carriage return left at the end.
    VCase const Cases[] = {
        {std::string("a\0b\x01\x1f", 5), "'a\\ufffdb\\ufffd\\ufffd'", "'a\\ufffdb\\ufffd\\ufffd'"},
        {"tab\tline\nreturn\r", "'tab\\tline\\nreturn\\r'", "'tab\\tline return'"},
        {"\xff\xfe cut \xc3", "'\\ufffd\\ufffd cut \\ufffd'", "'\\ufffd\\ufffd cut \\ufffd'"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "'caf\\xe9 \\u20ac \\U0001f600'",
         "'caf\\xe9 \\u20ac \\U0001f600'"},
        // A surrogate, an overlong form, a code point beyond U+10FFFF and the non-character U+FFFF.
        {"\xed\xa0\x80|\xc0\xaf|\xf4\x90\x80\x80|\xef\xbf\xbf",
         "'\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd\\ufffd|\\ufffd'",
         "'\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd\\ufffd|\\ufffd'"},
    };
    {
        VRegression Metrics(m_Path.string());
        // The index is appended at run time; a digit typed directly after \x02 would become part
        // of the escape. The control character puts a byte to be replaced into each name as well.
        for (VCase const& rCase : Cases)
            EXPECT_TRUE(Metrics.WriteMetric("n\x02" + std::to_string(&rCase - Cases), rCase.m_Text, rCase.m_Text));
        EXPECT_TRUE(Metrics.Close());
    }
    // The three extra lines are the XML declaration and the opening and closing Metrics tags. The
    // count holds only if a line feed inside a value is not written as a raw one.
    EXPECT_EQ(Lines(ReadText(m_Path)).size(), 3 + std::size(Cases)) << "one line per metric";
    // ascii() escapes line feeds and everything outside ASCII, so each node prints as one line and
    // the result does not depend on the console's encoding.
    std::string const Script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1], ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))).getroot()\n"
        "for node in root:\n"
        "    print(ascii(node.text.strip() if node.tag is ET.Comment else node.get('name') + '|' + node.text))\n";
    std::ofstream((m_Temp / "parse.py").string()) << Script;
    std::vector<std::string> Expected;
    for (VCase const& rCase : Cases)
    {
        std::string const Value = rCase.m_pValue;
        Expected.push_back("'n\\ufffd" + std::to_string(&rCase - Cases) + "|" + Value.substr(1));
        Expected.push_back(rCase.m_pComment);
    }
    EXPECT_EQ(Lines(RunCommand("/usr/bin/python3 " + (m_Temp / "parse.py").string() + " " + m_Path.string() + " 2>&1")),
              Expected);
}

TEST_F(Regression, FailuresOfTheFileAreReported)
{
    // The directory "no" does not exist, so the file cannot be created, and each later call has to
    // report that.
    VRegression Missing((m_Temp / "no" / "metrics.xml").string());
    EXPECT_FALSE(Missing.IsOpen());
    EXPECT_FALSE(Missing.WriteMetric("a", 1));
    EXPECT_FALSE(Missing.Close());

    // /dev/full can be opened, but every write to it fails as on a full disk. This separates a
    // failed write from a failed open.
    fs::create_symlink("/dev/full", m_Path);
    VRegression Full(m_Path.string());
    EXPECT_TRUE(Full.IsOpen());
    // False already at the metric, not just at Close(), means that the text is not left waiting in
    // a buffer.
    EXPECT_FALSE(Full.WriteMetric("a", 1));
    EXPECT_FALSE(Full.Close());
}
