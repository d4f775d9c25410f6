// The session model: status texts, defaults, deep copies and region ranges.
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/ImuStatus.h"

#include <gtest/gtest.h>

namespace IMU
{
    namespace
    {
        // The cast lets a test pass integers that no enumerator names, such as 13 or -1, along the
        // same way as the named ones.
        ImuStatus Status(std::int32_t i_Value) { return static_cast<ImuStatus>(i_Value); }

        TEST(ImuStatusTest, EveryValueHasItsTextAndOthersAreUnknown)
        {
            // The position in the array is the numeric value of the status, so Expected[4] pairs
            // value 4 with "Stopped". Reordering the enumerators breaks this test even if each one
            // keeps its own text.
            char const* const Expected[] = {"Pending", "Idle",         "Active",  "Paused",  "Stopped",
                                            "Success", "Failure",      "Cancelled", "Connected",
                                            "Disconnected", "Preview", "Pausing", "Processing"};
            // The bound is the last index of the 13 texts. A status added at the end needs a text
            // here, a bound of 13, and 13 taken out of the list of unknown values below.
            for (std::int32_t Value = 0; Value <= 12; ++Value)
            {
                EXPECT_EQ(ImuStatusToString(Status(Value)), Expected[Value]) << Value;
            }
            // Both sides of the range are tried: the first value past the end, values far past it,
            // and negative ones down to the smallest, which a check of the upper bound alone would
            // let through.
            for (std::int32_t const Value : {13, 14, 1000, -1, INT32_MIN})
            {
                EXPECT_EQ(ImuStatusToString(Status(Value)), "UNKNOWN") << Value;
            }
        }

        TEST(RecordingStatusTest, TextsAndEmptyTextForOtherValues)
        {
            using RS = RecordingMetadata::RecordingStatus;
            EXPECT_EQ(toString(RS::Expected), "expected");
            EXPECT_EQ(toString(RS::Available), "available");
            EXPECT_EQ(toString(RS::Unavailable), "unavailable");
            // A value without a text gives an empty string here, where ImuStatusToString answers
            // "UNKNOWN".
            EXPECT_EQ(toString(static_cast<RS>(3)), "");
            EXPECT_EQ(toString(static_cast<RS>(-1)), "");
        }

        TEST(ImuSessionTest, NewSessionAndRecordingDefaults)
        {
            ImuSession const Session;
            // The two export flags start out opposite to each other. The copy test below inverts
            // both, so a copy left at the defaults would show.
            EXPECT_TRUE(Session.m_ExportFullTrial);
            EXPECT_FALSE(Session.m_ExportByRegion);
            EXPECT_EQ(Session.m_TagCreationTime, 0u);
            EXPECT_EQ(Session.m_SessionMetadata.m_TeamId, 0);
            EXPECT_EQ(Session.m_SessionMetadata.m_AthleteId, 0);
            EXPECT_EQ(Session.m_SessionMetadata.m_DateTime, 0);
            EXPECT_TRUE(Session.m_Uuid.empty() && Session.m_Tag.empty() && Session.m_TrialNotes.empty());
            EXPECT_TRUE(Session.m_Recordings.empty() && Session.m_Footnotes.empty() && Session.m_ROIs.empty() &&
                        Session.m_AlignedRanges.empty());

            // The recording an edit request adds for a serial it does not list yet.
            RecordingMetadata const Recording;
            // The -1 of the index, battery and disk space keeps "no value yet" apart from 0, which
            // can be a real index or reading. The trim and start/end values begin at 0 instead.
            EXPECT_EQ(Recording.m_RecordingIndex, -1);
            EXPECT_EQ(Recording.m_Status, RecordingMetadata::RecordingStatus::Expected);
            EXPECT_EQ(Recording.m_InitialBattery, -1);
            EXPECT_EQ(Recording.m_InitialDiskSpace, -1);
            EXPECT_EQ(Recording.m_TrimStart, 0);
            EXPECT_EQ(Recording.m_TrimEnd, 0);
            EXPECT_EQ(Recording.m_Start, 0);
            EXPECT_EQ(Recording.m_End, 0);
            EXPECT_TRUE(Recording.m_Label.empty() && Recording.m_FirmwareVersion.empty());
        }

        TEST(ImuSessionTest, CopiesAreDeepAndMemberWise)
        {
            // The members filled in below get values other than their defaults, so a copy that
            // loses one differs from the original wherever the comparison looks at that member.
            ImuSession Original;
            Original.m_Uuid = "00112233-4455-6677-8899-aabbccddeeff";
            Original.m_TagCreationTime = 7;
            Original.m_Tag = "{\"tagct\":7}";
            RecordingMetadata Recording;
            Recording.m_SerialNumber = 1234;
            Recording.m_RecordingIndex = 3;
            Recording.m_Label = "left shank";
            Recording.m_Status = RecordingMetadata::RecordingStatus::Available;
            Recording.m_FirmwareVersion = "1.2.3";
            Original.m_Recordings.push_back(Recording);
            Original.m_SessionMetadata.m_SessionName = "morning";
            Original.m_SessionMetadata.m_DateTime = 1614834367000000;
            Original.m_Footnotes.push_back({1.5f, 2.5f, 9});
            Original.m_TrialNotes = "notes";
            Original.m_ROIs.push_back({1500000, 3000000, "sprint"});
            Original.m_ExportFullTrial = false;
            Original.m_ExportByRegion = true;
            // Building a range from a region takes over its extent only. The separate AddROI makes
            // the region a member, and without it m_AlignedRanges[0].m_ROIs[0] would not exist
            // further down.
            ROIRange Range(Original.m_ROIs.front());
            Range.AddROI(Original.m_ROIs.front());
            Original.m_AlignedRanges.push_back(Range);

            ImuSession Copy = Original;
            EXPECT_EQ(Copy, Original);
            // The edits reach several depths, down to a vector inside an element of another
            // vector. Storage shared at one of these places would make the change visible in
            // Original.
            Copy.m_Recordings[0].m_Label = "changed";
            Copy.m_ROIs[0].Label = "changed";
            Copy.m_AlignedRanges[0].m_ROIs[0].Label = "changed";
            Copy.m_Footnotes[0].m_LabelId = 1;
            EXPECT_EQ(Original.m_Recordings[0].m_Label, "left shank");
            EXPECT_EQ(Original.m_ROIs[0].Label, "sprint");
            EXPECT_EQ(Original.m_AlignedRanges[0].m_ROIs[0].Label, "sprint");
            EXPECT_EQ(Original.m_Footnotes[0].m_LabelId, 9);

            // Assignment to a session that already exists is a different operation from the copy
            // construction above, so it is checked on its own.
            ImuSession Assigned;
            Assigned = Original;
            EXPECT_EQ(Assigned, Original);
        }

        TEST(ROIRangeTest, ExtentFromRegionWithoutMembership)
        {
            ROI const Sprint{1500000, 3000000, "sprint"};
            ROIRange Range(Sprint);
            EXPECT_EQ(Range.m_Range, Sprint);
            EXPECT_TRUE(Range.m_ROIs.empty());

            // The setters move the edges from 1500000 and 3000000 to 1000000 and 4000000 and leave
            // the label as the constructor took it.
            Range.SetRangeStart(1000000);
            Range.SetRangeEnd(4000000);
            EXPECT_EQ(Range.RangeStart(), 1000000);
            EXPECT_EQ(Range.RangeEnd(), 4000000);
            EXPECT_EQ(Range.m_Range.Label, "sprint");

            Range.AddROI(Sprint);
            Range.AddROI({2000000, 2500000, "turn"});
            // Members keep the order in which they were added. The size is asserted because
            // element 1 is read next.
            ASSERT_EQ(Range.m_ROIs.size(), 2u);
            EXPECT_EQ(Range.m_ROIs[1].Label, "turn");

            ROIRange const Empty;
            EXPECT_EQ(Empty.m_Range, ROI{});
            EXPECT_TRUE(Empty.m_ROIs.empty());
        }

        TEST(ROITest, SetWhenStartOrEndIsNonZero)
        {
            // The label does not count towards being set. The extra parentheses are needed because
            // the preprocessor would split the macro argument at the commas inside the braces.
            EXPECT_FALSE((ROI{0, 0, "label"}.IsSet()));
            // A start behind its end still counts as set: the order of the two is not looked at.
            EXPECT_TRUE((ROI{1, 0, ""}.IsSet()));
            // A negative end counts too, so the rule is "not zero" and not "above zero".
            EXPECT_TRUE((ROI{0, -1, ""}.IsSet()));
        }
    }
}
