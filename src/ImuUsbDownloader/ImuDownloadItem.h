// IMU::ImuDownloadItem: one recording (or one recording within one merged range of regions) to transfer: its
// recording, time range, record range, status and timing, and the notifiers of its chunks and status changes.
// Thread-safe: read and changed from the request thread and several postal services; notifications fire with
// no lock held, on the thread that causes them (or on a subscriber's postal service).
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "src/ImuUsbDownloader/ClockRange.h"
#include "src/ImuUsbDownloader/ImuStatus.h"
#include "src/ImuUsbDownloader/RecordingSpec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace IMU
{
    struct ImuSessionData;

    // Where download items take their numbers (ImuDownloadItem::ID) from: each item the next, counting from 1. The
    // service's downloads number their items on one count across its run (Service(); an "imu" file's rec_id is
    // such a number); a plan made only to check a request counts on a count of its own, so that the check takes
    // none of the service's numbers. Any thread.
    class ItemNumbers
    {
    public:
        // The count of the service's download items.
        static ItemNumbers& Service();
        std::uint64_t Next();

    private:
        std::atomic<std::uint64_t> m_Last{0};
    };

    class ImuDownloadItem : public ZEL::VShared
    {
    public:
        using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
        using SessionDataSignature = void(std::shared_ptr<ImuSessionData>);
        using StatusChangedSignature = void(std::uint64_t, ImuStatus);

        // Start and end of the time range in microseconds on the sensor's time line; both 0 fetch the whole
        // recording. The record range starts as 0 to the recording's record count. The item's number is the next of
        // io_rNumbers.
        explicit ImuDownloadItem(RecordingSpec const& i_rSpec, std::int64_t i_StartMicrosecs = 0,
                                 std::int64_t i_EndMicrosecs = 0, ItemNumbers& io_rNumbers = ItemNumbers::Service());

        // Fired with every chunk of records (PostSessionData).
        NotificationSystem::VMultiCallbackPostal<SessionDataSignature> m_SessionDataCallback{nullptr};
        std::int64_t const m_StartMicrosecs;
        std::int64_t const m_EndMicrosecs;
        // The time range as a range of the sensor's clock (an end of 0 is open); nothing for the whole recording.
        std::optional<ClockRange> TimeRange() const
        {
            return ClockRange::FromStoredIfSet(m_StartMicrosecs, m_EndMicrosecs);
        }
        // The recording's label (sensor location); set by the download manager before the download starts.
        std::string m_Label;
        // Fired with (ID(), status) when the status changes.
        NotificationSystem::VMultiCallbackPostal<StatusChangedSignature> m_StatusChangedCallback{nullptr};

        std::uint64_t ID() const;
        ImuStatus GetStatus() const;
        // The result that ended the item: for Failure the one given with it (Failed when none was), Canceled
        // for Cancelled, Ok otherwise.
        ZEL::IResult GetResult() const;
        std::uint32_t GetSerialNumber() const;
        std::string FullSerialNumber() const;
        ZEL::IKestrixUuid GetUuid() const;
        std::int32_t GetRecId() const;
        RecordingSpec GetRecSpec() const;

        // The record range. The end is the recording's record count (exclusive) until a record-range look-up sets
        // it to the range's last record (inclusive); a transfer asks for records start to end + 1.
        std::uint32_t StartTransferRecordIndex() const;
        std::uint32_t EndTransferRecordIndex() const;
        // Store an index; NotPermitted (logged at Debug) while Paused and once Success, Failure or Cancelled.
        ZEL::IResult SetStartTransferRecordIndex(std::uint32_t i_Index);
        ZEL::IResult SetEndTransferRecordIndex(std::uint32_t i_Index);
        // The number of records the transfer delivers: from the start index to the end index inclusive, but
        // never past the recording's last record; 0 for an empty range.
        std::uint32_t TransferRecordCount() const;
        // Where a (re)started transfer begins: the start index, or the record after the last one received.
        std::uint32_t ResumeStartTansferRecordIndex() const;
        // Stores a record-range look-up's answer (first record, last record or -1 for none) and marks the range
        // known. Without a last record the end stays where it was (the recording's record count).
        // InvalidArgument, nothing stored, for a negative first record or a last one before it.
        ZEL::IResult SetRecordRange(std::int32_t i_FirstRecord, std::int32_t i_LastRecord);
        // True once the record range is known: at once without a time range, else after its look-up ended
        // (found or not) and the range was stored.
        bool RecordRangeKnown() const;
        void SetRecordRangeKnown();

        // Advances the last record received by the chunk's records, then fires m_SessionDataCallback.
        void PostSessionData(std::shared_ptr<ImuSessionData> const& i_rpData);

        // Resumes after a transient link failure without progress: at most this many in a row. Progress is one
        // chunk's worth of records, 64, received since the last resume that found progress (or since the start),
        // however long the item: a sensor that hands over a record or two per request and then falls silent makes
        // none, while a slow sensor on a bad cable brings at least that between two failures.
        static constexpr int s_MaxResumesWithoutProgress = 3;
        static constexpr std::uint32_t s_ProgressRecords = 64;
        // What becomes of the item once its look-up or transfer ended with the failure i_Result while its sensor
        // stayed on the bus: true when it is to resume after the last record received (the resume is counted),
        // false when it is to fail with i_Result. Only a transient link failure resumes, and only while fewer than
        // s_MaxResumesWithoutProgress resumes in a row found no progress. An item that ended never resumes.
        bool ResumeAfterLinkFailure(ZEL::IResult i_Result);
        // A failure that another attempt may not meet: the sensor or the host went silent (TimedOut), the sensor
        // was busy (WouldBlock), or an answer came garbled (ProtocolFailure, InvalidId, InvalidType, EndOfData).
        static bool IsTransientLinkFailure(ZEL::IResult i_Result);

        // Stores the status and, when it changed, fires m_StatusChangedCallback. Success, Failure and
        // Cancelled are final: a later different status is ignored. i_Result is kept with Failure (the cause
        // of the failure, GetResult).
        void SetStatus(ImuStatus i_Status, ZEL::IResult i_Result = ZEL::Result::Ok);
        // Cancelled, unless the item already ended.
        void Cancel();
        // Test and set in one: stores the status and fires m_StatusChangedCallback only when the status is
        // i_Expected (and differs from i_Status); true then.
        bool ChangeStatus(ImuStatus i_Expected, ImuStatus i_Status);

        // Start of the transfer (also its end until SetToc); end of the transfer; whole seconds between them.
        void SetTic(TimePoint i_Time);
        void SetToc(TimePoint i_Time);
        std::int32_t GetElapsedTime() const;

        // True for Success, Failure and Cancelled.
        static bool IsFinal(ImuStatus i_Status);

    private:
        ZEL::IResult SetTransferIndex(std::uint32_t& o_rIndex, std::uint32_t i_Index);

        mutable std::mutex m_Mutex;
        std::uint64_t const m_Id;
        RecordingSpec const m_RecordingSpec;
        ZEL::IKestrixUuid const m_Uuid;
        ImuStatus m_Status = ImuStatus::Pending;
        ZEL::IResult m_Result = ZEL::Result::Ok;
        std::uint32_t m_StartTransferRecordIndex = 0;
        std::uint32_t m_EndTransferRecordIndex = 0;
        std::int64_t m_LastRecordIndex = -1;
        // Records received in all, their number when the last resume found progress, and the resumes in a row
        // that found none.
        std::uint64_t m_ReceivedRecords = 0;
        std::uint64_t m_ReceivedAtProgress = 0;
        int m_ResumesWithoutProgress = 0;
        bool m_bRecordRangeKnown = false;
        TimePoint m_Tic;
        TimePoint m_Toc;
    };
}
