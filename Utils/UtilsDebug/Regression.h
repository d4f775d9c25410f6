// UtilsDebug::VRegression writes named metric values (numbers, strings, booleans), each with an optional
// comment, into a small XML file for regression comparisons:
//   <?xml version="1.0" ?>
//   <Metrics>
//     <Metric name="Run1.Time" type="number">1.5</Metric> <!-- seconds-->
//   <Metric name="Count" type="number">3</Metric>
//   </Metrics>
// Names and values are escaped for XML, comments made safe to hold, and in all three each byte that is not
// UTF-8 and each control character XML cannot hold becomes U+FFFD, so the file always parses. One user
// (thread) at a time.
#pragma once

#include <fstream>
#include <string>

namespace UtilsDebug
{
class VRegression
{
public:
    // Creates (or truncates) the file and writes the declaration and "<Metrics>".
    explicit VRegression(std::string const& i_rFilePath);
    VRegression(VRegression const&) = delete;
    VRegression& operator=(VRegression const&) = delete;
    // Closes the file unless Close ran.
    ~VRegression();

    // Whether the file was created.
    bool IsOpen() const { return m_File.is_open(); }
    // Put in front of the names of floating-point metrics.
    void SetPrefix(std::string const& i_rPrefix) { m_Prefix = i_rPrefix; }

    // Writes one metric line (flushed). False, writing nothing, for a name VerifyName refuses (with a
    // check; a floating-point metric's name is tested with its prefix); false when the file failed at any
    // point, this line included.
    bool WriteMetric(std::string const& i_rName, double i_Value, std::string const& i_rComment = {});
    bool WriteMetric(std::string const& i_rName, int i_Value, std::string const& i_rComment = {});
    bool WriteMetric(std::string const& i_rName, std::string const& i_rValue, std::string const& i_rComment = {});
    bool WriteMetric(std::string const& i_rName, char const* i_pValue, std::string const& i_rComment = {});
    bool WriteMetric(std::string const& i_rName, bool i_bValue, std::string const& i_rComment = {});
    // Writes "</Metrics>" and closes the file: true only when the whole file reached it. Once closed,
    // nothing more is written.
    bool Close();

    // True when the name holds none of blank, "/", backslash and ":".
    static bool VerifyName(std::string const& i_rName);

private:
    // Writes the line of a metric whose value text is ready (not escaped yet).
    bool WriteLine(char const* i_pIndent, std::string const& i_rName, char const* i_pType,
                   std::string const& i_rValue, std::string const& i_rComment);

    std::string m_Prefix;
    std::ofstream m_File;
    bool m_bClosed = false;
};
} // namespace UtilsDebug
