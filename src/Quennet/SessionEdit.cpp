/*
 * Turns an edit request into a SessionEdit and then writes that edit into a session, in two steps
 * that share nothing but the SessionEdit. ReadSessionEdit converts and checks the values without
 * touching a session; ApplySessionEdit has no way to refuse, so it relies on the reader having
 * returned the empty text. An empty optional carries "not given" from the first step to the
 * second, where AssignWhenGiven leaves its target alone. Single values and recordings are read
 * leniently, while trimming, datetime, footnotes and regions stop the reading at the first
 * problem, whose text goes back to the caller.
 */
#include "src/Quennet/SessionEdit.h"

#include "src/Quennet/Iso8601Time.h"
#include "src/Quennet/JsonText.h"
#include "src/Quennet/PtreeFields.h"

#include <cmath>

namespace IMU
{
    namespace
    {
        using boost::property_tree::ptree;

        // Folds a missing key and a value that does not convert into the same empty optional, so
        // ApplySessionEdit later keeps the session's value in both cases.
        template <class T>
        std::optional<T> Read(ptree const& i_rTree, std::string const& i_rKey)
        {
            T Value{};
            if (!GetFromPtree(i_rTree, i_rKey, Value))
            {
                return std::nullopt;
            }
            return Value;
        }

        std::string OutOfRange(char const* i_pKey)
        {
            return std::string("Value for key '") + i_pKey + "' is out of range.";
        }

        std::string EndsBeforeItStarts(char const* i_pKey)
        {
            return std::string("Value for key '") + i_pKey + "' ends before it starts.";
        }

        std::string TooLong(char const* i_pKey, std::size_t i_Limit)
        {
            return std::string("Value for key '") + i_pKey + "' holds more than " + std::to_string(i_Limit) +
                   " elements.";
        }

        // Goes through the children without looking at their own keys. The serial is the one
        // required field, because ApplySessionEdit finds the recording by it. Two elements with
        // the same serial are both kept; they are applied in list order, so the later one's given
        // fields win.
        std::vector<SessionEdit::Recording> ReadRecordings(ptree const& i_rList)
        {
            std::vector<SessionEdit::Recording> Recordings;
            for (auto const& rElement : i_rList)
            {
                SessionEdit::Recording Recording;
                if (!GetFromPtree(rElement.second, "serial_number", Recording.m_SerialNumber))
                {
                    continue;
                }
                Recording.m_Label = Read<std::string>(rElement.second, "label");
                Recording.m_InitialBattery = Read<std::int32_t>(rElement.second, "initial_battery");
                Recording.m_InitialDiskSpace = Read<std::int32_t>(rElement.second, "initial_disk_space");
                Recording.m_FirmwareVersion = Read<std::string>(rElement.second, "firmware_version");
                Recordings.push_back(std::move(Recording));
            }
            return Recordings;
        }

        // A JSON array, or "", the empty list as the service writes one (so that a client may send back what it
        // was given).
        bool IsListValue(JsonValue const& i_rValue)
        {
            return i_rValue.Kind() == JsonKind::Array ||
                   (i_rValue.Kind() == JsonKind::String && i_rValue.Tree().data().empty());
        }

        std::string NotAList(char const* i_pKey)
        {
            return std::string("Value for key '") + i_pKey + "' is not a list.";
        }

        // Reads the fields of one element of a list in turn: each must be present, a single value (not an object
        // or a list, empty or not) and convert. The first that fails is the element's problem, named by the list's
        // key, the field and the element's place in the list (from 0); the fields after it are not read.
        class ElementFields
        {
        public:
            // Keeps a reference to the element and the bare key pointer, so both must outlive this
            // object; the callers build it inside the loop body, on the element of that turn.
            ElementFields(char const* i_pKey, std::size_t i_Index, JsonValue const& i_rElement)
                : m_pKey(i_pKey), m_Index(i_Index), m_rElement(i_rElement)
            {
            }

            template <class T>
            ElementFields& Read(char const* i_pField, T& o_rValue)
            {
                // Keeps the first problem: once a text is set, later calls in the chain fall
                // through, and their targets keep the values they had.
                if (!m_Problem.empty())
                {
                    return *this;
                }
                // The kind must come from the JsonValue, since a property tree holds {}, [] and ""
                // alike as a node with no data and no children. Going by the tree alone, an empty
                // object could pass as the empty text of a string field.
                std::optional<JsonValue> const Field = m_rElement.Member(i_pField);
                if (!Field || Field->Kind() == JsonKind::Object || Field->Kind() == JsonKind::Array ||
                    !GetFromPtree(m_rElement.Tree(), i_pField, o_rValue))
                {
                    // For the third region without a usable end this gives: Value for key 'roi'
                    // has no valid 'end_time' in element 2.
                    m_Problem = std::string("Value for key '") + m_pKey + "' has no valid '" + i_pField +
                                "' in element " + std::to_string(m_Index) + ".";
                }
                return *this;
            }

            // The empty text when every field read.
            std::string const& Problem() const { return m_Problem; }

        private:
            char const* const m_pKey;
            std::size_t const m_Index;
            JsonValue const& m_rElement;
            std::string m_Problem;
        };

        // The empty text, or what is wrong with the first bad element.
        std::string ReadFootnotes(JsonValue const& i_rList, std::vector<Footnote>& o_rFootnotes)
        {
            std::size_t Index = 0;
            for (JsonValue const& rElement : i_rList.Children())
            {
                Footnote Note;
                // The post-increment hands over the element's own place and moves the count on, so
                // the first element is reported as 0.
                ElementFields Fields("footnotes", Index++, rElement);
                // The fields go straight into the Footnote without scaling, unlike the region
                // times in ReadRegions, which are turned into microseconds.
                Fields.Read("footnote_label_id", Note.m_LabelId)
                    .Read("start_time", Note.m_StartTime)
                    .Read("end_time", Note.m_EndTime);
                if (!Fields.Problem().empty())
                {
                    return Fields.Problem();
                }
                // Elements before a bad one have already been added when the function returns a
                // problem, so the vector is usable only with the empty text.
                o_rFootnotes.push_back(Note);
            }
            return std::string();
        }

        // The empty text, or what is wrong: the first bad element, a region's time that does not fit 64 bits in
        // microseconds, or a region ending before it starts.
        std::string ReadRegions(JsonValue const& i_rList, std::vector<ROI>& o_rRegions)
        {
            std::size_t Index = 0;
            for (JsonValue const& rElement : i_rList.Children())
            {
                ROI Region;
                // The request gives region times in seconds but ROI holds microseconds, so they
                // are read into these locals first and reach Region only through the range check.
                float Start = 0.0f;
                float End = 0.0f;
                ElementFields Fields("roi", Index++, rElement);
                Fields.Read("roi_label", Region.Label).Read("start_time", Start).Read("end_time", End);
                if (!Fields.Problem().empty())
                {
                    return Fields.Problem();
                }
                if (!SecondsToMicroseconds(static_cast<double>(Start), Region.Start) ||
                    !SecondsToMicroseconds(static_cast<double>(End), Region.End))
                {
                    return OutOfRange("roi");
                }
                // Compared after the conversion, in whole microseconds. A start of 2.0 and an end
                // of 1.5 become 2000000 and 1500000 and are refused; equal times pass as a region
                // of no length.
                if (Region.End < Region.Start)
                {
                    return EndsBeforeItStarts("roi");
                }
                o_rRegions.push_back(std::move(Region));
            }
            return std::string();
        }

        // The empty text, or why the request's list under the key is refused: it is no JSON array, holds more
        // than i_MaxElements elements, or i_ReadElements refuses an element. A missing key leaves o_rList empty
        // (logged as the sub-tree reader logs it).
        template <class T>
        std::string ReadList(JsonValue const& i_rRequest, char const* i_pKey, std::size_t i_MaxElements,
                             std::string (*i_ReadElements)(JsonValue const&, std::vector<T>&),
                             std::optional<std::vector<T>>& o_rList)
        {
            // A missing key and an empty list must stay apart: the first leaves the optional empty
            // and the session's list as it is, the second engages it with no elements and so
            // clears the session's list.
            std::optional<JsonValue> const Value = i_rRequest.Member(i_pKey);
            if (!Value)
            {
                LogMissingSubPtree(i_pKey);
                return std::string();
            }
            if (!IsListValue(*Value))
            {
                return NotAList(i_pKey);
            }
            // Checked before any element is read, so an overlong list costs no conversions. A list
            // of exactly i_MaxElements passes.
            if (Value->Tree().size() > i_MaxElements)
            {
                return TooLong(i_pKey, i_MaxElements);
            }
            // emplace engages the optional before the elements are read, so after a refusal
            // o_rList may hold the part of the list that came before the bad element.
            return i_ReadElements(*Value, o_rList.emplace());
        }

        // Whether the optional is engaged decides, not its content: a given "", 0 or empty list
        // overwrites the target.
        template <class T>
        void AssignWhenGiven(std::optional<T> const& i_rValue, T& o_rTarget)
        {
            if (i_rValue)
            {
                o_rTarget = *i_rValue;
            }
        }
    }

    bool SecondsToMicroseconds(double i_Seconds, std::int64_t& o_rMicroseconds)
    {
        // Truncation comes before the range test, so the value tested is the one that is cast. 1.5
        // gives 1500000, and -0.0000015 gives -1, not -2.
        double const Microseconds = std::trunc(i_Seconds * 1000000.0);
        // 2^63 is exact in double; the range is [-2^63, 2^63). NaN fails both tests.
        if (!(Microseconds >= -9223372036854775808.0 && Microseconds < 9223372036854775808.0))
        {
            // Returning here keeps the cast below defined, as converting a double outside the
            // target's range is undefined behaviour. 1e13 seconds would be 1e19 microseconds,
            // above 2^63 (about 9.22e18), and ends here with the output untouched.
            return false;
        }
        o_rMicroseconds = static_cast<std::int64_t>(Microseconds);
        return true;
    }

    // Expects a freshly constructed o_rEdit: the trim pair, recordings, footnotes and regions are
    // written only when the request has them, so values from an earlier use would remain. When it
    // returns a problem, o_rEdit is partly filled and must not be applied.
    std::string ReadSessionEdit(JsonDocument const& i_rRequest, SessionEdit& o_rEdit)
    {
        ptree const& rRequest = i_rRequest.m_Tree;
        JsonValue const Request(i_rRequest);
        // A list of two numbers, or an empty list (no trim, as without the key).
        std::vector<double> Trimming;
        bool const bRead = GetFromPtree(rRequest, "trimming", Trimming);
        // Without the key, Value is empty and the checks are skipped. With it, [1.5] and [1, 2, 3]
        // are refused for their size, while an empty list goes on and leaves the trim pair at 0,
        // 0.
        if (std::optional<JsonValue> const Value = Request.Member("trimming");
            Value && (!IsListValue(*Value) || !bRead || (!Trimming.empty() && Trimming.size() != 2)))
        {
            return "Value for key 'trimming' is not a list of two numbers.";
        }
        if (Trimming.size() == 2)
        {
            // [1.5, 4] becomes a trim from 1500000 to 4000000.
            if (!SecondsToMicroseconds(Trimming[0], o_rEdit.m_TrimStart) ||
                !SecondsToMicroseconds(Trimming[1], o_rEdit.m_TrimEnd))
            {
                return OutOfRange("trimming");
            }
            // An end of 0 trims to the recording's end.
            if (o_rEdit.m_TrimEnd != 0 && o_rEdit.m_TrimEnd < o_rEdit.m_TrimStart)
            {
                return EndsBeforeItStarts("trimming");
            }
        }
        o_rEdit.m_SessionName = Read<std::string>(rRequest, "session_name");
        o_rEdit.m_TrialName = Read<std::string>(rRequest, "trial_name");
        o_rEdit.m_TeamId = Read<std::int32_t>(rRequest, "team_id");
        o_rEdit.m_AthleteId = Read<std::int32_t>(rRequest, "athlete_id");
        o_rEdit.m_TzCode = Read<std::string>(rRequest, "tz_code");
        o_rEdit.m_DateTimeText = Read<std::string>(rRequest, "datetime");
        // Converted here rather than when applying, so that a bad text can still refuse the
        // request. Without the key the conversion is skipped and m_DateTime stays 0, which
        // ApplySessionEdit ignores because it goes by m_DateTimeText.
        if (o_rEdit.m_DateTimeText && !iso8601ToUnixTimeMicrosec(*o_rEdit.m_DateTimeText, o_rEdit.m_DateTime))
        {
            return s_InvalidIso8601Text;
        }
        o_rEdit.m_CaptureMode = Read<std::string>(rRequest, "capture_mode");
        o_rEdit.m_Video = Read<std::string>(rRequest, "video");
        o_rEdit.m_IosDevice = Read<std::string>(rRequest, "ios_device");
        ptree List;
        // The optional is engaged even if no element had a serial; applying such an empty list
        // changes no recording.
        if (GetSubPtree(rRequest, "recordings", List))
        {
            o_rEdit.m_Recordings = ReadRecordings(List);
        }
        if (std::string Problem = ReadList(Request, "footnotes", s_MaxSessionFootnotes, ReadFootnotes, o_rEdit.m_Footnotes);
            !Problem.empty())
        {
            return Problem;
        }
        o_rEdit.m_TrialNotes = Read<std::string>(rRequest, "trial_notes");
        if (std::string Problem = ReadList(Request, "roi", s_MaxSessionRegions, ReadRegions, o_rEdit.m_ROIs);
            !Problem.empty())
        {
            return Problem;
        }
        return std::string();
    }

    void ApplySessionEdit(SessionEdit const& i_rEdit, ImuSession& io_rSession)
    {
        SessionMetadata& rMetadata = io_rSession.m_SessionMetadata;
        AssignWhenGiven(i_rEdit.m_SessionName, rMetadata.m_SessionName);
        AssignWhenGiven(i_rEdit.m_TrialName, rMetadata.m_TrialName);
        AssignWhenGiven(i_rEdit.m_TeamId, rMetadata.m_TeamId);
        AssignWhenGiven(i_rEdit.m_AthleteId, rMetadata.m_AthleteId);
        AssignWhenGiven(i_rEdit.m_TzCode, rMetadata.m_TzCode);
        // The text and the time converted from it are written together, so the two cannot come to
        // describe different moments.
        if (i_rEdit.m_DateTimeText)
        {
            rMetadata.m_DateTimeText = *i_rEdit.m_DateTimeText;
            rMetadata.m_DateTime = i_rEdit.m_DateTime;
        }
        AssignWhenGiven(i_rEdit.m_CaptureMode, rMetadata.m_CaptureMode);
        AssignWhenGiven(i_rEdit.m_Video, rMetadata.m_Video);
        AssignWhenGiven(i_rEdit.m_IosDevice, rMetadata.m_IosDevice);
        if (i_rEdit.m_Recordings)
        {
            // With serials 7 and 9 in the session and 9 and 12 listed, 9 is updated, 12 is
            // appended and 7 keeps everything, its trim included.
            for (SessionEdit::Recording const& rListed : *i_rEdit.m_Recordings)
            {
                RecordingMetadata* pRecording = nullptr;
                for (RecordingMetadata& rRecording : io_rSession.m_Recordings)
                {
                    if (rRecording.m_SerialNumber == rListed.m_SerialNumber)
                    {
                        pRecording = &rRecording;
                        break;
                    }
                }
                if (pRecording == nullptr)
                {
                    // Growing the vector may move its elements, so the pointer is taken only after
                    // the insertion and looked up anew for the next listed recording. Members not
                    // set below keep the defaults of RecordingMetadata.
                    io_rSession.m_Recordings.emplace_back();
                    pRecording = &io_rSession.m_Recordings.back();
                    pRecording->m_SerialNumber = rListed.m_SerialNumber;
                }
                AssignWhenGiven(rListed.m_Label, pRecording->m_Label);
                // Assigned without a test, unlike the fields around it: a listed recording loses
                // its earlier trim when the request brings none, as the pair is then 0, 0.
                pRecording->m_TrimStart = i_rEdit.m_TrimStart;
                pRecording->m_TrimEnd = i_rEdit.m_TrimEnd;
                AssignWhenGiven(rListed.m_InitialBattery, pRecording->m_InitialBattery);
                AssignWhenGiven(rListed.m_InitialDiskSpace, pRecording->m_InitialDiskSpace);
                AssignWhenGiven(rListed.m_FirmwareVersion, pRecording->m_FirmwareVersion);
            }
        }
        AssignWhenGiven(i_rEdit.m_Footnotes, io_rSession.m_Footnotes);
        AssignWhenGiven(i_rEdit.m_TrialNotes, io_rSession.m_TrialNotes);
        AssignWhenGiven(i_rEdit.m_ROIs, io_rSession.m_ROIs);
    }
}
