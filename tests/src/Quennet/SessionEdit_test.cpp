// Session editing: ISO 8601 date-times under several machine time zones, an edit request read and checked as a
// whole before it changes the session, and session tags.
#include "src/Quennet/Iso8601Time.h"
#include "src/Quennet/JsonText.h"
#include "src/Quennet/SessionEdit.h"
#include "src/Quennet/SessionTag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace IMU
{
    namespace
    {
        // Uses EXPECT because the ASSERT macros need a function that returns void. After a parse
        // failure the caller therefore still runs, with whatever the document holds, and the
        // printed text shows which request was at fault.
        JsonDocument Json(std::string const& i_rText)
        {
            JsonDocument Request;
            JsonParseError Error;
            EXPECT_TRUE(ParseJsonText(i_rText, Request, Error)) << i_rText << ": " << Error.m_Description;
            return Request;
        }

        // Sets the machine's zone for the test's duration.
        class ScopedTimeZone
        {
        public:
            // TZ belongs to the whole process, so the old value is saved before it is overwritten,
            // and tzset makes the C library take up the new zone.
            explicit ScopedTimeZone(char const* i_pZone)
            {
                char const* const pOld = std::getenv("TZ");
                m_bHadOld = pOld != nullptr;
                // Copied into a string because the pointer from getenv may no longer be valid
                // after setenv changes the variable.
                m_Old = m_bHadOld ? pOld : "";
                ::setenv("TZ", i_pZone, 1);
                ::tzset();
            }
            // A variable that was not set before has to be removed again, since an unset TZ
            // selects the system's default zone. The closing tzset is needed in both cases;
            // without it the C library could keep using the test's zone.
            ~ScopedTimeZone()
            {
                if (m_bHadOld)
                    ::setenv("TZ", m_Old.c_str(), 1);
                else
                    ::unsetenv("TZ");
                ::tzset();
            }

        private:
            // Kept apart from the text because the text alone cannot tell an unset variable from
            // one set to nothing.
            bool m_bHadOld = false;
            std::string m_Old;
        };

        // Runs each text under each zone. A conversion that went through the machine's local time
        // would shift the result by the zone's offset and fail in at least one of them.
        TEST(Iso8601Test, ConversionIsTheSameInEveryMachineZone)
        {
            struct Case
            {
                char const* m_pText;
                bool m_bValid;
                std::int64_t m_Microseconds;
            };
            // The offset is subtracted to reach UTC: +01:00 takes 3600 seconds from 1614834367 and
            // gives 1614830767, and -0530 adds 19800 and gives 1614854167. The rows accept
            // fractions of three or six digits but not four, and refuse a text without seconds,
            // without a zone or with anything in front of the date.
            Case const Cases[] = {
                {"2021-03-04T05:06:07Z", true, 1614834367000000},
                {"2021-03-04 05:06:07.250+01:00", true, 1614830767250000},
                {"2021-03-04T05:06:07-0530", true, 1614854167000000},
                {"2021-03-04T05:06:07.123456+01", true, 1614830767123456},
                // In the hour Europe/London skips when daylight saving starts, and in the one it repeats.
                {"2021-03-28T01:30:00Z", true, 1616895000000000},
                {"2021-10-31T01:30:00Z", true, 1635643800000000},
                {"1970-01-01T00:00:00Z", true, 0},
                {"2021-03-04T05:06:07.1234Z", false, 0},
                {"2021-03-04T05:06:07", false, 0},
                {"2021-03-04T05:06Z", false, 0},
                {"", false, 0},
                {"x2021-03-04T05:06:07Z", false, 0},
            };
            // The zones differ in more than whole hours: Kolkata is five and a half hours ahead of
            // UTC, and Lord Howe moves its clocks by half an hour for daylight saving.
            for (char const* pZone : {"UTC", "Europe/London", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"})
            {
                ScopedTimeZone const Zone(pZone);
                for (Case const& rCase : Cases)
                {
                    // No case expects -7, so finding it afterwards proves that a refused text left
                    // the output untouched.
                    std::int64_t Microseconds = -7;
                    EXPECT_EQ(iso8601ToUnixTimeMicrosec(rCase.m_pText, Microseconds), rCase.m_bValid)
                        << pZone << " " << rCase.m_pText;
                    EXPECT_EQ(Microseconds, rCase.m_bValid ? rCase.m_Microseconds : -7) << pZone << " " << rCase.m_pText;
                }
            }
        }

        // A result must fit into a signed 64-bit integer, whose largest value is
        // 9223372036854775807. 1e12 seconds give 1e18 and fit.
        TEST(SessionEditTest, SecondsToMicrosecondsRefusesWhatDoesNotFit)
        {
            std::int64_t Value = 0;
            EXPECT_TRUE(SecondsToMicroseconds(1.5, Value));
            EXPECT_EQ(Value, 1500000);
            // The extra half microsecond is dropped towards zero, so the result is -2000000 and
            // not -2000001.
            EXPECT_TRUE(SecondsToMicroseconds(-2.0000005, Value));
            EXPECT_EQ(Value, -2000000);
            EXPECT_TRUE(SecondsToMicroseconds(1e12, Value));
            EXPECT_EQ(Value, 1000000000000000000);
            // Set to a value that neither call below could produce, to show that a refusal does
            // not write to the output.
            Value = 3;
            // This is less than one second past the limit: 9223372036855 seconds would be
            // 9223372036855000000 microseconds.
            EXPECT_FALSE(SecondsToMicroseconds(9223372036855.0, Value));
            EXPECT_FALSE(SecondsToMicroseconds(-1e30, Value));
            EXPECT_EQ(Value, 3);
        }

        // Holds two recordings, serial numbers 11 and 33, with the same label, index and trims.
        // The tests list 11 in their requests and leave 33 out, which shows what an edit does to
        // each kind. The trims of 5 and 6 microseconds are unlike anything the requests set, so a
        // kept value is easy to tell from a new one.
        ImuSession SessionWithOneRecording()
        {
            ImuSession Session;
            Session.m_Uuid = "u";
            RecordingMetadata Recording;
            Recording.m_SerialNumber = 11;
            Recording.m_RecordingIndex = 2;
            Recording.m_Label = "left";
            Recording.m_TrimStart = 5;
            Recording.m_TrimEnd = 6;
            Session.m_Recordings.push_back(Recording);
            RecordingMetadata Other = Recording;
            Other.m_SerialNumber = 33;
            Session.m_Recordings.push_back(Other);
            Session.m_Footnotes.push_back(Footnote{1.0f, 2.0f, 3});
            Session.m_ROIs.push_back(ROI{1, 2, "old"});
            return Session;
        }

        TEST(SessionEditTest, AFullEditChangesEveryField)
        {
            ImuSession Session = SessionWithOneRecording();
            SessionEdit Edit;
            // ReadSessionEdit returns an error text, or an empty one when the whole request is
            // valid. It fills the edit without touching the session, so the ASSERT must hold
            // before the edit is applied. The request mixes numbers with numbers in quotes, such
            // as "4" for the team and 5 for the athlete, because both forms are accepted.
            ASSERT_EQ(ReadSessionEdit(
                          Json(R"({"uuid":"u","trimming":[1.5,10.25],"session_name":"s","trial_name":"t",
                              "team_id":"4","athlete_id":5,"tz_code":"Europe/Paris","datetime":"2021-03-04T05:06:07Z",
                              "capture_mode":"c","video":"v","ios_device":"i",
                              "recordings":[{"serial_number":11,"label":"L"},{"label":"no serial"},
                                            {"serial_number":"22","initial_battery":80,"initial_disk_space":"7",
                                             "firmware_version":"f"}],
                              "footnotes":[{"footnote_label_id":1,"start_time":0.5,"end_time":1}],
                              "trial_notes":"n",
                              "roi":[{"roi_label":"a","start_time":0.1,"end_time":123.456}]})"),
                          Edit),
                      "");
            ApplySessionEdit(Edit, Session);
            SessionMetadata const& rMetadata = Session.m_SessionMetadata;
            EXPECT_EQ(rMetadata.m_SessionName, "s");
            EXPECT_EQ(rMetadata.m_TrialName, "t");
            EXPECT_EQ(rMetadata.m_TeamId, 4);
            EXPECT_EQ(rMetadata.m_AthleteId, 5);
            EXPECT_EQ(rMetadata.m_TzCode, "Europe/Paris");
            // The date-time is stored twice, as the text that was sent and as microseconds since
            // 1970.
            EXPECT_EQ(rMetadata.m_DateTimeText, "2021-03-04T05:06:07Z");
            EXPECT_EQ(rMetadata.m_DateTime, 1614834367000000);
            EXPECT_EQ(rMetadata.m_CaptureMode, "c");
            EXPECT_EQ(rMetadata.m_Video, "v");
            EXPECT_EQ(rMetadata.m_IosDevice, "i");
            // The two recordings from before plus serial number 22. The entry for 11 updates the
            // existing recording, and the entry without a serial number is skipped without failing
            // the edit.
            ASSERT_EQ(Session.m_Recordings.size(), 3u);
            RecordingMetadata const& rListed = Session.m_Recordings[0];
            EXPECT_EQ(rListed.m_Label, "L");
            // The request gives no index, so the one the recording had before the edit stays.
            EXPECT_EQ(rListed.m_RecordingIndex, 2);
            // Trimming is sent once for the request, in seconds, and is applied to the recordings
            // it lists: 1.5 becomes 1500000.
            EXPECT_EQ(rListed.m_TrimStart, 1500000);
            EXPECT_EQ(rListed.m_TrimEnd, 10250000);
            RecordingMetadata const& rUnlisted = Session.m_Recordings[1];
            EXPECT_EQ(rUnlisted.m_TrimStart, 5); // not listed: its trims stay
            RecordingMetadata const& rAdded = Session.m_Recordings[2];
            EXPECT_EQ(rAdded.m_SerialNumber, 22u);
            // A recording that the edit adds has no index yet, shown by -1, and counts as
            // expected.
            EXPECT_EQ(rAdded.m_RecordingIndex, -1);
            EXPECT_EQ(rAdded.m_Status, RecordingMetadata::RecordingStatus::Expected);
            EXPECT_EQ(rAdded.m_InitialBattery, 80);
            EXPECT_EQ(rAdded.m_InitialDiskSpace, 7);
            EXPECT_EQ(rAdded.m_FirmwareVersion, "f");
            // The trims reach a recording that the same edit has just added, too.
            EXPECT_EQ(rAdded.m_TrimEnd, 10250000);
            // The list in the request replaces the old one. Were it appended, there would be two
            // footnotes here and two regions below.
            ASSERT_EQ(Session.m_Footnotes.size(), 1u);
            EXPECT_EQ(Session.m_Footnotes[0], (Footnote{0.5f, 1.0f, 1}));
            EXPECT_EQ(Session.m_TrialNotes, "n");
            ASSERT_EQ(Session.m_ROIs.size(), 1u);
            // Region times pass through a float before they become microseconds. The float nearest
            // to 123.456 is about 123.45600128, which gives 123456001 and not 123456000; 0.1 is
            // close enough to give 100000.
            EXPECT_EQ(Session.m_ROIs[0], (ROI{100000, 123456001, "a"}));
        }

        TEST(SessionEditTest, MissingFieldsKeepTheirValuesAndListedRecordingsLoseTheirTrims)
        {
            struct Case
            {
                char const* m_pRequest;
                std::int64_t m_TrimStart;
                std::size_t m_Footnotes;
            };
            // Listing a recording without "trimming" resets its trim to 0, just as an empty list
            // does. In the last row trims are sent but no recording is listed, so they apply to
            // none and the old start of 5 stays. An absent "footnotes" keeps the one footnote; an
            // empty list removes it.
            Case const Cases[] = {
                {R"({"uuid":"u","recordings":[{"serial_number":11}]})", 0, 1},
                // Empty lists: no trim, no footnote, no region.
                {R"({"uuid":"u","trimming":[],"recordings":[{"serial_number":11}],"footnotes":[]})", 0, 0},
                {R"({"uuid":"u","trimming":[3,4]})", 5, 1},
            };
            for (Case const& rCase : Cases)
            {
                // Each row starts from a new session, so no edit can influence the next row.
                ImuSession Session = SessionWithOneRecording();
                SessionEdit Edit;
                ASSERT_EQ(ReadSessionEdit(Json(rCase.m_pRequest), Edit), "") << rCase.m_pRequest;
                ApplySessionEdit(Edit, Session);
                EXPECT_EQ(Session.m_Recordings[0].m_TrimStart, rCase.m_TrimStart) << rCase.m_pRequest;
                // The entries for serial number 11 carry no label, and a label that is not sent is
                // kept.
                EXPECT_EQ(Session.m_Recordings[0].m_Label, "left");
                EXPECT_EQ(Session.m_Footnotes.size(), rCase.m_Footnotes) << rCase.m_pRequest;
                EXPECT_EQ(Session.m_ROIs.size(), 1u);
                // None of the requests has a metadata field, so the metadata must still equal a
                // newly made one.
                EXPECT_EQ(Session.m_SessionMetadata, SessionMetadata());
            }
            // An empty list clears, also spelled "" as the service writes one.
            for (char const* pRequest : {R"({"roi":[],"footnotes":[]})", R"({"roi":"","footnotes":""})"})
            {
                ImuSession Session = SessionWithOneRecording();
                Session.m_Footnotes.resize(1);
                SessionEdit Edit;
                ASSERT_EQ(ReadSessionEdit(Json(pRequest), Edit), "") << pRequest;
                ApplySessionEdit(Edit, Session);
                EXPECT_TRUE(Session.m_ROIs.empty()) << pRequest;
                EXPECT_TRUE(Session.m_Footnotes.empty()) << pRequest;
            }
        }

        // A malformed "trimming", "roi" or "footnotes" is refused by its key, whatever comes before or after it in
        // the request (a refused edit is not applied).
        TEST(SessionEditTest, MalformedListsAreRefusedByTheirKey)
        {
            // Valid members to surround the bad one, so that an error can only come from the value
            // under test. The text ends in a comma, so something must always follow it.
            char const* const Good = R"("session_name":"s","recordings":[{"serial_number":11}],)";
            struct Case
            {
                char const* m_pValue;
                char const* m_pMessage;
            };
            // Elements are counted from 0, and the message names the field that is missing or
            // unusable. A footnote label must be a whole number, so 1.5 is refused. An end time of
            // 1e39 is beyond what a float can hold and therefore counts as not valid, which
            // differs from a time that can be read but is out of range.
            Case const Cases[] = {
                {R"("trimming":[1005])", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":[3,4,5])", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":"1002,1006")", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":1005)", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":{"start":1,"end":2})", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":[3,"x"])", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":[[1],[2]])", "Value for key 'trimming' is not a list of two numbers."},
                {R"("roi":[{"roi_label":"a","start_time":1}])", "Value for key 'roi' has no valid 'end_time' in element 0."},
                {R"("roi":[{"roi_label":"a","start_time":1,"end_time":2},{"start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 1."},
                {R"("roi":[{"roi_label":{"x":1},"start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 0."},
                {R"("roi":[{"roi_label":"a","start_time":"1s","end_time":2}])",
                 "Value for key 'roi' has no valid 'start_time' in element 0."},
                {R"("roi":[{"roi_label":"a","start_time":[1],"end_time":2}])",
                 "Value for key 'roi' has no valid 'start_time' in element 0."},
                {R"("roi":[{"roi_label":"a","start_time":1,"end_time":1e39}])",
                 "Value for key 'roi' has no valid 'end_time' in element 0."},
                {R"("roi":["a",1,2])", "Value for key 'roi' has no valid 'roi_label' in element 0."},
                {R"("roi":{"roi_label":"a","start_time":1,"end_time":2})", "Value for key 'roi' is not a list."},
                {R"("roi":"a,1,2")", "Value for key 'roi' is not a list."},
                {R"("footnotes":[{"start_time":1,"end_time":2}])",
                 "Value for key 'footnotes' has no valid 'footnote_label_id' in element 0."},
                {R"("footnotes":[{"footnote_label_id":1.5,"start_time":1,"end_time":2}])",
                 "Value for key 'footnotes' has no valid 'footnote_label_id' in element 0."},
                {R"("footnotes":[{"footnote_label_id":1,"start_time":1,"end_time":null}])",
                 "Value for key 'footnotes' has no valid 'end_time' in element 0."},
                {R"("footnotes":7)", "Value for key 'footnotes' is not a list."},
                // The tree holds "", {} and [] alike, and {"": x} as [x]: only a JSON array (or "", the empty list
                // as the service writes one) is a list, and only a single value is a field.
                {R"("trimming":{})", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":{"":1,"":2})", "Value for key 'trimming' is not a list of two numbers."},
                {R"("trimming":null)", "Value for key 'trimming' is not a list of two numbers."},
                {R"("roi":{})", "Value for key 'roi' is not a list."},
                {R"("roi":{"":{"roi_label":"a","start_time":1,"end_time":2}})", "Value for key 'roi' is not a list."},
                {R"("footnotes":{})", "Value for key 'footnotes' is not a list."},
                {R"("roi":[{"roi_label":"a","start_time":1,"end_time":2},{"roi_label":[],"start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 1."},
                {R"("roi":[{"roi_label":{},"start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 0."},
                {R"("roi":[{"roi_label":[1],"start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 0."},
                {R"("roi":[{"roi_label":{"a":1},"start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 0."},
                // The first member of a name is the one read.
                {R"("roi":[{"roi_label":[],"roi_label":"a","start_time":1,"end_time":2}])",
                 "Value for key 'roi' has no valid 'roi_label' in element 0."},
                {R"("roi":{},"roi":[{"roi_label":"a","start_time":1,"end_time":2}])", "Value for key 'roi' is not a list."},
                {R"("footnotes":[{"footnote_label_id":[],"start_time":1,"end_time":2}])",
                 "Value for key 'footnotes' has no valid 'footnote_label_id' in element 0."},
                {R"("footnotes":[{"footnote_label_id":1,"start_time":{},"end_time":2}])",
                 "Value for key 'footnotes' has no valid 'start_time' in element 0."},
                {R"("footnotes":[{"footnote_label_id":1,"start_time":1,"end_time":[1]}])",
                 "Value for key 'footnotes' has no valid 'end_time' in element 0."},
                {R"("footnotes":[{"footnote_label_id":{"a":1},"start_time":1,"end_time":2}])",
                 "Value for key 'footnotes' has no valid 'footnote_label_id' in element 0."},
            };
            for (Case const& rCase : Cases)
            {
                // The bad value first and last in the request.
                for (std::string const& rRequest : {"{" + std::string(rCase.m_pValue) + "," + Good + R"("video":"v"})",
                                                    "{" + std::string(Good) + rCase.m_pValue + "}"})
                {
                    // A new edit for each request, so nothing read from the one before can hide a
                    // failure.
                    SessionEdit Edit;
                    EXPECT_EQ(ReadSessionEdit(Json(rRequest), Edit), rCase.m_pMessage) << rRequest;
                }
            }
        }

        // A bad date-time or a time out of the 64-bit range is named, whatever field comes before or after it.
        TEST(SessionEditTest, BadValuesAreNamed)
        {
            struct Case
            {
                char const* m_pRequest;
                char const* m_pMessage;
            };
            // 3e38 still fits into a float, so the region time is read and then fails in the
            // conversion to microseconds, unlike 1e39 in the test above. The trim from 1 to -1e30
            // also ends before it starts but is reported as out of range, so the conversion comes
            // before the check of the order. An equally bad order in a region is reported by the
            // key, without the element.
            Case const Cases[] = {
                {R"({"session_name":"s","datetime":"2021-03-04T05:06:07","trial_notes":"n"})",
                 "Not a valid ISO8601 time string."},
                {R"({"trimming":[1e30,1],"session_name":"s"})", "Value for key 'trimming' is out of range."},
                {R"({"trimming":[1,-1e30]})", "Value for key 'trimming' is out of range."},
                {R"({"session_name":"s","roi":[{"roi_label":"a","start_time":1,"end_time":3e38}]})",
                 "Value for key 'roi' is out of range."},
                // Ranges that end before they start; a trim end of 0 (to the recording's end) is no such range.
                {R"({"trimming":[2,1],"session_name":"s"})", "Value for key 'trimming' ends before it starts."},
                {R"({"trimming":[-1,-2]})", "Value for key 'trimming' ends before it starts."},
                {R"({"roi":[{"roi_label":"a","start_time":1,"end_time":2},{"roi_label":"b","start_time":1.5,"end_time":0.5}]})",
                 "Value for key 'roi' ends before it starts."},
            };
            for (Case const& rCase : Cases)
            {
                SessionEdit Edit;
                EXPECT_EQ(ReadSessionEdit(Json(rCase.m_pRequest), Edit), rCase.m_pMessage) << rCase.m_pRequest;
            }
        }

        // The longest lists accepted are s_MaxSessionRegions regions and s_MaxSessionFootnotes footnotes; one more
        // is refused by its key, as is a trim ending before it starts.
        TEST(SessionEditTest, ListsAreBoundedAndTrimsOrdered)
        {
            // Writes a comma after each element and then turns the last one into the closing
            // bracket. The count must be at least 1: with 0 the opening bracket itself would be
            // overwritten.
            auto const List = [](char const* i_pElement, std::size_t i_Count) {
                std::string Text = "[";
                for (std::size_t Index = 0; Index < i_Count; ++Index)
                {
                    Text += i_pElement;
                    Text += ",";
                }
                Text.back() = ']';
                return Text;
            };
            char const* const Region = R"({"roi_label":"r","start_time":1,"end_time":2})";
            char const* const Note = R"({"footnote_label_id":1,"start_time":1,"end_time":2})";
            struct Case
            {
                std::string m_Request;
                char const* m_pMessage;
            };
            // The lists are sized from the constants while the messages spell out 256, so a change
            // to a limit has to be followed in these texts. The first row tests both limits at
            // once, together with a trim from 3 to 0, which is accepted because an end of 0 is not
            // compared with the start. The last row ends at 2.5 and is refused.
            Case const Cases[] = {
                {R"({"session_name":"new","trimming":[3,0],"recordings":[{"serial_number":11}],"roi":)" +
                     List(Region, s_MaxSessionRegions) + R"(,"footnotes":)" + List(Note, s_MaxSessionFootnotes) + "}",
                 ""},
                {R"({"session_name":"new","roi":)" + List(Region, s_MaxSessionRegions + 1) + "}",
                 "Value for key 'roi' holds more than 256 elements."},
                {R"({"session_name":"new","footnotes":)" + List(Note, s_MaxSessionFootnotes + 1) + "}",
                 "Value for key 'footnotes' holds more than 256 elements."},
                {R"({"session_name":"new","trimming":[3,2.5],"recordings":[{"serial_number":11}]})",
                 "Value for key 'trimming' ends before it starts."},
            };
            for (Case const& rCase : Cases)
            {
                SessionEdit Edit;
                std::string const Message = ReadSessionEdit(Json(rCase.m_Request), Edit);
                EXPECT_EQ(Message, rCase.m_pMessage);
                // Tests the message that came back, not the expected one, so a request refused by
                // mistake fails above and is not applied here.
                if (Message.empty())
                {
                    ImuSession Session = SessionWithOneRecording();
                    ApplySessionEdit(Edit, Session);
                    EXPECT_EQ(Session.m_ROIs.size(), s_MaxSessionRegions);
                    EXPECT_EQ(Session.m_Footnotes.size(), s_MaxSessionFootnotes);
                    // The end of 0 is stored as it was sent and not replaced by a length.
                    EXPECT_EQ(Session.m_Recordings[0].m_TrimStart, 3000000);
                    EXPECT_EQ(Session.m_Recordings[0].m_TrimEnd, 0);
                }
            }
        }

        // The steps share one session and build on each other: each tag is compared with the
        // creation time that the earlier ones left, so their order matters.
        TEST(SessionTagTest, NewerTagsApplyTheirSensors)
        {
            ImuSession Session = SessionWithOneRecording();
            // The serial number may be called "sn" or "serial_number", and an entry with neither
            // is skipped. Serial number 11 is already in the session and is not added again, so
            // two recordings become three.
            EXPECT_TRUE(unpackSessionTag(Session, R"({"tagct":5,"sensors":[{"sn":44},{"serial_number":11},{"x":1}]})"));
            EXPECT_EQ(Session.m_TagCreationTime, 5u);
            ASSERT_EQ(Session.m_Recordings.size(), 3u);
            EXPECT_EQ(Session.m_Recordings[2].m_SerialNumber, 44u);
            // A recording added from a tag gets index 0, while one added by an edit gets -1.
            EXPECT_EQ(Session.m_Recordings[2].m_RecordingIndex, 0);
            EXPECT_EQ(Session.m_Recordings[2].m_Status, RecordingMetadata::RecordingStatus::Expected);

            EXPECT_FALSE(unpackSessionTag(Session, R"({"tagct":5,"sensors":[{"sn":55}]})")); // not newer
            // The creation time is also read from "tag_creation_time"; 4 is older than the stored
            // 5, so the tag is refused.
            EXPECT_FALSE(unpackSessionTag(Session, R"({"tag_creation_time":4,"sensors":[{"sn":55}]})"));
            EXPECT_FALSE(unpackSessionTag(Session, "Session 1")); // not JSON
            EXPECT_FALSE(unpackSessionTag(Session, ""));
            // None of the four refused tags added its sensor.
            EXPECT_EQ(Session.m_Recordings.size(), 3u);
            // With both names present "tag_creation_time" wins: its 6 is newer than 5, whereas the
            // 1 in "tagct" would have had the tag refused.
            EXPECT_TRUE(unpackSessionTag(Session, R"({"tag_creation_time":6,"tagct":1,"sensors":[{"sn":55}]})"));
            EXPECT_EQ(Session.m_TagCreationTime, 6u);
            EXPECT_TRUE(unpackSessionTag(Session, R"({"sensors":[{"sn":66}]})")); // no time: always applied
            // Three from before, plus 55 and 66 from the last two tags.
            EXPECT_EQ(Session.m_Recordings.size(), 5u);
            // A tag without a time leaves the stored one alone, so later tags are still measured
            // against 6.
            EXPECT_EQ(Session.m_TagCreationTime, 6u);
        }
    }
}
