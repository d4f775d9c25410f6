/*
 * Vets a download request and narrows its session to what can be fetched, in one pass that stops
 * at the first refusal. CheckAndClipDownload drives it: the outputs are judged first, from the
 * configurations alone, and only then is the session changed, by dropping recordings, clipping
 * trims and clipping regions, in that order. Each step relies on the one before: the sensor count,
 * the common trim and the region limits are taken from the recordings still left. Refusals are
 * built by Refused, so the message and InvalidSettings travel together, and callers hand the
 * result straight up.
 */
#include "src/ImuUsbDownloader/DownloadRequest.h"

#include "Core/DebugServices/Utf8.h"
#include "src/ImuUsbDownloader/ClockRange.h"

#include <boost/format.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace IMU
{
    namespace
    {
        // A label or token as a message quotes it.
        std::string Quoted(std::string const& i_rLabel)
        {
            // The limit counts bytes, so a label of multi-byte characters is cut after fewer than
            // 64 of them.
            constexpr std::size_t s_MaxQuotedLabel = 64;
            return QuotedForMessage(i_rLabel, s_MaxQuotedLabel);
        }

        // Sets the message and yields the result in one expression, so that a check can refuse
        // with a single return. The checks write o_rProblem nowhere else, so it keeps its former
        // text when they pass.
        ZEL::IResult Refused(std::string& o_rProblem, std::string i_Problem)
        {
            o_rProblem = std::move(i_Problem);
            return ZEL::Result::InvalidSettings;
        }

        // Sample values of the tokens that the writers of an output type fill in its file names: every token for
        // "csv", "imu" and "notes" (the last two with {SENSOR}, {LABEL} and {AXIS} empty); the region tokens and
        // {SENSOR} for "alignedcsv"; none for "r1k", whose files add each sensor's serial to the name themselves.
        DownloadConfig::TokenMap FileNameTokens(DownloadConfig const& i_rConfig)
        {
            DownloadConfig::TokenMap Tokens;
            auto const Type = static_cast<DownloadOutputType>(i_rConfig.m_Type);
            // With an empty map, a token in an "r1k" pattern keeps its braces, and BraceProblem
            // then refuses it.
            if (Type == DownloadOutputType::R1k)
                return Tokens;
            // The sample values hold no brace and no "/", so either of these in a filled pattern
            // comes from the pattern itself.
            Tokens = {{"{ROI}", "r"}, {"{ROI_START}", "1"}, {"{ROI_END}", "2"}, {"{SENSOR}", "1"}};
            if (Type == DownloadOutputType::AlignedCsv)
                return Tokens;
            bool const bNamesSensors = Type == DownloadOutputType::Csv;
            // Replaces the "1" set above for the types that name no sensor. The empty values let
            // the check see a name that vanishes: "{SENSOR}{LABEL}" fills to "1l" for "csv", but
            // to nothing for "imu", which is refused as naming no file.
            Tokens["{SENSOR}"] = bNamesSensors ? "1" : "";
            Tokens["{LABEL}"] = bNamesSensors ? "l" : "";
            Tokens["{AXIS}"] = bNamesSensors ? "lowg" : "";
            Tokens["{EXT}"] = Type == DownloadOutputType::Csv ? "csv" : Type == DownloadOutputType::Imu ? "imu" : "txt";
            return Tokens;
        }

        // Why a filled pattern still holds a brace, or empty when it holds none: the first token left unfilled
        // (i_rUnfilled says why it is), or a brace that is part of no token.
        std::string BraceProblem(std::string const& i_rFilled, std::string const& i_rUnfilled)
        {
            // Traced: "x{FOO}.csv" gives Open 1 and Close 5, so the five characters "{FOO}" are
            // quoted. "a}b{c}" gives Open 3 and Close 1, a closing brace that belongs to no token.
            std::size_t const Open = i_rFilled.find('{');
            std::size_t const Close = i_rFilled.find('}');
            if (Open == std::string::npos && Close == std::string::npos)
                return std::string();
            // A missing brace is npos, the largest value, so "{ROI" passes the comparison Close <
            // Open; the last search is what catches a token that is never closed.
            if (Open == std::string::npos || Close < Open || i_rFilled.find('}', Open) == std::string::npos)
                return "holds a brace that opens or closes no token.";
            return "holds " + Quoted(i_rFilled.substr(Open, i_rFilled.find('}', Open) - Open + 1)) + i_rUnfilled;
        }

        // Why a file-name pattern names no file in the output's directory for these tokens, or empty.
        std::string FileNamePatternProblem(DownloadConfig::TokenMap const& i_rTokens, std::string const& i_rPattern,
                                           std::string const& i_rTypeText)
        {
            std::string Filled;
            // Filling with the type's own tokens is the test: what is still in braces afterwards
            // is a token that its writers would leave in the file name.
            DownloadConfig::MatchedString(i_rTokens, i_rPattern, Filled);
            if (std::string const Brace = BraceProblem(Filled, ", which output type \"" + i_rTypeText + "\" does not fill.");
                !Brace.empty())
                return Brace;
            // Past this point the name is a single path component, which is why comparing the
            // whole of it with "." and ".." below is enough.
            if (i_rPattern.find('/') != std::string::npos)
                return "holds a \"/\": it names a file in the output's directory, not a path.";
            if (Filled.empty() || Filled == "." || Filled == "..")
                return "names no file.";
            return std::string();
        }

        // Why the region subdirectory pattern names no directory below the output's, or empty.
        std::string SubdirectoryProblem(std::string const& i_rPattern)
        {
            // The tokens come from a blank configuration that holds only a sample region, not from
            // FileNameTokens. {SENSOR} or {EXT} therefore stays unfilled here and is refused, even
            // for a type that fills it in its file names.
            DownloadConfig Region;
            DownloadConfig::TokenMap Tokens;
            Region.m_ROI = ROI{1, 2, "r"};
            Region.DefaultPatterns(Tokens);
            std::string Filled;
            DownloadConfig::MatchedString(Tokens, i_rPattern, Filled);
            if (std::string const Brace = BraceProblem(Filled, ": only {ROI}, {ROI_START} and {ROI_END} are filled there.");
                !Brace.empty())
                return Brace;
            // The test is on the text alone and looks at whole components. A "/" is allowed, so
            // "a/b" nests directories, and "a..b" is an ordinary name; "a/../b" is refused
            // although it would stay below the directory. An empty pattern has no components and
            // passes, leaving the regions in the output's own directory.
            std::filesystem::path const Path(Filled);
            bool const bUp = std::any_of(Path.begin(), Path.end(), [](auto const& i_rPart) { return i_rPart == ".."; });
            if (Path.has_root_path() || bUp)
                return "leaves the output's directory (an absolute path or a \"..\").";
            return std::string();
        }

        // Whole-trial and region export as the writers see them: an "imu" output makes the download whole-trial.
        struct ExportKinds
        {
            // Both flags can hold at once: the request then asks for whole-trial files and region
            // files, and an output may need both of its patterns.
            bool m_bFullTrial = false;
            bool m_bByRegion = false;
        };

        using NamedText = std::pair<char const*, std::string const*>;

        // The output's writers write regions: by region, the types other than "imu" and "notes".
        bool WritesRegions(DownloadConfig const& i_rConfig, ExportKinds i_Kinds)
        {
            // For "imu" and "notes" this is false even in a region export, so their region texts
            // are checked for a NUL only.
            auto const Type = static_cast<DownloadOutputType>(i_rConfig.m_Type);
            return i_Kinds.m_bByRegion && Type != DownloadOutputType::Imu && Type != DownloadOutputType::Notes;
        }

        // The file-name patterns that the output's writers use, by field name: "roi_filename_pattern" for the
        // regions of the types that write regions, when given; "filename_pattern" for everything else.
        std::vector<NamedText> UsedFileNamePatterns(DownloadConfig const& i_rConfig, ExportKinds i_Kinds)
        {
            // The list is never empty. For a "csv" output by region, a given region pattern is
            // used alone, or together with the main one when the whole trial is exported too;
            // without a region pattern, the main one also names the region files. The entries
            // point into i_rConfig, which must outlive the list.
            bool const bRegions = WritesRegions(i_rConfig, i_Kinds);
            bool const bRoiPattern = bRegions && !i_rConfig.m_RoiFilenamePattern.empty();
            std::vector<NamedText> Patterns;
            if (!bRegions || !bRoiPattern || i_Kinds.m_bFullTrial)
                Patterns.emplace_back("filename_pattern", &i_rConfig.m_FilenamePattern);
            if (bRoiPattern)
                Patterns.emplace_back("roi_filename_pattern", &i_rConfig.m_RoiFilenamePattern);
            return Patterns;
        }

        // i_rWhy is the rest of a sentence that starts with the field, as in: The filename_pattern
        // of output 2 names no file. i_Number counts from 1, so callers pass the index plus one.
        ZEL::IResult RefusedField(std::string& o_rProblem, char const* i_pField, std::size_t i_Number,
                                  std::string const& i_rWhy)
        {
            return Refused(o_rProblem,
                           (boost::format("The %1% of output %2% %3%") % i_pField % i_Number % i_rWhy).str());
        }

        // None of the output's texts, used or not, may hold a NUL: no text can name a file with one.
        ZEL::IResult CheckNoNul(DownloadConfig const& i_rConfig, std::size_t i_Number, std::string& o_rProblem)
        {
            NamedText const Fields[] = {
                {"directory", &i_rConfig.m_Directory},
                {"filename_pattern", &i_rConfig.m_FilenamePattern},
                {"roi_subdirectory", &i_rConfig.m_RoiSubdirectory},
                {"roi_filename_pattern", &i_rConfig.m_RoiFilenamePattern},
            };
            for (auto const& [pField, pText] : Fields)
            {
                // A std::string can carry a NUL inside it, but a file call that takes a C string
                // stops there, so the file opened would not have the name that was checked.
                if (pText->find('\0') != std::string::npos)
                    return RefusedField(o_rProblem, pField, i_Number,
                                        "holds a NUL character, which no file name can hold.");
            }
            return ZEL::Result::Ok;
        }

        // Each pattern the output's writers use must name a file (or, for roi_subdirectory, a directory) below its
        // directory, whatever the values.
        ZEL::IResult CheckOutputTexts(DownloadConfig const& i_rConfig, std::size_t i_Number, ExportKinds i_Kinds,
                                      std::string& o_rProblem)
        {
            auto const Refuse = [&](char const* i_pField, std::string const& i_rWhy) {
                return RefusedField(o_rProblem, i_pField, i_Number, i_rWhy);
            };
            std::string const TypeText = OutputTypeText(static_cast<DownloadOutputType>(i_rConfig.m_Type));
            DownloadConfig::TokenMap const Tokens = FileNameTokens(i_rConfig);
            std::vector<NamedText> const Patterns = UsedFileNamePatterns(i_rConfig, i_Kinds);
            // Only the patterns in use are judged, so a leftover region pattern does not refuse a
            // request that writes no regions.
            for (auto const& [pField, pPattern] : Patterns)
            {
                if (std::string const Why = FileNamePatternProblem(Tokens, *pPattern, TypeText); !Why.empty())
                    return Refuse(pField, Why);
            }
            // The subdirectory is used for region files alone; elsewhere its text may be anything
            // without a NUL.
            if (WritesRegions(i_rConfig, i_Kinds))
            {
                if (std::string const Why = SubdirectoryProblem(i_rConfig.m_RoiSubdirectory); !Why.empty())
                    return Refuse("roi_subdirectory", Why);
            }
            return ZEL::Result::Ok;
        }

        // An aligned CSV output writes one file per sensor: with several, its patterns must tell them apart.
        ZEL::IResult CheckAlignedSensorToken(std::vector<DownloadConfig> const& i_rConfigs, ExportKinds i_Kinds,
                                             std::size_t i_Sensors, std::string& o_rProblem)
        {
            // With one sensor or none the loop does not run, as no two files could collide. The
            // count is taken before the trims are clipped, so a request for two sensors needs the
            // token even if a trim later drops one of them.
            for (std::size_t Index = 0; i_Sensors > 1 && Index < i_rConfigs.size(); ++Index)
            {
                if (i_rConfigs[Index].m_Type != static_cast<std::int32_t>(DownloadOutputType::AlignedCsv) ||
                    !OutputCounts(i_rConfigs, Index))
                    continue;
                // Each pattern in use needs the token itself, since whole-trial and region files
                // are named separately. The region subdirectory cannot supply it, because {SENSOR}
                // is refused there.
                for (auto const& [pField, pPattern] : UsedFileNamePatterns(i_rConfigs[Index], i_Kinds))
                {
                    // The raw pattern is searched: once filled, the sample "1" could not be told
                    // from a literal "1".
                    if (pPattern->find("{SENSOR}") == std::string::npos)
                        return Refused(o_rProblem, (boost::format("The %1% of output %2% has no {SENSOR}: the aligned "
                                                                  "files of the %3% sensors would be one file.") %
                                                    pField % (Index + 1) % i_Sensors)
                                                       .str());
                }
            }
            return ZEL::Result::Ok;
        }

        // Reads the configurations and never the session, so a refusal here leaves the session
        // exactly as it came.
        ZEL::IResult CheckOutputs(std::vector<DownloadConfig> const& i_rConfigs, ExportKinds i_Kinds, std::string& o_rProblem)
        {
            // Tested before the loop, as OutputCounts scans the later outputs for each one, and
            // ClipRegions multiplies by a count that this limit bounds.
            if (i_rConfigs.size() > s_MaxDownloadOutputs)
                return Refused(o_rProblem, (boost::format("A download names at most %1% outputs, not %2%.") %
                                            s_MaxDownloadOutputs % i_rConfigs.size())
                                               .str());
            for (std::size_t Index = 0; Index < i_rConfigs.size(); ++Index)
            {
                // Comes before the OutputCounts test, so that an output replaced by a later one is
                // still refused for a NUL, and before its directory is turned into a path.
                if (ZEL::IResult const NoNul = CheckNoNul(i_rConfigs[Index], Index + 1, o_rProblem); !NoNul)
                    return NoNul;
                if (!OutputCounts(i_rConfigs, Index))
                    continue;
                if (!std::filesystem::path(i_rConfigs[Index].m_Directory).is_absolute())
                    return Refused(o_rProblem,
                                   (boost::format("The directory of output %1% is not an absolute path.") % (Index + 1))
                                       .str());
                if (ZEL::IResult const Texts = CheckOutputTexts(i_rConfigs[Index], Index + 1, i_Kinds, o_rProblem);
                    !Texts)
                    return Texts;
                // The limit itself is accepted: 10000 Hz passes and 10001 Hz is refused.
                if (i_rConfigs[Index].m_OutputRate > s_MaxOutputRateHz)
                    return Refused(o_rProblem, (boost::format("An output rate of %1% Hz is above the %2% Hz accepted.") %
                                                i_rConfigs[Index].m_OutputRate % s_MaxOutputRateHz)
                                                   .str());
            }
            return ZEL::Result::Ok;
        }

        // Builds the new list aside and swaps it in at the end, so a refusal in here leaves the
        // recordings and their trims as they were on entry.
        ZEL::IResult ClipTrims(ImuSession& io_rSession, std::string& o_rProblem)
        {
            std::vector<RecordingMetadata> Kept;
            // Taken by value, because the copy is changed and then moved into Kept while the
            // session's own entry stays intact.
            for (RecordingMetadata Recording : io_rSession.m_Recordings)
            {
                std::optional<ClockRange> const Trim = ClockRange::TrimOf(Recording);
                // A recording without a trim is exported whole and needs no clipping.
                if (!Trim)
                {
                    Kept.push_back(std::move(Recording));
                    continue;
                }
                // Must precede the clipping: a reversed trim is an error to report, while a trim
                // that merely misses its recording drops that recording without a message.
                if (Trim->IsReversed())
                    return Refused(o_rProblem, (boost::format("The trim of sensor %1% ends before it starts.") %
                                                Recording.m_SerialNumber)
                                                   .str());
                // For a recording from 100 to 500, a trim from 50 to 300 becomes 100 to 300. One
                // from 600 to 700 overlaps nothing, so the recording is not kept.
                if (auto const Clipped = Trim->ClippedTo(ClockRange::SpanOf(Recording)))
                {
                    Recording.m_TrimStart = Clipped->Start();
                    Recording.m_TrimEnd = Clipped->StoredEnd();
                    Kept.push_back(std::move(Recording));
                }
            }
            // The caller passes at least one recording, so an empty list means that every one had
            // a trim and each trim missed. Refusing here also guarantees ClipRegions a recording
            // to start from.
            if (Kept.empty())
                return Refused(o_rProblem, "The trim lies outside every recording.");
            io_rSession.m_Recordings = std::move(Kept);
            return ZEL::Result::Ok;
        }

        // The aligned outputs of a trimmed trial cover the span every trim holds: refused when there is none,
        // naming the trim that starts last and the one that ends first.
        ZEL::IResult CheckCommonTrim(ImuSession const& i_rSession, std::string& o_rProblem)
        {
            std::optional<ClockRange> const Common = CommonTrim(i_rSession.m_Recordings);
            // An empty Common means there is no common trim to judge, so the request passes.
            if (!Common || Common->HasDuration())
                return ZEL::Result::Ok;
            // Common runs from the latest start to the earliest end, even when that is backwards.
            // Trims of 100 to 200 and 300 to 400 give 300 to 200: the second sensor starts last
            // and the first ends first. When several trims tie, the last recording in the list is
            // named.
            std::uint32_t StartsLast = 0;
            std::uint32_t EndsFirst = 0;
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
            {
                std::optional<ClockRange> const Trim = ClockRange::TrimWithin(rRecording);
                if (Trim && Trim->Start() == Common->Start())
                    StartsLast = rRecording.m_SerialNumber;
                if (Trim && Trim->End() == Common->End())
                    EndsFirst = rRecording.m_SerialNumber;
            }
            // One sensor on both sides means that its own trim is empty, as with 250 to 250 inside
            // a longer trim of another sensor; naming a pair would then mislead.
            if (StartsLast == EndsFirst)
                return Refused(o_rProblem, (boost::format("The trim of sensor %1% holds no span of time: an aligned "
                                                          "output needs one.") %
                                            StartsLast)
                                               .str());
            return Refused(o_rProblem, (boost::format("The trims of sensors %1% and %2% share no span of time: an "
                                                      "aligned output needs one.") %
                                        StartsLast % EndsFirst)
                                           .str());
        }

        // Clips the regions in place one after another, so a refusal can leave the earlier ones
        // already clipped. It needs at least one recording, which the caller ensures.
        ZEL::IResult ClipRegions(ImuSession& io_rSession, std::size_t i_CsvOutputs, std::string& o_rProblem)
        {
            if (io_rSession.m_ROIs.size() > s_MaxSessionRegions)
                return Refused(o_rProblem, (boost::format("A download takes at most %1% regions, not %2%.") %
                                            s_MaxSessionRegions % io_rSession.m_ROIs.size())
                                               .str());
            // The sensors are those left after the trims. 2 CSV outputs, 10 regions and 12 sensors
            // make 240, which is accepted; a 13th sensor makes 260, which is refused. Without a
            // CSV output the product is 0, and only the region count is limited.
            std::size_t const RegionOutputs = i_CsvOutputs * io_rSession.m_ROIs.size() * io_rSession.m_Recordings.size();
            if (RegionOutputs > s_MaxRegionOutputs)
                return Refused(o_rProblem,
                               (boost::format("A download writes at most %1% CSV outputs of regions (CSV outputs "
                                              "times regions times sensors), not %2%.") %
                                s_MaxRegionOutputs % RegionOutputs)
                                   .str());
            std::vector<RecordingMetadata> const& rRecordings = io_rSession.m_Recordings;
            // Starting from a real recording, rather than from 0, keeps an invented time out of
            // the span. The whole recordings count here, not their trims.
            std::int64_t First = rRecordings.front().m_Start;
            std::int64_t Last = rRecordings.front().m_End;
            for (RecordingMetadata const& rRecording : rRecordings)
            {
                First = std::min(First, rRecording.m_Start);
                Last = std::max(Last, rRecording.m_End);
            }
            for (ROI& rRegion : io_rSession.m_ROIs)
            {
                // Comes first, since the overlap test and the clipping below take a region whose
                // start is not after its end.
                if (rRegion.End < rRegion.Start)
                    return Refused(o_rProblem, "Region " + Quoted(rRegion.Label) + " ends before it starts.");
                // Each recording is tested, not the span from First to Last, which may hold gaps.
                // With recordings of 0 to 100 and 200 to 300, a region of 120 to 180 lies within
                // the span and yet has no data, so it is refused.
                bool const bOverlaps = std::any_of(rRecordings.begin(), rRecordings.end(), [&](auto const& i_rRecording) {
                    return ClockRange(rRegion.Start, rRegion.End).Overlaps(ClockRange::SpanOf(i_rRecording));
                });
                if (!bOverlaps)
                    return Refused(o_rProblem, "Region " + Quoted(rRegion.Label) + " lies outside every recording.");
                // Clipped to the joint span, because one region may cover several recordings: 50
                // to 400 becomes 50 to 300 in that example. As the region overlaps a recording,
                // its start cannot pass its end here.
                rRegion.Start = std::max(rRegion.Start, First);
                rRegion.End = std::min(rRegion.End, Last);
            }
            return ZEL::Result::Ok;
        }
    }

    std::string QuotedForMessage(std::string const& i_rText, std::size_t i_MaxBytes)
    {
        // Kept can be below the limit: if the 64th and 65th bytes form one character, a limit of
        // 64 keeps 63. The result is thus at most five bytes longer than i_MaxBytes, for the two
        // quotes and the dots.
        std::size_t const Kept = DebugServices::Utf8PrefixLength(i_rText, i_MaxBytes);
        return "\"" + i_rText.substr(0, Kept) + (Kept < i_rText.size() ? "..." : "") + "\"";
    }

    // i_Index must be a valid index. For the types "alignedcsv", "csv", "alignedcsv", index 0
    // gives false, and 1 and 2 give true.
    bool OutputCounts(std::vector<DownloadConfig> const& i_rConfigs, std::size_t i_Index)
    {
        std::int32_t const Type = i_rConfigs[i_Index].m_Type;
        if (Type != static_cast<std::int32_t>(DownloadOutputType::AlignedCsv) &&
            Type != static_cast<std::int32_t>(DownloadOutputType::R1k))
            return true;
        // For the last output the range is empty and none_of is true, so the last one of a type
        // always counts.
        return std::none_of(i_rConfigs.begin() + static_cast<std::ptrdiff_t>(i_Index) + 1, i_rConfigs.end(),
                            [Type](DownloadConfig const& i_rLater) { return i_rLater.m_Type == Type; });
    }

    ZEL::IResult CheckAndClipDownload(ImuSession& io_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                      std::string& o_rProblem)
    {
        // Looks at replaced outputs too, with the same answer: an output is only replaced by a
        // later one of its own type.
        auto const Has = [&i_rConfigs](DownloadOutputType i_Type) {
            return std::any_of(i_rConfigs.begin(), i_rConfigs.end(), [i_Type](DownloadConfig const& i_rConfig) {
                return i_rConfig.m_Type == static_cast<std::int32_t>(i_Type);
            });
        };
        // Fixed once, before the checks, so that the pattern checks and the trim clipping agree on
        // whether the whole trial is written.
        ExportKinds const Kinds{io_rSession.m_ExportFullTrial || Has(DownloadOutputType::Imu), io_rSession.m_ExportByRegion};
        if (ZEL::IResult const Checked = CheckOutputs(i_rConfigs, Kinds, o_rProblem); !Checked)
            return Checked;
        // Has to come before the sensor count and the spans are used; otherwise a recording that
        // will not be fetched could demand {SENSOR} or widen the clipping of regions.
        std::erase_if(io_rSession.m_Recordings, [](RecordingMetadata const& i_rRecording) {
            return i_rRecording.m_Status != RecordingMetadata::RecordingStatus::Available;
        });
        // Ends early because the steps below need a recording: ClipTrims would refuse an empty
        // list as trims that miss, and ClipRegions reads the first entry.
        if (io_rSession.m_Recordings.empty())
            return ZEL::Result::Ok;
        if (ZEL::IResult const Aligned =
                CheckAlignedSensorToken(i_rConfigs, Kinds, io_rSession.m_Recordings.size(), o_rProblem);
            !Aligned)
            return Aligned;
        // In an export by region alone the trims are neither checked nor changed.
        if (Kinds.m_bFullTrial)
        {
            if (ZEL::IResult const Clipped = ClipTrims(io_rSession, o_rProblem); !Clipped)
                return Clipped;
            // Runs after the clipping, so a recording dropped for its trim no longer takes part in
            // the common span.
            if (Has(DownloadOutputType::AlignedCsv) || Has(DownloadOutputType::R1k))
            {
                if (ZEL::IResult const Common = CheckCommonTrim(io_rSession, o_rProblem); !Common)
                    return Common;
            }
        }
        if (io_rSession.m_ExportByRegion)
        {
            // No OutputCounts test is needed, as each "csv" output is written, however many there
            // are.
            auto const CsvOutputs = std::count_if(i_rConfigs.begin(), i_rConfigs.end(), [](DownloadConfig const& i_rConfig) {
                return i_rConfig.m_Type == static_cast<std::int32_t>(DownloadOutputType::Csv);
            });
            return ClipRegions(io_rSession, static_cast<std::size_t>(CsvOutputs), o_rProblem);
        }
        return ZEL::Result::Ok;
    }
}
