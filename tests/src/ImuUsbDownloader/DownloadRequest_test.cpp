// A download request checked and its ranges clipped to the recordings before anything is planned: the refusals
// with what they name, and the trims and regions that reach the items, down to the edges of the 64-bit range.
#include "src/ImuUsbDownloader/DownloadRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace IMU
{
    namespace
    {
        // Multiplying whole seconds by s gives the unit of the recordings' times, so 1005 * s is
        // 1005000000. Describe divides by it again to print seconds.
        constexpr std::int64_t s = 1000000; // microseconds per second
        // The two ends of the range go into the cases as they stand: multiplying either by s would
        // overflow a signed 64-bit value.
        constexpr std::int64_t s_Min = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t s_Max = std::numeric_limits<std::int64_t>::max();

        // Sensor 1 records from 1000 s to 1010 s, sensor 2 (starting late) from 1003 s to 1020 s; sensor 3 is not
        // connected.
        ImuSession TwoSensors()
        {
            ImuSession Session;
            // The three tuples must have one and the same type for the braced list to be iterated.
            // That is why the serials are unsigned and the start of sensor 3 is written 0 * s,
            // which is 64-bit, and not a plain 0.
            for (auto const& [Serial, Start, End] : {std::tuple{1u, 1000 * s, 1010 * s}, std::tuple{2u, 1003 * s, 1020 * s},
                                                    std::tuple{3u, 0 * s, 5000 * s}})
            {
                RecordingMetadata Recording;
                Recording.m_SerialNumber = Serial;
                // Sensor 3 has the widest span, 0 s to 5000 s, but is not Available. A check that
                // counted it would accept the region from 1030 s to 1040 s or the trim starting at
                // 1030 s, which the cases expect to be refused, so its presence proves that only
                // Available recordings set the bounds.
                Recording.m_Status = Serial == 3 ? RecordingMetadata::RecordingStatus::Expected
                                                 : RecordingMetadata::RecordingStatus::Available;
                Recording.m_Start = Start;
                Recording.m_End = End;
                // The order is relied on: AlignedTrims and some cases reach sensor 1 as element 0
                // and sensor 2 as element 1.
                Session.m_Recordings.push_back(Recording);
            }
            return Session;
        }

        // With its defaults this is an output the check accepts, so in a case that adds or alters
        // one, a refusal comes from the case's own change. The directory has to be absolute: the
        // case that passes "out" is refused for it.
        DownloadConfig Output(DownloadOutputType i_Type = DownloadOutputType::Csv, std::string i_Directory = "/out")
        {
            DownloadConfig Config;
            // The field holds the type as a plain integer, so the enumerator is cast here.
            Config.m_Type = static_cast<std::int32_t>(i_Type);
            Config.m_Directory = std::move(i_Directory);
            // A pattern of the tokens the type fills.
            Config.m_FilenamePattern = i_Type == DownloadOutputType::R1k          ? "trial"
                                       : i_Type == DownloadOutputType::AlignedCsv ? "{SENSOR}.csv"
                                                                                  : "{SENSOR}_{AXIS}.{EXT}";
            return Config;
        }

        // Sets the same trim on all recordings, sensor 3 included, in microseconds. An end of 0
        // means up to the recording's end. When the trim is reversed, the expected message names
        // sensor 1, the first in the list.
        void Trim(ImuSession& io_rSession, std::int64_t i_Start, std::int64_t i_End)
        {
            for (RecordingMetadata& rRecording : io_rSession.m_Recordings)
            {
                rRecording.m_TrimStart = i_Start;
                rRecording.m_TrimEnd = i_End;
            }
        }

        // Trims sensor 1 and sensor 2 each its own way and asks for an aligned output of that type as well.
        void AlignedTrims(ImuSession& io_rSession, std::vector<DownloadConfig>& io_rConfigs,
                          std::pair<std::int64_t, std::int64_t> i_First, std::pair<std::int64_t, std::int64_t> i_Second,
                          DownloadOutputType i_Aligned = DownloadOutputType::AlignedCsv)
        {
            // std::tie makes a pair of references to the two fields, so assigning the pair writes
            // start and end in one step. Sensor 3 keeps its default trim.
            std::tie(io_rSession.m_Recordings[0].m_TrimStart, io_rSession.m_Recordings[0].m_TrimEnd) = i_First;
            std::tie(io_rSession.m_Recordings[1].m_TrimStart, io_rSession.m_Recordings[1].m_TrimEnd) = i_Second;
            // Invalid serves as "add no output", for the case that wants the trims alone.
            // Otherwise the aligned output becomes output 2, after the CSV output the test starts
            // with.
            if (i_Aligned != DownloadOutputType::Invalid)
                io_rConfigs.push_back(Output(i_Aligned));
        }

        // Switches the session from the full trial to regions only. With the full trial off and no
        // output that needs it, the trims are neither checked nor clipped. A case that wants both
        // must turn the full trial on again after this call.
        void Regions(ImuSession& io_rSession, std::vector<ROI> i_Regions)
        {
            io_rSession.m_ExportFullTrial = false;
            io_rSession.m_ExportByRegion = true;
            io_rSession.m_ROIs = std::move(i_Regions);
        }

        // "serial:trim start-trim end," per recording and "label:start-end," per region, in whole seconds.
        std::string Describe(ImuSession const& i_rSession)
        {
            // Recordings are listed in their stored order, so one that the check removed is simply
            // missing from the text: "1:1001-1002," means that sensor 2 was dropped. The division
            // truncates to whole seconds, which is why the accepted cases use whole seconds.
            std::string Text;
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
                Text += std::to_string(rRecording.m_SerialNumber) + ":" + std::to_string(rRecording.m_TrimStart / s) +
                        "-" + std::to_string(rRecording.m_TrimEnd / s) + ",";
            for (ROI const& rRegion : i_rSession.m_ROIs)
                Text += rRegion.Label + ":" + std::to_string(rRegion.Start / s) + "-" + std::to_string(rRegion.End / s) + ",";
            return Text;
        }

        // Each case changes a fresh session and its list of outputs, then states either the exact
        // refusal or what the session looks like afterwards. Limits are tested in pairs, on the
        // last accepted value and the first refused one, such as 16 and 17 outputs or 10000 and
        // 10001 Hz.
        TEST(CheckAndClipDownload, RefusesWhatCannotWorkAndClipsTheRest)
        {
            using Change = std::function<void(ImuSession&, std::vector<DownloadConfig>&)>;
            struct Case
            {
                // Printed when an expectation fails, to tell the table's cases apart.
                char const* m_pName;
                // Edits the session and the outputs in place, before the check sees them.
                Change m_Change;
                std::string m_Problem; // empty: accepted
                // Left empty in refused cases, where it is not compared.
                std::string m_Clipped; // Describe once accepted
            };
            // Longer than the 64 characters a message quotes, so the refusal must show the first
            // 64 and "...". The region given this label runs from 1 to 2 microseconds, far before
            // 1000 s, so it is refused and its label quoted.
            std::string const Long(100, 'x');
            // Clipping works per recording. A trim from far before 0 to 1008 s becomes 1000-1008
            // for sensor 1 and 1003-1008 for sensor 2, each start raised to the recording's own. A
            // trim of 1001-1002 ends before sensor 2 starts at 1003, so that sensor is dropped and
            // the download goes on. It is refused only when no recording is left. An end of 0
            // stays 0 and is not replaced by the recording's end, as in "1:1005-0".
            Case const Cases[] = {
                {"whole recordings", [](auto&, auto&) {}, "", "1:0-0,2:0-0,"},
                {"17 outputs", [](auto&, auto& o) { o.assign(17, Output()); },
                 "A download names at most 16 outputs, not 17.", ""},
                {"16 outputs", [](auto&, auto& o) { o.assign(16, Output()); }, "", "1:0-0,2:0-0,"},
                {"relative directory", [](auto&, auto& o) { o.push_back(Output(DownloadOutputType::Csv, "out")); },
                 "The directory of output 2 is not an absolute path.", ""},
                {"rate above 10 kHz", [](auto&, auto& o) { o[0].m_OutputRate = 10001; },
                 "An output rate of 10001 Hz is above the 10000 Hz accepted.", ""},
                {"rate of 10 kHz", [](auto&, auto& o) { o[0].m_OutputRate = 10000; }, "", "1:0-0,2:0-0,"},
                // Trims.
                {"reversed trim", [](auto& rS, auto&) { Trim(rS, 1005 * s, 1004 * s); },
                 "The trim of sensor 1 ends before it starts.", ""},
                {"trim to the end", [](auto& rS, auto&) { Trim(rS, 1005 * s, 0); }, "", "1:1005-0,2:1005-0,"},
                {"trim from far before", [](auto& rS, auto&) { Trim(rS, -1000000000000 * s, 1008 * s); }, "",
                 "1:1000-1008,2:1003-1008,"},
                {"trim before the late sensor", [](auto& rS, auto&) { Trim(rS, 1001 * s, 1002 * s); }, "",
                 "1:1001-1002,"},
                {"trim to the 64-bit end", [](auto& rS, auto&) { Trim(rS, s_Min, s_Max); }, "", "1:1000-1010,2:1003-1020,"},
                {"trim after every recording", [](auto& rS, auto&) { Trim(rS, 1030 * s, 0); },
                 "The trim lies outside every recording.", ""},
                {"trim before every recording", [](auto& rS, auto&) { Trim(rS, -5 * s, -1 * s); },
                 "The trim lies outside every recording.", ""},
                {"one sensor untrimmed", [](auto& rS, auto&) { rS.m_Recordings[1].m_TrimStart = 1030 * s; }, "",
                 "1:0-0,"},
                {"imu output forces the trim check",
                 [](auto& rS, auto& o) {
                     // Reversed and also outside both recordings: the expected message shows that
                     // the reversal is what gets reported.
                     Trim(rS, 2 * s, 1 * s);
                     // With the full trial off the trims would not matter to a CSV output. The Imu
                     // output added next is what brings the check back; the regions case that
                     // follows accepts the same reversed trim without it.
                     rS.m_ExportFullTrial = false;
                     o.push_back(Output(DownloadOutputType::Imu));
                 },
                 "The trim of sensor 1 ends before it starts.", ""},
                {"trims unused by regions", [](auto& rS, auto&) {
                     // The reversed trim comes back unchanged as 2-1 on both sensors. Sensor 2 is
                     // also kept although the region ends at 1002 s, before it starts: a region
                     // needs to meet just one recording, and does not drop the others.
                     Trim(rS, 2 * s, 1 * s);
                     Regions(rS, {{1001 * s, 1002 * s, "a"}});
                 },
                 "", "1:2-1,2:2-1,a:1001-1002,"},
                // Per-sensor trims for an aligned output: a time line needs a span every trim holds (an end of 0
                // at the recording's end). The trim starting last and the one ending first are named.
                {"aligned, trims apart",
                 [](auto& rS, auto& o) { AlignedTrims(rS, o, {1001 * s, 1002 * s}, {1005 * s, 1008 * s}); },
                 "The trims of sensors 2 and 1 share no span of time: an aligned output needs one.", ""},
                {"r1k, trims apart",
                 [](auto& rS, auto& o) {
                     // The mirror of the case before: sensor 1 starts last, at 1005 s, and sensor
                     // 2 ends first, at 1004 s, so the message names 1 and then 2. The order is
                     // latest start, then earliest end, not that of the serials.
                     AlignedTrims(rS, o, {1005 * s, 1008 * s}, {1003 * s, 1004 * s}, DownloadOutputType::R1k);
                 },
                 "The trims of sensors 1 and 2 share no span of time: an aligned output needs one.", ""},
                {"aligned, trims meeting at one instant",
                 [](auto& rS, auto& o) { AlignedTrims(rS, o, {1001 * s, 1005 * s}, {1005 * s, 1008 * s}); },
                 "The trims of sensors 2 and 1 share no span of time: an aligned output needs one.", ""},
                {"aligned, a trim to the recording's end before the other",
                 [](auto& rS, auto& o) { AlignedTrims(rS, o, {1005 * s, 0}, {1012 * s, 1015 * s}); },
                 "The trims of sensors 2 and 1 share no span of time: an aligned output needs one.", ""},
                {"aligned, one trim of no span",
                 [](auto& rS, auto& o) { AlignedTrims(rS, o, {1005 * s, 1005 * s}, {0, 0}); },
                 "The trim of sensor 1 holds no span of time: an aligned output needs one.", ""},
                {"aligned, trims overlapping",
                 [](auto& rS, auto& o) { AlignedTrims(rS, o, {1005 * s, 0}, {1004 * s, 1006 * s}); }, "",
                 "1:1005-0,2:1004-1006,"},
                {"trims apart without an aligned output",
                 [](auto& rS, auto& o) {
                     // The same trims that an aligned output refuses. With only the CSV output
                     // there is no common time line to build, so both pass unchanged.
                     AlignedTrims(rS, o, {1001 * s, 1002 * s}, {1005 * s, 1008 * s}, DownloadOutputType::Invalid);
                 },
                 "", "1:1001-1002,2:1005-1008,"},
                {"aligned regions ignore the trims",
                 [](auto& rS, auto& o) {
                     // These trims alone would be refused for the aligned output. The next call
                     // turns the full trial off, so they are not looked at and come back as they
                     // were.
                     AlignedTrims(rS, o, {1001 * s, 1002 * s}, {1005 * s, 1008 * s});
                     Regions(rS, {{1005 * s, 1006 * s, "a"}});
                 },
                 "", "1:1001-1002,2:1005-1008,a:1005-1006,"},
                // Regions.
                {"reversed region", [](auto& rS, auto&) { Regions(rS, {{1001 * s, 1002 * s, "a"}, {1005 * s, 1004 * s, "b"}}); },
                 "Region \"b\" ends before it starts.", ""},
                {"region after every recording", [](auto& rS, auto&) { Regions(rS, {{1030 * s, 1040 * s, "late"}}); },
                 "Region \"late\" lies outside every recording.", ""},
                {"region before time 0", [](auto& rS, auto&) { Regions(rS, {{-5 * s, -1 * s, "early"}}); },
                 "Region \"early\" lies outside every recording.", ""},
                {"long label cut", [&Long](auto& rS, auto&) { Regions(rS, {{1, 2, Long}}); },
                 "Region \"" + Long.substr(0, 64) + "...\" lies outside every recording.", ""},
                {"regions clipped to the recordings",
                 [](auto& rS, auto&) { Regions(rS, {{s_Min, s_Max, "all"}, {1015 * s, 1030 * s, "end"}}); }, "",
                 "1:0-0,2:0-0,all:1000-1020,end:1015-1020,"},
                {"257 regions", [](auto& rS, auto&) { Regions(rS, std::vector<ROI>(257, ROI{1001 * s, 1002 * s, "r"})); },
                 "A download takes at most 256 regions, not 257.", ""},
                {"256 CSV outputs of regions",
                 [](auto& rS, auto& o) {
                     // The limit is met exactly: 2 CSV outputs (the one the test starts with and
                     // the one added next) times 64 regions times 2 sensors is 256. The repeated
                     // label "r" is no reason to refuse.
                     Regions(rS, std::vector<ROI>(64, ROI{1001 * s, 1002 * s, "r"}));
                     o.push_back(Output());
                     // Shows that an aligned output is not counted. If it were, the product would
                     // be 3 * 64 * 2 = 384 and the request would be refused.
                     o.push_back(Output(DownloadOutputType::AlignedCsv));
                 },
                 "", std::string("1:0-0,2:0-0,") + [] {
                     // Builds the expected text in a lambda called on the spot, since the 64 equal
                     // regions must come back one by one, neither merged nor dropped.
                     std::string Text;
                     for (int Index = 0; Index < 64; ++Index)
                         Text += "r:1001-1002,";
                     return Text;
                 }()},
                {"260 CSV outputs of regions",
                 [](auto& rS, auto& o) {
                     // One region more than the limit allows: 2 outputs times 65 regions times 2
                     // sensors is 260, the number the message gives.
                     Regions(rS, std::vector<ROI>(65, ROI{1001 * s, 1002 * s, "r"}));
                     o.push_back(Output());
                 },
                 "A download writes at most 256 CSV outputs of regions (CSV outputs times regions times sensors), "
                 "not 260.",
                 ""},
                {"regions and a trim dropping the late sensor",
                 [](auto& rS, auto&) {
                     // Ends before sensor 2 starts at 1003 s, so only sensor 1, recorded up to
                     // 1010 s, remains. The region from 1015 s to 1016 s lies in sensor 2's
                     // recording alone and has nothing left to cover. The case fixes the order:
                     // trims drop recordings first, then regions are held against the rest.
                     Trim(rS, 1000 * s, 1002 * s);
                     Regions(rS, {{1015 * s, 1016 * s, "b only"}});
                     // Must follow Regions, which clears the flag. With it cleared the trim would
                     // be ignored, sensor 2 would stay and the region would be accepted.
                     rS.m_ExportFullTrial = true;
                 },
                 "Region \"b only\" lies outside every recording.", ""},
                // Without an Available recording nothing of the ranges is checked.
                {"nothing available",
                 [](auto& rS, auto&) {
                     // Reversed, so it would be refused if a recording were Available. Here it
                     // passes and is returned as 5-4.
                     Regions(rS, {{5 * s, 4 * s, "b"}});
                     // Sensors 1 and 2 are what matters, as sensor 3 was not Available before.
                     // Even so the request is accepted, and the expected text lists no recording
                     // at all.
                     for (RecordingMetadata& rRecording : rS.m_Recordings)
                         rRecording.m_Status = RecordingMetadata::RecordingStatus::Unavailable;
                 },
                 "", "b:5-4,"},
            };
            for (Case const& rCase : Cases)
            {
                // Built anew for each case because the check clips trims and regions in place and
                // removes recordings. A shared session would carry one case's result into the
                // next.
                ImuSession Session = TwoSensors();
                // Takes the place of output 1, which is why the messages call an output added by a
                // case "output 2": they count from 1.
                std::vector<DownloadConfig> Configs = {Output()};
                rCase.m_Change(Session, Configs);
                std::string Problem;
                ZEL::IResult const Result = CheckAndClipDownload(Session, Configs, Problem);
                // Compared in accepted cases too, where the text must still be empty after the
                // call.
                EXPECT_EQ(Problem, rCase.m_Problem) << rCase.m_pName;
                // The expected result follows from the expected text, so a case cannot state a
                // refusal without its message.
                EXPECT_EQ(Result, rCase.m_Problem.empty() ? ZEL::Result::Ok : ZEL::Result::InvalidSettings)
                    << rCase.m_pName;
                // After a refusal the session's content is not compared, so nothing here promises
                // that it is unchanged.
                if (Result)
                {
                    EXPECT_EQ(Describe(Session), rCase.m_Clipped) << rCase.m_pName;
                }
            }
        }

        // Each output's texts: a NUL anywhere, and in the patterns its writers use a token its type does not fill, a
        // lone brace, a "/", no name, or a region subdirectory leaving the directory; an aligned CSV pattern without
        // {SENSOR} for several sensors. Each refusal names the field and the output.
        TEST(CheckAndClipDownload, RefusesOutputTextsThatNameNoFileNamingTheField)
        {
            using Change = std::function<void(ImuSession&, std::vector<DownloadConfig>&)>;
            // Appends an output of the given type and then lets the case alter it. Both arguments
            // are captured by value because the returned function runs after they are gone. The
            // reference to the new output is good only during the call: a later push_back may move
            // the outputs.
            auto const Second = [](DownloadOutputType i_Type, std::function<void(DownloadConfig&)> i_Change) -> Change {
                return [i_Type, i_Change](ImuSession&, std::vector<DownloadConfig>& o) {
                    o.push_back(Output(i_Type));
                    i_Change(o.back());
                };
            };
            // Runs the two changes in order, so the first one's output becomes output 2 and the
            // second one's output 3. The cases on repeated aligned types depend on that order.
            auto const Both = [](Change i_First, Change i_Second) -> Change {
                return [i_First, i_Second](ImuSession& rS, std::vector<DownloadConfig>& o) {
                    i_First(rS, o);
                    i_Second(rS, o);
                };
            };
            // Adds a region that lies inside sensor 1's recording, so that the region patterns
            // come into use and a refusal can only be about the texts.
            auto const ByRegion = [](Change i_Change) -> Change {
                return [i_Change](ImuSession& rS, std::vector<DownloadConfig>& o) {
                    Regions(rS, {{1001 * s, 1002 * s, "a"}});
                    i_Change(rS, o);
                };
            };
            // Made from a count and a character: a string built from the literal "\0" would end at
            // the NUL and be empty, and the cases would then add nothing.
            std::string const Nul(1, '\0');
            using T = DownloadOutputType;
            // File name patterns and region subdirectories follow different rules on "/":
            // "sub/{SENSOR}_{AXIS}.{EXT}" is refused as a pattern, while "roi/{ROI}" is accepted
            // as a subdirectory. What a subdirectory may not do is climb out: "a/../../{ROI}" goes
            // down one level and up two, ending above the output's directory. An empty second
            // member means the request is accepted.
            std::pair<Change, std::string> const Cases[] = {
                {Second(T::Csv, [&](auto& c) { c.m_FilenamePattern += Nul + "x"; }),
                 "The filename_pattern of output 2 holds a NUL character, which no file name can hold."},
                {Second(T::Csv, [&](auto& c) { c.m_Directory += Nul + "x"; }),
                 "The directory of output 2 holds a NUL character, which no file name can hold."},
                // Refused even where the pattern is not used: no request may carry one.
                {Second(T::Imu, [&](auto& c) { c.m_RoiFilenamePattern = "a" + Nul; }),
                 "The roi_filename_pattern of output 2 holds a NUL character, which no file name can hold."},
                {Second(T::Notes, [&](auto& c) { c.m_RoiSubdirectory = Nul; }),
                 "The roi_subdirectory of output 2 holds a NUL character, which no file name can hold."},
                {Second(T::R1k, [](auto& c) { c.m_FilenamePattern = "a{SENSOR}"; }),
                 "The filename_pattern of output 2 holds \"{SENSOR}\", which output type \"r1k\" does not fill."},
                {Second(T::AlignedCsv, [](auto& c) { c.m_FilenamePattern = "{SENSOR}.{EXT}"; }),
                 "The filename_pattern of output 2 holds \"{EXT}\", which output type \"alignedcsv\" does not fill."},
                {Second(T::Csv, [](auto& c) { c.m_FilenamePattern = "{SENSOR}_{NOPE}.{EXT}"; }),
                 "The filename_pattern of output 2 holds \"{NOPE}\", which output type \"csv\" does not fill."},
                {Second(T::Csv, [](auto& c) { c.m_FilenamePattern = "x}{AXIS}"; }),
                 "The filename_pattern of output 2 holds a brace that opens or closes no token."},
                {Second(T::Csv, [](auto& c) { c.m_FilenamePattern = "sub/{SENSOR}_{AXIS}.{EXT}"; }),
                 "The filename_pattern of output 2 holds a \"/\": it names a file in the output's directory, not a "
                 "path."},
                {Second(T::Imu, [](auto& c) { c.m_FilenamePattern = "{SENSOR}{LABEL}"; }),
                 "The filename_pattern of output 2 names no file."},
                {Second(T::Notes, [](auto& c) { c.m_FilenamePattern = ".."; }),
                 "The filename_pattern of output 2 names no file."},
                // Region patterns count where regions are written, and only there.
                {Second(T::Csv, [](auto& c) { c.m_RoiFilenamePattern = "{ROI}_{FOO}"; }), ""},
                {ByRegion(Second(T::Csv, [](auto& c) { c.m_RoiFilenamePattern = "{ROI}_{FOO}"; })),
                 "The roi_filename_pattern of output 2 holds \"{FOO}\", which output type \"csv\" does not fill."},
                {ByRegion(Second(T::Imu, [](auto& c) { c.m_RoiFilenamePattern = "{ROI}_{FOO}"; })), ""},
                {ByRegion(Second(T::R1k, [](auto& c) { c.m_RoiFilenamePattern = "{ROI}"; })),
                 "The roi_filename_pattern of output 2 holds \"{ROI}\", which output type \"r1k\" does not fill."},
                {ByRegion(Second(T::Csv, [](auto& c) { c.m_RoiSubdirectory = "{ROI}_{SENSOR}"; })),
                 "The roi_subdirectory of output 2 holds \"{SENSOR}\": only {ROI}, {ROI_START} and {ROI_END} are "
                 "filled there."},
                {ByRegion(Second(T::Csv, [](auto& c) { c.m_RoiSubdirectory = "a/../../{ROI}"; })),
                 "The roi_subdirectory of output 2 leaves the output's directory (an absolute path or a \"..\")."},
                {ByRegion(Second(T::Csv, [](auto& c) { c.m_RoiSubdirectory = "roi/{ROI}"; })), ""},
                // An aligned CSV output names one file per sensor.
                {Second(T::AlignedCsv, [](auto& c) { c.m_FilenamePattern = "aligned.csv"; }),
                 "The filename_pattern of output 2 has no {SENSOR}: the aligned files of the 2 sensors would be one "
                 "file."},
                {ByRegion(Second(T::AlignedCsv, [](auto& c) { c.m_RoiFilenamePattern = "{ROI}.csv"; })),
                 "The roi_filename_pattern of output 2 has no {SENSOR}: the aligned files of the 2 sensors would be "
                 "one file."},
                {[&Second](ImuSession& rS, std::vector<DownloadConfig>& o) {
                     // Leaves sensor 1 alone. One sensor gives one aligned file, so a pattern
                     // without {SENSOR} cannot make two files collide and is accepted.
                     rS.m_Recordings.resize(1);
                     // Second only returns a function, which is called here at once on the
                     // shortened session.
                     Second(T::AlignedCsv, [](auto& c) { c.m_FilenamePattern = "aligned.csv"; })(rS, o);
                 },
                 ""},
                // Of several time-aligned outputs of one type only the last is written: an earlier one is checked for
                // a NUL only, the last one fully.
                {Both(Second(T::AlignedCsv, [](auto& c) { c.m_FilenamePattern = "aligned.csv"; }),
                      Second(T::AlignedCsv, [](auto& c) { c.m_FilenamePattern = "{SENSOR}_last.csv"; })),
                 ""},
                {Both(Second(T::R1k,
                             [](auto& c) {
                                 // An r1k output fills no {SENSOR} and would be refused for it if
                                 // it were the last of its type.
                                 c.m_FilenamePattern = "t{SENSOR}";
                                 // A second fault, to show that the directory of a replaced output
                                 // is not checked either. The r1k output that follows is the one
                                 // written, and it is valid. Replacement works per type: in the
                                 // next case an r1k output does not excuse the aligned CSV output
                                 // before it.
                                 c.m_Directory = "relative";
                             }),
                      Second(T::R1k, [](auto&) {})),
                 ""},
                {Both(Second(T::AlignedCsv, [](auto& c) { c.m_FilenamePattern = "aligned.csv"; }),
                      Second(T::R1k, [](auto&) {})),
                 "The filename_pattern of output 2 has no {SENSOR}: the aligned files of the 2 sensors would be one "
                 "file."},
                {Both(Second(T::R1k, [](auto&) {}),
                      Second(T::R1k, [](auto& c) { c.m_FilenamePattern = "t{SENSOR}"; })),
                 "The filename_pattern of output 3 holds \"{SENSOR}\", which output type \"r1k\" does not fill."},
                {Both(Second(T::AlignedCsv, [&](auto& c) { c.m_RoiSubdirectory = Nul; }),
                      Second(T::AlignedCsv, [](auto&) {})),
                 "The roi_subdirectory of output 2 holds a NUL character, which no file name can hold."},
            };
            for (auto const& [rChange, rProblem] : Cases)
            {
                ImuSession Session = TwoSensors();
                // As in the first test, a valid CSV output stands first, so the outputs under test
                // are numbered from 2.
                std::vector<DownloadConfig> Configs = {Output()};
                rChange(Session, Configs);
                std::string Problem;
                ZEL::IResult const Result = CheckAndClipDownload(Session, Configs, Problem);
                EXPECT_EQ(Problem, rProblem);
                EXPECT_EQ(Result, rProblem.empty() ? ZEL::Result::Ok : ZEL::Result::InvalidSettings) << rProblem;
            }
        }
    
        // A quoted text is cut between two characters, never inside a UTF-8 sequence, and marked as cut.
        TEST(QuotedForMessage, CutsBetweenCharacters)
        {
            // Three bytes in UTF-8. It is a string of its own because a hex escape takes all hex
            // digits that follow: written in one literal, "\xAC" and a "b" after it would be read
            // as one longer escape.
            std::string const Euro = "\xE2\x82\xAC";
            // The limit of 4 counts bytes of the text, not the quotes or dots. "abcd" fits exactly
            // and gets no mark. In "ab" plus the euro sign, byte 4 lies inside the sign, so the
            // cut moves back to 2. In "a", sign, "b" it falls right behind the sign and stays at
            // 4. With two signs it moves back to 3. The last text is nothing but continuation
            // bytes, with no character start to go back to: one byte is still kept.
            std::pair<std::string, std::string> const Cases[] = {
                {"abcd", "\"abcd\""},
                {"abcde", "\"abcd...\""},
                {"ab" + Euro, "\"ab...\""},
                {"a" + Euro + "b", "\"a" + Euro + "...\""},
                {Euro + Euro, "\"" + Euro + "...\""},
                {"\x80\x80\x80\x80\x80\x80", "\"\x80...\""},
            };
            // The same limit of 4 is used throughout, so the texts differ only in where byte 4
            // falls.
            for (auto const& [rText, rQuoted] : Cases)
                EXPECT_EQ(QuotedForMessage(rText, 4), rQuoted) << rText;
        }
    }
}
