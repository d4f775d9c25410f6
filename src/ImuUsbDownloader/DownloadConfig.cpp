/*
 * Turns brace-token patterns into file names and directories and refuses results that would land
 * outside the output directory. The Filename overloads collect token values and end in the one
 * that takes a TokenMap, which picks the pattern, fills it through MatchedString and checks the
 * name against OutputDirectory. OutputDirectory fills the subdirectory pattern the same way, and
 * NotesFilePath joins the two results. What an output parameter holds after a failure differs
 * between these calls, so the returned bool has to be tested first.
 */
#include "src/ImuUsbDownloader/DownloadConfig.h"

#include <filesystem>
#include <sstream>

namespace IMU
{
    namespace
    {
        // Characters of a substituted value that must not reach a file name.
        char SafeFileNameChar(char i_Char)
        {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, compare
            // below 0x20 and turn into underscores, which would spoil UTF-8 text.
            auto const Byte = static_cast<unsigned char>(i_Char);
            return (i_Char == '/' || Byte < 0x20 || Byte == 0x7F) ? '_' : i_Char;
        }

        // Seconds of a microsecond time as a stream writes a double by default.
        std::string SecondsText(std::int64_t i_Microseconds)
        {
            // The default precision is six significant digits: 1500000 gives 1.5 and 1234567890
            // gives 1234.57.
            std::ostringstream Text;
            Text << static_cast<double>(i_Microseconds) / 1000000.0;
            return Text.str();
        }

        // True when joining the path to a directory could name something
        // outside it: an absolute path or one with a ".." component.
        bool CouldEscape(std::filesystem::path const& i_rRelative)
        {
            if (i_rRelative.has_root_path())
            {
                return true;
            }
            // Compares whole components, so a name such as a..b passes.
            for (auto const& Component : i_rRelative)
            {
                if (Component == "..")
                {
                    return true;
                }
            }
            return false;
        }

        // True when i_rRelative is a relative path without a ".." component
        // that names something strictly below i_rDirectory, directly in it:
        // a name with a "/" would need a subdirectory that no writer makes.
        bool LiesInside(std::string const& i_rDirectory, std::string const& i_rRelative)
        {
            std::filesystem::path const Relative(i_rRelative);
            if (Relative.empty() || CouldEscape(Relative) || i_rRelative.find('/') != std::string::npos)
            {
                return false;
            }
            // A purely textual comparison that does not touch the disk. The name "." gets past the
            // tests above and is stopped here, because it normalises to the directory itself.
            std::filesystem::path const Base = std::filesystem::path(i_rDirectory).lexically_normal();
            std::filesystem::path const Inside = (Base / Relative).lexically_normal().lexically_relative(Base);
            return !Inside.empty() && Inside != "." && *Inside.begin() != "..";
        }

        // Longest token of the map that starts at i_Position of the text.
        DownloadConfig::TokenMap::const_iterator TokenAt(DownloadConfig::TokenMap const& i_rTokens,
                                                         std::string const& i_rText, std::size_t i_Position)
        {
            auto Found = i_rTokens.end();
            for (auto It = i_rTokens.begin(); It != i_rTokens.end(); ++It)
            {
                // An empty token would match everywhere and move MatchedString forward by nothing,
                // so its loop would never end. Near the end of the text, compare takes just the
                // characters left, so a longer token does not match.
                if (!It->first.empty() && i_rText.compare(i_Position, It->first.size(), It->first) == 0 &&
                    (Found == i_rTokens.end() || It->first.size() > Found->first.size()))
                {
                    Found = It;
                }
            }
            return Found;
        }
    }

    DownloadOutputType DownloadOutputTypeFromText(std::string const& i_rText)
    {
        if (i_rText == "imu") return DownloadOutputType::Imu;
        if (i_rText == "csv") return DownloadOutputType::Csv;
        if (i_rText == "r1k") return DownloadOutputType::R1k;
        if (i_rText == "alignedcsv") return DownloadOutputType::AlignedCsv;
        if (i_rText == "notes") return DownloadOutputType::Notes;
        return DownloadOutputType::Invalid;
    }

    std::string OutputTypeText(DownloadOutputType i_Type)
    {
        switch (i_Type)
        {
        case DownloadOutputType::Imu: return "imu";
        case DownloadOutputType::Csv: return "csv";
        case DownloadOutputType::R1k: return "r1k";
        case DownloadOutputType::Notes: return "notes";
        case DownloadOutputType::AlignedCsv: return "alignedcsv";
        case DownloadOutputType::Invalid: break;
        }
        // Reached for Invalid and for a number cast to the type that has no enumerator.
        return std::string();
    }

    std::string DownloadConfig::Invalidity() const
    {
        // The first field missing, in this order, is the one reported. The two region patterns are
        // not tested because they may be empty: Filename and OutputDirectory then fall back to the
        // general settings.
        if (m_Directory.empty())
            return "has no \"directory\".";
        if (m_Type == 0)
            return "has no \"type\" among \"imu\", \"csv\", \"r1k\", \"alignedcsv\" and \"notes\".";
        if (m_FilenamePattern.empty())
            return "has no \"filename_pattern\".";
        return std::string();
    }

    void DownloadConfig::DefaultPatterns(TokenMap& io_rTokens) const
    {
        io_rTokens["{ROI}"] = m_ROI.Label;
        io_rTokens["{ROI_START}"] = SecondsText(m_ROI.Start);
        io_rTokens["{ROI_END}"] = SecondsText(m_ROI.End);
    }

    bool DownloadConfig::MatchedString(TokenMap const& i_rTokens, std::string const& i_rPattern, std::string& o_rOutput)
    {
        // Clears first, so o_rOutput must not be the pattern or a token value itself.
        o_rOutput.clear();
        std::size_t Position = 0;
        while (Position < i_rPattern.size())
        {
            auto const Token = TokenAt(i_rTokens, i_rPattern, Position);
            if (Token == i_rTokens.end())
            {
                // Pattern characters are copied as they stand; replacement applies to inserted
                // values: {SENSOR}_{AXIS}.csv with A/B and x gives A_B_x.csv. An unknown token is
                // copied too, and its braces then make the result false.
                o_rOutput += i_rPattern[Position++];
                continue;
            }
            for (char const Char : Token->second)
            {
                o_rOutput += SafeFileNameChar(Char);
            }
            Position += Token->first.size();
        }
        return !o_rOutput.empty() && o_rOutput.find_first_of("{}") == std::string::npos;
    }

    bool DownloadConfig::Filename(TokenMap const& i_rTokens, std::string& o_rOutput) const
    {
        bool const bRegionPattern = !m_RoiFilenamePattern.empty() && m_ROI.IsSet();
        bool const bMatched = MatchedString(i_rTokens, bRegionPattern ? m_RoiFilenamePattern : m_FilenamePattern, o_rOutput);
        if (o_rOutput.empty())
        {
            return false;
        }
        std::string Directory;
        bool const bDirectoryGood = OutputDirectory(Directory);
        // Tested even when braces are left, so a partly filled name is kept for the caller only if
        // it lies in the directory.
        if (!bDirectoryGood || !LiesInside(Directory, o_rOutput))
        {
            o_rOutput.clear();
            return false;
        }
        return bMatched;
    }

    bool DownloadConfig::Filename(std::string& o_rOutput) const
    {
        return Filename(TokenMap(), o_rOutput);
    }

    // A token this form does not set, such as {AXIS}, stays in the name and makes the call fail.
    bool DownloadConfig::Filename(std::string const& i_rSensor, std::string& o_rOutput) const
    {
        TokenMap Tokens;
        DefaultPatterns(Tokens);
        Tokens["{SENSOR}"] = i_rSensor;
        return Filename(Tokens, o_rOutput);
    }

    bool DownloadConfig::Filename(std::string const& i_rSensor, std::string const& i_rAxis, std::string& o_rOutput) const
    {
        TokenMap Tokens;
        DefaultPatterns(Tokens);
        Tokens["{SENSOR}"] = i_rSensor;
        Tokens["{AXIS}"] = i_rAxis;
        return Filename(Tokens, o_rOutput);
    }

    bool DownloadConfig::Filename(std::string const& i_rSensor, std::string const& i_rLabel, std::string const& i_rAxis,
                                  std::string const& i_rExt, std::string& o_rOutput) const
    {
        TokenMap Tokens;
        DefaultPatterns(Tokens);
        Tokens["{SENSOR}"] = i_rSensor;
        Tokens["{LABEL}"] = i_rLabel;
        Tokens["{AXIS}"] = i_rAxis;
        Tokens["{EXT}"] = i_rExt;
        return Filename(Tokens, o_rOutput);
    }

    std::string DownloadConfig::OutputDirectory() const
    {
        std::string Directory;
        // The refusal is dropped here; callers who must know of it use the bool form.
        OutputDirectory(Directory);
        return Directory;
    }

    bool DownloadConfig::OutputDirectory(std::string& o_rDirectory) const
    {
        o_rDirectory = m_Directory;
        if (m_RoiSubdirectory.empty() || !m_ROI.IsSet())
        {
            return true;
        }
        TokenMap Tokens;
        DefaultPatterns(Tokens);
        std::string Subdirectory;
        // A brace left is refused as in a file name; an empty subdirectory is the directory itself.
        bool const bFilled = MatchedString(Tokens, m_RoiSubdirectory, Subdirectory) || Subdirectory.empty();
        o_rDirectory = (std::filesystem::path(m_Directory) / Subdirectory).string();
        // Looks at the filled text, not the pattern, since a value can bring in the component: the
        // pattern {ROI} with the label .. gives .. although no character was replaced. A slash in
        // the pattern is accepted, unlike in a file name.
        if (CouldEscape(Subdirectory))
        {
            o_rDirectory = m_Directory;
            return false;
        }
        return bFilled;
    }

    bool DownloadConfig::NotesFilePath(std::string& o_rPath) const
    {
        std::string Name;
        std::string Directory;
        // o_rPath is set only on success. Empty values remove their tokens, so {LABEL}notes.{EXT}
        // becomes notes.txt.
        if (!Filename("", "", "", "txt", Name) || !OutputDirectory(Directory))
        {
            return false;
        }
        o_rPath = (std::filesystem::path(Directory) / Name).string();
        return true;
    }
}
