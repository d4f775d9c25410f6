// An EDIT_SESSION request read and checked as a whole before it changes the
// session, so that a request with a bad value changes nothing. Pure
// functions apart from the field readers' logging; the caller guards the session.
#pragma once

#include "src/ImuUsbDownloader/ImuRoi.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/Quennet/JsonText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IMU
{
    // The changes one EDIT_SESSION request asks for; an empty optional
    // changes nothing.
    struct SessionEdit
    {
        struct Recording
        {
            std::uint32_t m_SerialNumber = 0;
            std::optional<std::string> m_Label;
            std::optional<std::int32_t> m_InitialBattery;
            std::optional<std::int32_t> m_InitialDiskSpace;
            std::optional<std::string> m_FirmwareVersion;
        };

        // Microseconds; set on every listed recording (0, 0 without "trimming"
        // or with an empty one).
        std::int64_t m_TrimStart = 0;
        std::int64_t m_TrimEnd = 0;
        std::optional<std::string> m_SessionName;
        std::optional<std::string> m_TrialName;
        std::optional<std::int32_t> m_TeamId;
        std::optional<std::int32_t> m_AthleteId;
        std::optional<std::string> m_TzCode;
        std::optional<std::string> m_DateTimeText;
        std::int64_t m_DateTime = 0; // converted from m_DateTimeText
        std::optional<std::string> m_CaptureMode;
        std::optional<std::string> m_Video;
        std::optional<std::string> m_IosDevice;
        std::optional<std::vector<Recording>> m_Recordings;
        std::optional<std::vector<Footnote>> m_Footnotes;
        std::optional<std::string> m_TrialNotes;
        std::optional<std::vector<ROI>> m_ROIs;
    };

    // Reads every field of the request (all but "uuid") into o_rEdit. A field
    // that is missing, or a single value that does not convert, is left out,
    // and elements of "recordings" without a serial are skipped. Returns the
    // empty text, or for a bad value the message that names its key: an
    // invalid "datetime"; a "trimming" that is not a JSON array of two numbers
    // (an empty one is no trim); a "roi" or "footnotes" that is not a JSON
    // array ({} is none; "", the empty list as the service writes one, is
    // the empty array here too), or an element of it without every field as
    // a single value (not an array or object, empty or not) that converts; a
    // "trimming" or "roi" time whose microseconds do not fit 64 bits; a trim
    // or region ending before it starts (a trim end of 0 reaches the
    // recording's end); a "roi" or "footnotes" list of more than
    // s_MaxSessionRegions or s_MaxSessionFootnotes elements. The request is
    // read whole before anything is applied, so a refused one changes nothing.
    std::string ReadSessionEdit(JsonDocument const& i_rRequest, SessionEdit& o_rEdit);

    // Applies the edit: metadata, recordings (a serial not in the session
    // adds an Expected recording with index -1; every listed one takes the
    // trim pair), footnotes, trial notes and regions (replaced when given).
    void ApplySessionEdit(SessionEdit const& i_rEdit, ImuSession& io_rSession);

    // Seconds as microseconds truncated toward zero; false when the value is
    // not finite or its microseconds do not fit 64 bits.
    bool SecondsToMicroseconds(double i_Seconds, std::int64_t& o_rMicroseconds);
}
