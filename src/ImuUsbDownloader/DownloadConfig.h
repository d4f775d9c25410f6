// One requested download output: its type, where it goes and how its files
// are named from brace-token patterns. Plain value; any thread, no locking.
#pragma once

#include "src/ImuUsbDownloader/ImuRoi.h"

#include <cstdint>
#include <map>
#include <string>

namespace IMU
{
    // The output types, as values of DownloadConfig::m_Type.
    enum class DownloadOutputType : std::int32_t
    {
        Invalid = 0,    // any unknown type text
        Imu = 1,        // "imu": SQLite session file
        Csv = 2,        // "csv": CSV files per sensor and sample type
        R1k = 3,        // "r1k": time-aligned R1K file
        Notes = 4,      // "notes": notes text file
        AlignedCsv = 5, // "alignedcsv": time-aligned CSV file
    };

    // The type of a request's "type" text, compared exactly; Invalid for any other text.
    DownloadOutputType DownloadOutputTypeFromText(std::string const& i_rText);
    // The request's text of a type ("csv"); empty for Invalid.
    std::string OutputTypeText(DownloadOutputType i_Type);

    struct DownloadConfig
    {
        // Token text (braces included, "{SENSOR}") to the value it stands for.
        using TokenMap = std::map<std::string, std::string>;

        std::int32_t m_Type = 0;
        std::string m_Directory;
        // File-name pattern of whole-trial outputs.
        std::string m_FilenamePattern;
        // Subdirectory pattern and file-name pattern of region outputs.
        std::string m_RoiSubdirectory;
        std::string m_RoiFilenamePattern;
        bool m_Multigo = false;
        // Hz of time-aligned outputs; 0 keeps the sensors' own merged rate.
        std::int32_t m_OutputRate = 0;
        // The region this output is limited to; not set = the whole trial.
        ROI m_ROI;

        // What a valid output lacks (a non-empty directory, a known type and a non-empty file-name pattern),
        // naming the request's field ("has no \"directory\"."); empty when valid.
        std::string Invalidity() const;

        // Sets "{ROI}", "{ROI_START}" and "{ROI_END}" from m_ROI, overwriting.
        void DefaultPatterns(TokenMap& io_rTokens) const;

        // Fills the pattern in one left-to-right pass: each token found is
        // replaced by its value and inserted values are never scanned again.
        // In values, "/", NUL and other control characters become "_". True
        // when the result is non-empty and holds no brace; otherwise
        // o_rOutput keeps the partly filled text. A request's patterns reach
        // here: a failure is the caller's to refuse, never an internal fault.
        static bool MatchedString(TokenMap const& i_rTokens, std::string const& i_rPattern, std::string& o_rOutput);

        // The file name from m_FilenamePattern, or from m_RoiFilenamePattern
        // when that is given and m_ROI is set. False when MatchedString fails
        // (o_rOutput keeps its text) and also when the name would leave the
        // output directory (a ".." component, an absolute name), would lie in
        // a subdirectory of it (a "/" in the pattern: no writer makes one) or
        // the output directory itself was refused: o_rOutput is then empty.
        bool Filename(TokenMap const& i_rTokens, std::string& o_rOutput) const;
        // No token filled: only a pattern without tokens succeeds.
        bool Filename(std::string& o_rOutput) const;
        // The region tokens and "{SENSOR}".
        bool Filename(std::string const& i_rSensor, std::string& o_rOutput) const;
        // The region tokens, "{SENSOR}" and "{AXIS}".
        bool Filename(std::string const& i_rSensor, std::string const& i_rAxis, std::string& o_rOutput) const;
        // The region tokens, "{SENSOR}", "{LABEL}", "{AXIS}" and "{EXT}".
        bool Filename(std::string const& i_rSensor, std::string const& i_rLabel, std::string const& i_rAxis,
                      std::string const& i_rExt, std::string& o_rOutput) const;

        // m_Directory, or, for a set region with a subdirectory pattern, that
        // pattern filled with the region tokens below m_Directory. The bool
        // form returns false when a brace is left in the subdirectory, as for
        // a file name (the joined path is still given), and when the
        // subdirectory would leave m_Directory (a ".." component, an absolute
        // path): the result is then m_Directory itself.
        std::string OutputDirectory() const;
        bool OutputDirectory(std::string& o_rDirectory) const;

        // The path of the session's notes text file: the name for {SENSOR},
        // {LABEL} and {AXIS} empty and {EXT} "txt" in OutputDirectory().
        // False when either cannot be made.
        bool NotesFilePath(std::string& o_rPath) const;

        bool operator==(DownloadConfig const&) const = default;
    };
}
