// The model of one recording session as the front end knows it: metadata,
// one recording per sensor, footnotes, regions and export choices. Plain
// values with deep copies; no locking of their own (the owner guards them).
#pragma once

#include "src/ImuUsbDownloader/ImuRoi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace IMU
{
    // The most regions and footnotes a session holds.
    inline constexpr std::size_t s_MaxSessionRegions = 256;
    inline constexpr std::size_t s_MaxSessionFootnotes = 256;

    // A labelled interval as received, in seconds.
    struct Footnote
    {
        float m_StartTime = 0.0f;
        float m_EndTime = 0.0f;
        std::int32_t m_LabelId = 0;

        bool operator==(Footnote const&) const = default;
    };

    struct SessionMetadata
    {
        std::string m_SessionName;
        std::string m_TrialName;
        std::int32_t m_TeamId = 0;
        std::int32_t m_AthleteId = 0;
        // Microseconds since 1970-01-01 UTC, converted from m_DateTimeText.
        std::int64_t m_DateTime = 0;
        std::string m_TzCode;
        // The "datetime" text exactly as received.
        std::string m_DateTimeText;
        std::string m_CaptureMode;
        std::string m_Video;
        std::string m_IosDevice;

        bool operator==(SessionMetadata const&) const = default;
    };

    // One sensor's recording within the session. A default recording is the
    // one an edit request adds for a serial not listed yet (index -1, status
    // Expected, battery and disk space -1); set the serial after construction.
    struct RecordingMetadata
    {
        enum class RecordingStatus : std::int32_t
        {
            Expected = 0,    // the sensor is not connected
            Available = 1,   // the connected sensor holds the session
            Unavailable = 2, // the sensor is connected but does not hold it
        };

        std::uint32_t m_SerialNumber = 0;
        std::int32_t m_RecordingIndex = -1;
        std::string m_Label;
        RecordingStatus m_Status = RecordingStatus::Expected;
        // Trimming of the trial in microseconds; both 0 means untrimmed.
        std::int64_t m_TrimStart = 0;
        std::int64_t m_TrimEnd = 0;
        // First and last sample time in microseconds.
        std::int64_t m_Start = 0;
        std::int64_t m_End = 0;
        // Percent; -1 when not reported.
        std::int32_t m_InitialBattery = -1;
        std::int32_t m_InitialDiskSpace = -1;
        std::string m_FirmwareVersion;

        bool operator==(RecordingMetadata const&) const = default;
    };

    // "expected", "available" or "unavailable"; the empty text for any other value.
    std::string toString(RecordingMetadata::RecordingStatus i_Status);

    struct ImuSession
    {
        // Lower-case 8-4-4-4-12 hexadecimal text of the session's uuid.
        std::string m_Uuid;
        // Creation time of the last session tag applied.
        std::uint64_t m_TagCreationTime = 0;
        std::string m_Tag;
        std::vector<RecordingMetadata> m_Recordings;
        SessionMetadata m_SessionMetadata;
        std::vector<Footnote> m_Footnotes;
        std::string m_TrialNotes;
        // In the order received.
        std::vector<ROI> m_ROIs;
        // A download writes the whole (trimmed) trial.
        bool m_ExportFullTrial = true;
        // A download writes one output per region.
        bool m_ExportByRegion = false;
        // The ranges the time-aligned outputs of the last download covered.
        std::vector<ROIRange> m_AlignedRanges;

        bool operator==(ImuSession const&) const = default;
    };

    // One read-only copy of a session shared by several readers (the writers of one download). A session value
    // converts to it, copied once.
    class SharedSession
    {
    public:
        SharedSession(ImuSession i_Session) : m_pSession(std::make_shared<ImuSession const>(std::move(i_Session))) {}
        SharedSession(std::shared_ptr<ImuSession const> i_pSession) : m_pSession(std::move(i_pSession)) {}

        ImuSession const& operator*() const { return *m_pSession; }
        ImuSession const* operator->() const { return m_pSession.get(); }

    private:
        std::shared_ptr<ImuSession const> m_pSession;
    };
}
