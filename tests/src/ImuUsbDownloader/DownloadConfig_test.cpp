// Output configurations: types, validity, file names from patterns and the
// output directory, including names built from unsafe user text.
#include "src/ImuUsbDownloader/DownloadConfig.h"

#include "Core/DebugServices/Assert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace IMU
{
    namespace
    {
        // Records the conditions of failed warning checks while it is installed.
        class RecordingWarnHandler : public IAssertHandler
        {
        public:
            // SetAssertWarnHandler hands back the handler it replaces. It is kept here so that the
            // destructor can put it back when the object leaves scope, also when a test returns
            // early, and later tests don't report to a destroyed object.
            RecordingWarnHandler() { m_pPrevious = DebugServices::SetAssertWarnHandler(this); }
            ~RecordingWarnHandler() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
            // Copies the text into a string, so the entry stays valid after the caller's pointer
            // is gone. Source path and line are dropped, as the tests only ask whether a check
            // fired and with what condition.
            void HandleAssert(char const* i_pMessage, char const*, int) override { m_Messages.emplace_back(i_pMessage); }

            std::vector<std::string> m_Messages;

        private:
            IAssertHandler* m_pPrevious = nullptr;
        };

        // Builds a configuration that passes Invalidity() as long as the pattern isn't empty: the
        // type is nonzero and a directory is set. With the default arguments the region stays
        // unset, so region pattern and subdirectory play no part.
        DownloadConfig Config(std::string i_Pattern, ROI i_ROI = {}, std::string i_RoiPattern = {})
        {
            DownloadConfig Result;
            Result.m_Type = 2;
            Result.m_Directory = "/data/out";
            Result.m_FilenamePattern = std::move(i_Pattern);
            Result.m_RoiFilenamePattern = std::move(i_RoiPattern);
            Result.m_ROI = std::move(i_ROI);
            return Result;
        }

        // One row of the file name table, filled by position. The four value strings stand in the
        // order of Filename's arguments (sensor, label, axis, extension); they share a type, so
        // swapped values would still compile.
        struct NameCase
        {
            char const* m_pWhat;
            DownloadConfig m_Config;
            std::string m_Sensor, m_Label, m_Axis, m_Ext;
            // Compared for refused names too: a token left unfilled stays visible in the output,
            // while a name that would leave the directory or lie in a subdirectory gives an empty
            // one.
            std::string m_Expected;
            bool m_bExpected;
        };

        TEST(DownloadConfigTest, FileNamesFromPatterns)
        {
            // Region times are in microseconds and appear in names as seconds without trailing
            // zeros: 1500000 becomes "1.5" and 3000000 becomes "3".
            ROI const Sprint{1500000, 3000000, "sprint"};
            // Slashes and control characters are replaced by "_" in values only, so the label
            // "../../etc/passwd" ends as one plain name, while a slash in the pattern itself is
            // refused. The control character row passes the length 6 because its text holds a zero
            // byte, where a plain literal would end. Times keep six significant digits: 1234567 s
            // is written as "1.23457e+06".
            std::vector<NameCase> const Cases = {
                {"all writer tokens", Config("{SENSOR}_{AXIS}.{EXT}"), "1234", "", "lowg", "csv", "1234_lowg.csv", true},
                {"unknown token", Config("{SENSOR}_{FOO}.csv"), "1234", "", "", "", "1234_{FOO}.csv", false},
                {"stray brace", Config("{SENSOR}}.csv"), "1234", "", "", "", "1234}.csv", false},
                {"empty pattern", Config(""), "1234", "", "", "", "", false},
                {"pattern without tokens", Config("notes.txt"), "", "", "", "txt", "notes.txt", true},
                {"label", Config("{LABEL}-{SENSOR}.{EXT}"), "7", "left shank", "", "imu", "left shank-7.imu", true},
                {"repeated token", Config("{SENSOR}{SENSOR}"), "12", "", "", "", "1212", true},
                {"region tokens", Config("x", Sprint, "{ROI}_{ROI_START}-{ROI_END}"), "", "", "", "", "sprint_1.5-3",
                 true},
                {"region start in general notation", Config("x", {1234567000000, 1234568000000, "r"}, "{ROI_START}"),
                 "", "", "", "", "1.23457e+06", true},
                {"negative region time", Config("x", {-2500000, 1, "r"}, "{ROI_START}"), "", "", "", "", "-2.5", true},
                {"unset region fills its tokens too", Config("{ROI}[{ROI_START}-{ROI_END}]"), "", "", "", "", "[0-0]",
                 true},
                {"unset region keeps the whole-trial pattern", Config("{SENSOR}.csv", {}, "{ROI}.csv"), "1", "", "", "",
                 "1.csv", true},
                {"set region without its own pattern", Config("{SENSOR}.csv", Sprint), "1", "", "", "", "1.csv", true},
                {"label holding its own token is inserted once", Config("{LABEL}.csv"), "", "a{LABEL}b", "", "",
                 "a{LABEL}b.csv", false},
                {"values are never rescanned", Config("{SENSOR}_{AXIS}"), "{AXIS}", "", "gyro", "", "{AXIS}_gyro",
                 false},
                {"slash in a value", Config("{LABEL}.csv"), "", "../../etc/passwd", "", "", ".._.._etc_passwd.csv",
                 true},
                {"control characters in a value", Config("{LABEL}.csv"), "", std::string("a\nb\0c\x7f", 6), "", "",
                 "a_b_c_.csv", true},
                {"value that is a parent reference", Config("{LABEL}"), "", "..", "", "", "", false},
                {"pattern leaving the directory", Config("../{SENSOR}.csv"), "1", "", "", "", "", false},
                {"absolute pattern", Config("/etc/{SENSOR}"), "1", "", "", "", "", false},
                {"inner parent reference", Config("sub/../{SENSOR}"), "1", "", "", "", "", false},
                {"the directory itself", Config("{LABEL}"), "", ".", "", "", "", false},
                // A file in a subdirectory the writers never make: refused like any name that cannot be made.
                {"subdirectory in the pattern", Config("sub/{SENSOR}.csv"), "1", "", "", "", "", false},
                {"trailing slash in the pattern", Config("{SENSOR}/"), "1", "", "", "", "", false},
            };
            for (auto const& Case : Cases)
            {
                // Starts with text that no row expects, so a call that returns false without
                // touching the output fails the comparison, also in the rows that expect an empty
                // name.
                std::string Output = "stale";
                bool const bResult =
                    Case.m_Config.Filename(Case.m_Sensor, Case.m_Label, Case.m_Axis, Case.m_Ext, Output);
                EXPECT_EQ(bResult, Case.m_bExpected) << Case.m_pWhat;
                EXPECT_EQ(Output, Case.m_Expected) << Case.m_pWhat;
            }
        }

        TEST(DownloadConfigTest, EachFormFillsOnlyItsTokens)
        {
            // Token order differs from argument order on purpose, and "|" passes into names
            // unchanged, so each result shows which value went to which token.
            DownloadConfig const AllTokens = Config("{SENSOR}|{AXIS}|{LABEL}|{EXT}");
            std::string Output;
            // Without values every token stays in the text, and a single unfilled token is enough
            // to return false.
            EXPECT_FALSE(AllTokens.Filename(Output));
            EXPECT_EQ(Output, "{SENSOR}|{AXIS}|{LABEL}|{EXT}");
            EXPECT_FALSE(AllTokens.Filename("1", Output));
            EXPECT_EQ(Output, "1|{AXIS}|{LABEL}|{EXT}");
            EXPECT_FALSE(AllTokens.Filename("1", "gyro", Output));
            EXPECT_EQ(Output, "1|gyro|{LABEL}|{EXT}");
            // The second argument changes meaning between the forms: it is the axis in the form
            // with two values and the label in the form with four. Here "knee" comes second but
            // lands in the third field.
            EXPECT_TRUE(AllTokens.Filename("1", "knee", "gyro", "csv", Output));
            EXPECT_EQ(Output, "1|gyro|knee|csv");

            // Map keys carry their braces, as they are matched against the pattern text as a
            // whole.
            DownloadConfig::TokenMap const Tokens = {{"{SENSOR}", "9"}, {"{AXIS}", "a"}, {"{LABEL}", "l"}, {"{EXT}", "e"}};
            EXPECT_TRUE(AllTokens.Filename(Tokens, Output));
            EXPECT_EQ(Output, "9|a|l|e");
        }

        // The patterns come from a request: a name that cannot be made is the caller's to refuse, and no
        // internal check fires (its report would put a source path in the log for any client to cause).
        TEST(DownloadConfigTest, NamesThatCannotBeMadeRaiseNoInternalCheck)
        {
            // Must be installed before the first call below, since it records only while it is in
            // place.
            RecordingWarnHandler Handler;
            std::string Output;
            EXPECT_FALSE(Config("{SENSOR}_{FOO}.csv").Filename("1", Output));
            EXPECT_EQ(Output, "1_{FOO}.csv");
            EXPECT_FALSE(Config("{SENSOR}.csv").Filename(Output));
            EXPECT_FALSE(Config("sub/{SENSOR}.csv").Filename("1", Output));
            EXPECT_FALSE(Config("..").Filename("1", Output));
            // The region has to be set, otherwise the subdirectory is ignored and nothing would
            // escape. With it, "../{ROI}" becomes "../r", and Filename fails as well although its
            // own pattern is fine, because a name needs a usable directory.
            DownloadConfig Escaping = Config("{SENSOR}.csv", {1, 2, "r"});
            Escaping.m_RoiSubdirectory = "../{ROI}";
            EXPECT_FALSE(Escaping.OutputDirectory(Output));
            EXPECT_FALSE(Escaping.Filename("1", Output));
            // Comparing with an empty list instead of checking the size makes a failure print the
            // recorded conditions.
            EXPECT_EQ(Handler.m_Messages, std::vector<std::string>());
        }

        TEST(DownloadConfigTest, DefaultPatternsOverwriteEntries)
        {
            DownloadConfig const Region = Config("x", {1500000, 3000000, "sprint"});
            // "{ROI}" is preset to show that the region's value replaces an existing entry; a
            // plain map insert would keep "old". "{SENSOR}" isn't a region token and must survive.
            DownloadConfig::TokenMap Tokens = {{"{ROI}", "old"}, {"{SENSOR}", "1"}};
            Region.DefaultPatterns(Tokens);
            DownloadConfig::TokenMap const Expected = {
                {"{ROI}", "sprint"}, {"{ROI_START}", "1.5"}, {"{ROI_END}", "3"}, {"{SENSOR}", "1"}};
            EXPECT_EQ(Tokens, Expected);
        }

        TEST(DownloadConfigTest, OutputDirectoryOfWholeTrialAndRegionOutputs)
        {
            DownloadConfig Output = Config("{SENSOR}.csv");
            Output.m_RoiSubdirectory = "roi_{ROI}";
            EXPECT_EQ(Output.OutputDirectory(), "/data/out"); // region not set

            Output.m_ROI = {1, 2, "a"};
            EXPECT_EQ(Output.OutputDirectory(), "/data/out/roi_a");
            // A directory that already ends in a slash gets no second one when the subdirectory is
            // joined. This value stays in place for the rest of the test.
            Output.m_Directory = "/data/out/";
            EXPECT_EQ(Output.OutputDirectory(), "/data/out/roi_a");

            // With nothing to join, the directory comes back exactly as given, including its
            // trailing slash.
            Output.m_RoiSubdirectory.clear();
            EXPECT_EQ(Output.OutputDirectory(), "/data/out/");

            // A brace left in the subdirectory is refused as in a file name, and so is every name in it; the
            // joined path is still given.
            RecordingWarnHandler Handler;
            // The region is still set here, so the subdirectory is used and its unknown token
            // matters.
            Output.m_RoiSubdirectory = "roi_{NOPE}";
            std::string Directory;
            EXPECT_FALSE(Output.OutputDirectory(Directory));
            EXPECT_EQ(Directory, "/data/out/roi_{NOPE}");
            EXPECT_EQ(Handler.m_Messages, std::vector<std::string>());
            std::string Name;
            EXPECT_FALSE(Output.Filename("1", Name));
            EXPECT_FALSE(Output.NotesFilePath(Name));

            // An empty subdirectory (a label without text) is the directory itself.
            Output.m_RoiSubdirectory = "{ROI}";
            Output.m_ROI.Label.clear();
            EXPECT_TRUE(Output.OutputDirectory(Directory));
            EXPECT_EQ(Directory, "/data/out/");
        }

        TEST(DownloadConfigTest, SubdirectoryLeavingTheDirectoryIsRefused)
        {
            RecordingWarnHandler Handler;
            // After replacement "x/../.." reads "x_.._.." and "../up" reads ".._up", each a
            // harmless single folder name. Only ".." has no slash to replace and stays a parent
            // reference.
            for (char const* const Label : {"..", "x/../..", "../up"})
            {
                DownloadConfig Output = Config("{SENSOR}.csv", {1, 2, Label});
                Output.m_RoiSubdirectory = "{ROI}";
                std::string Directory;
                std::string Name;
                // Slashes of the label are replaced, so only a label that is itself ".." escapes.
                bool const bEscapes = std::string(Label) == "..";
                EXPECT_EQ(Output.OutputDirectory(Directory), !bEscapes) << Label;
                EXPECT_EQ(Output.Filename("1", Name), !bEscapes) << Label;
                if (bEscapes)
                {
                    // On an escape the output falls back to the plain directory, unlike the
                    // leftover brace above, where the joined path is still given.
                    EXPECT_EQ(Directory, "/data/out");
                    EXPECT_EQ(Name, "");
                }
            }
            // Slashes written in the subdirectory pattern do separate folders, so these paths
            // really climb or start at the root. In "a/../../{ROI}" the first ".." cancels "a" and
            // the second leaves the directory.
            for (char const* const Pattern : {"../{ROI}", "/tmp/{ROI}", "a/../../{ROI}"})
            {
                DownloadConfig Output = Config("{SENSOR}.csv", {1, 2, "r"});
                Output.m_RoiSubdirectory = Pattern;
                std::string Directory;
                EXPECT_FALSE(Output.OutputDirectory(Directory)) << Pattern;
                // The form without an output argument can't report the refusal; the caller just
                // receives the base directory.
                EXPECT_EQ(Output.OutputDirectory(), "/data/out") << Pattern;
            }
        }

        TEST(DownloadConfigTest, TypesAndValidity)
        {
            // Matching is exact: upper case, a trailing space and empty text all give Invalid. The
            // table is used again below for the way back from type to text.
            struct
            {
                char const* m_pText;
                DownloadOutputType m_Type;
            } const Types[] = {{"imu", DownloadOutputType::Imu},         {"csv", DownloadOutputType::Csv},
                               {"r1k", DownloadOutputType::R1k},         {"notes", DownloadOutputType::Notes},
                               {"alignedcsv", DownloadOutputType::AlignedCsv}, {"CSV", DownloadOutputType::Invalid},
                               {"", DownloadOutputType::Invalid},       {"csv ", DownloadOutputType::Invalid}};
            for (auto const& Type : Types)
            {
                EXPECT_EQ(DownloadOutputTypeFromText(Type.m_pText), Type.m_Type) << Type.m_pText;
            }
            // Configurations hold the type as a plain number, so renumbering the enumerators would
            // change what an existing number means.
            EXPECT_EQ(static_cast<int>(DownloadOutputType::AlignedCsv), 5);
            EXPECT_EQ(static_cast<int>(DownloadOutputType::Notes), 4);

            DownloadConfig const Default;
            EXPECT_EQ(Default.m_Type, 0);
            EXPECT_FALSE(Default.m_Multigo);
            EXPECT_EQ(Default.m_OutputRate, 0);
            EXPECT_FALSE(Default.m_ROI.IsSet());
            EXPECT_NE(Default.Invalidity(), "");

            DownloadConfig Valid = Config("{SENSOR}.csv");
            EXPECT_EQ(Valid.Invalidity(), "");
            // Each copy lacks just one field, so the message can only come from that field.
            DownloadConfig NoDirectory = Valid;
            NoDirectory.m_Directory.clear();
            DownloadConfig NoType = Valid;
            NoType.m_Type = 0;
            DownloadConfig NoPattern = Valid;
            NoPattern.m_FilenamePattern.clear();
            EXPECT_EQ(NoDirectory.Invalidity(), "has no \"directory\".");
            EXPECT_EQ(NoPattern.Invalidity(), "has no \"filename_pattern\".");
            EXPECT_NE(NoType.Invalidity().find("\"type\""), std::string::npos);
            for (auto const& Type : Types)
            {
                // Several texts map to Invalid, so it has no single text to convert back to; the
                // valid types must return the very text they were read from.
                if (Type.m_Type != DownloadOutputType::Invalid)
                {
                    EXPECT_EQ(OutputTypeText(Type.m_Type), Type.m_pText);
                }
            }
        }
    }
}
