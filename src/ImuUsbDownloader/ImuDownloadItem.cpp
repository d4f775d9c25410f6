/*
 * Holds one download's identity, record range, progress and status, and passes its data and status
 * changes on to callbacks. The device sets the range, posts the chunks and sets the status; the
 * count of posted records gives the place where a resumed transfer goes on. One non-recursive
 * mutex guards the changing state, so methods release it before they call a callback or another
 * method that locks. SetStatus does not change a status that is final.
 */
#include "src/ImuUsbDownloader/ImuDownloadItem.h"

#include "Core/DebugServices/Log.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"

#include <algorithm>

namespace IMU
{
    // Built on first use; C++ guarantees that concurrent first calls construct it once.
    ItemNumbers& ItemNumbers::Service()
    {
        static ItemNumbers s_Service;
        return s_Service;
    }

    std::uint64_t ItemNumbers::Next()
    {
        return ++m_Last;
    }

    // Text that is no UUID gives a default one instead of an error, and a negative record count
    // becomes 0. The end index starts at the record count, one past the last record;
    // TransferRecordCount caps it, so 100 records give min(101, 100) = 100 from start 0.
    ImuDownloadItem::ImuDownloadItem(RecordingSpec const& i_rSpec, std::int64_t i_StartMicrosecs,
                                     std::int64_t i_EndMicrosecs, ItemNumbers& io_rNumbers)
        : m_StartMicrosecs(i_StartMicrosecs),
          m_EndMicrosecs(i_EndMicrosecs),
          m_Id(io_rNumbers.Next()),
          m_RecordingSpec(i_rSpec),
          m_Uuid(ZEL::TryKestrixUuidFromString(i_rSpec.m_Uuid).value_or(ZEL::IKestrixUuid{})),
          m_EndTransferRecordIndex(static_cast<std::uint32_t>(std::max(i_rSpec.m_RecordCount, 0))),
          m_bRecordRangeKnown(!TimeRange()),
          m_Tic(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())),
          m_Toc(m_Tic)
    {
    }

    // A negative last record leaves the end index as it is; a negative first one is refused. So 5
    // to 5 is one record, 5 to -1 keeps the old end and 5 to 4 is InvalidArgument. The range
    // counts as known only after the given indexes were stored.
    ZEL::IResult ImuDownloadItem::SetRecordRange(std::int32_t i_FirstRecord, std::int32_t i_LastRecord)
    {
        if (i_FirstRecord < 0 || (i_LastRecord >= 0 && i_LastRecord < i_FirstRecord))
            return ZEL::Result::InvalidArgument;
        if (ZEL::IResult const Stored = SetStartTransferRecordIndex(static_cast<std::uint32_t>(i_FirstRecord)); !Stored)
            return Stored;
        if (i_LastRecord >= 0)
        {
            if (ZEL::IResult const Stored = SetEndTransferRecordIndex(static_cast<std::uint32_t>(i_LastRecord)); !Stored)
                return Stored;
        }
        SetRecordRangeKnown();
        return ZEL::Result::Ok;
    }

    bool ImuDownloadItem::RecordRangeKnown() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_bRecordRangeKnown;
    }

    void ImuDownloadItem::SetRecordRangeKnown()
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_bRecordRangeKnown = true;
    }

    std::uint64_t ImuDownloadItem::ID() const
    {
        return m_Id;
    }

    ImuStatus ImuDownloadItem::GetStatus() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_Status;
    }

    // Ok does not mean finished: Pending, Active and Paused items give it too. A Failure stored
    // with a successful result is reported as Failed, so a failed item does not look like a
    // success.
    ZEL::IResult ImuDownloadItem::GetResult() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        switch (m_Status)
        {
        case ImuStatus::Failure:
            return m_Result ? ZEL::Result::Failed : m_Result;
        case ImuStatus::Cancelled:
            return ZEL::Result::Canceled;
        default:
            return ZEL::Result::Ok;
        }
    }

    std::uint32_t ImuDownloadItem::GetSerialNumber() const
    {
        return m_RecordingSpec.m_SerialNumber;
    }

    std::string ImuDownloadItem::FullSerialNumber() const
    {
        return m_RecordingSpec.m_SerialNumberString;
    }

    ZEL::IKestrixUuid ImuDownloadItem::GetUuid() const
    {
        return m_Uuid;
    }

    std::int32_t ImuDownloadItem::GetRecId() const
    {
        return m_RecordingSpec.m_RecordingIndex;
    }

    RecordingSpec ImuDownloadItem::GetRecSpec() const
    {
        return m_RecordingSpec;
    }

    std::uint32_t ImuDownloadItem::StartTransferRecordIndex() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_StartTransferRecordIndex;
    }

    std::uint32_t ImuDownloadItem::EndTransferRecordIndex() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_EndTransferRecordIndex;
    }

    // The index is passed by reference so that it is written in the same critical section as the
    // status test. Paused and final items refuse, which keeps the range fixed while a transfer
    // waits to resume.
    ZEL::IResult ImuDownloadItem::SetTransferIndex(std::uint32_t& o_rIndex, std::uint32_t i_Index)
    {
        ImuStatus status = ImuStatus::Pending;
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            status = m_Status;
            if (status != ImuStatus::Paused && !IsFinal(status))
            {
                o_rIndex = i_Index;
                return ZEL::Result::Ok;
            }
        }
        LOG_STREAM("ImuDownloadItem", Debug) << GetSerialNumber() << ": Attempt to set transfer range with status "
                                             << static_cast<std::int32_t>(status);
        return ZEL::Result::NotPermitted;
    }

    ZEL::IResult ImuDownloadItem::SetStartTransferRecordIndex(std::uint32_t i_Index)
    {
        return SetTransferIndex(m_StartTransferRecordIndex, i_Index);
    }

    ZEL::IResult ImuDownloadItem::SetEndTransferRecordIndex(std::uint32_t i_Index)
    {
        return SetTransferIndex(m_EndTransferRecordIndex, i_Index);
    }

    std::uint32_t ImuDownloadItem::TransferRecordCount() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The transfer asks for start to end + 1; the sensor holds records 0 to its record count - 1.
        std::int64_t const End = std::min<std::int64_t>(std::int64_t(m_EndTransferRecordIndex) + 1,
                                                        std::max(m_RecordingSpec.m_RecordCount, 0));
        // Signed 64-bit arithmetic keeps end + 1 from wrapping and lets a start beyond the end
        // give 0. Start 10 and end 19 of 100 records give min(20, 100) - 10 = 10.
        return static_cast<std::uint32_t>(std::max<std::int64_t>(End - m_StartTransferRecordIndex, 0));
    }

    // A negative last index means that nothing has been counted yet. With start 100 and two chunks
    // of 64 records posted, the last index is 227 and the transfer resumes at 228.
    std::uint32_t ImuDownloadItem::ResumeStartTansferRecordIndex() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (m_LastRecordIndex < 0)
        {
            LOG_STREAM("ImuDownloadItem", Debug) << m_RecordingSpec.m_SerialNumber << ": New Transfer "
                                                 << m_StartTransferRecordIndex << " - " << m_EndTransferRecordIndex;
            return m_StartTransferRecordIndex;
        }
        LOG_STREAM("ImuDownloadItem", Debug) << m_RecordingSpec.m_SerialNumber << ": Resuming Transfer "
                                             << m_LastRecordIndex + 1 << " - " << m_EndTransferRecordIndex;
        return static_cast<std::uint32_t>(m_LastRecordIndex + 1);
    }

    // Positions come from counting alone, so chunks must arrive in order and without gaps. A null
    // chunk counts as no records but still reaches the callback.
    void ImuDownloadItem::PostSessionData(std::shared_ptr<ImuSessionData> const& i_rpData)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            std::int64_t const Last =
                m_LastRecordIndex >= 0 ? m_LastRecordIndex : std::int64_t(m_StartTransferRecordIndex) - 1;
            std::size_t const Records = i_rpData ? i_rpData->m_Records.size() : 0;
            m_LastRecordIndex = Last + static_cast<std::int64_t>(Records);
            m_ReceivedRecords += Records;
        }
        // Called without the lock, so the callback may use the item's locking getters.
        m_SessionDataCallback(i_rpData);
    }

    // EndTransfer also uses this list to decide whether the sensor must be told to stop a stream.
    // Canceled and the departure results are not in it.
    bool ImuDownloadItem::IsTransientLinkFailure(ZEL::IResult i_Result)
    {
        return i_Result == ZEL::Result::TimedOut || i_Result == ZEL::Result::WouldBlock ||
               i_Result == ZEL::Result::ProtocolFailure || i_Result == ZEL::Result::InvalidId ||
               i_Result == ZEL::Result::InvalidType || i_Result == ZEL::Result::EndOfData;
    }

    // Grants at most s_MaxResumesWithoutProgress resumes until s_ProgressRecords more records have
    // arrived, then starts counting afresh. The mark moves only when that amount is reached, so
    // small gains add up across several resumes.
    bool ImuDownloadItem::ResumeAfterLinkFailure(ZEL::IResult i_Result)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (!IsTransientLinkFailure(i_Result) || IsFinal(m_Status))
            return false;
        if (m_ReceivedRecords - m_ReceivedAtProgress >= s_ProgressRecords)
        {
            m_ReceivedAtProgress = m_ReceivedRecords;
            m_ResumesWithoutProgress = 0;
        }
        if (m_ResumesWithoutProgress >= s_MaxResumesWithoutProgress)
            return false;
        ++m_ResumesWithoutProgress;
        return true;
    }

    bool ImuDownloadItem::IsFinal(ImuStatus i_Status)
    {
        return i_Status == ImuStatus::Success || i_Status == ImuStatus::Failure || i_Status == ImuStatus::Cancelled;
    }

    // Repeating the current status or changing a final one does nothing and calls no callback.
    void ImuDownloadItem::SetStatus(ImuStatus i_Status, ZEL::IResult i_Result)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            if (i_Status == m_Status || IsFinal(m_Status))
            {
                return;
            }
            m_Status = i_Status;
            m_Result = i_Result;
        }
        // Passes the status set by this call, as m_Status may have changed again once the lock was
        // released.
        m_StatusChangedCallback(m_Id, i_Status);
    }

    void ImuDownloadItem::Cancel()
    {
        SetStatus(ImuStatus::Cancelled);
    }

    // Test and change share one critical section, so when several threads try the same step only
    // one gets true. An earlier result is reset to Ok.
    bool ImuDownloadItem::ChangeStatus(ImuStatus i_Expected, ImuStatus i_Status)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            if (m_Status != i_Expected || i_Status == i_Expected)
            {
                return false;
            }
            m_Status = i_Status;
            m_Result = ZEL::Result::Ok;
        }
        m_StatusChangedCallback(m_Id, i_Status);
        return true;
    }

    // Sets both ends, so the elapsed time reads 0 until SetToc is called.
    void ImuDownloadItem::SetTic(TimePoint i_Time)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Tic = i_Time;
        m_Toc = i_Time;
    }

    void ImuDownloadItem::SetToc(TimePoint i_Time)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Toc = i_Time;
    }

    // Whole seconds, cut toward zero: 2.9 s gives 2. The value stands still between calls of
    // SetToc.
    std::int32_t ImuDownloadItem::GetElapsedTime() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(m_Toc - m_Tic).count());
    }
}
