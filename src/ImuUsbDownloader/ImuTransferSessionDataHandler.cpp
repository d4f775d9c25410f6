/*
 * Requests an item's records from the device and gathers the arriving packets into chunks for the
 * data function. StartTransfer creates the handler and passes it to the device, which then reports
 * through SessionDataReply, RawSessionDataItem and SessionDataEnd. These update the counters,
 * reply, chunk and end result under m_Mutex, and call the supplied functions only after releasing
 * it, so those functions may query the handler. Other threads can wait on m_Condition for the
 * reply or the end.
 */
#include "src/ImuUsbDownloader/ImuTransferSessionDataHandler.h"

#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"

#include <chrono>
#include <utility>

namespace IMU
{
    ImuTransferSessionDataHandler::ImuTransferSessionDataHandler(std::shared_ptr<ImuDownloadItem> i_pItem,
                                                                 DataFunction i_DataFunction,
                                                                 HandlerFunction i_ProgressFunction,
                                                                 HandlerFunction i_CompleteFunction,
                                                                 std::uint32_t i_ChunkSize)
        : m_pDownloadItem(std::move(i_pItem)),
          m_DataFunction(std::move(i_DataFunction)),
          m_ProgressFunction(std::move(i_ProgressFunction)),
          m_CompleteFunction(std::move(i_CompleteFunction)),
          m_ChunkSize(i_ChunkSize)
    {
    }

    ImuTransferSessionDataHandler::HandlerPtr ImuTransferSessionDataHandler::StartTransfer(
        KestrixUsb::VKestrixUsbDevice& i_rDevice, std::shared_ptr<ImuDownloadItem> const& i_rpItem,
        DataFunction i_DataFunction, HandlerFunction i_ProgressFunction, HandlerFunction i_CompleteFunction,
        std::uint32_t i_ChunkSize)
    {
        HandlerPtr pHandler = ZEL::MakeShared<ImuTransferSessionDataHandler>(
            i_rpItem, std::move(i_DataFunction), std::move(i_ProgressFunction), std::move(i_CompleteFunction),
            i_ChunkSize);
        // The transfer's calls are posted to the device's callback service, never made inside this call, so
        // the lock may be held while the transfer starts.
        std::lock_guard<std::mutex> const Lock(pHandler->m_Mutex);
        // The second index passed on is one past the item's end index: a resume index of 200 and
        // an end index of 999 are requested as 200 and 1000, which is 800 records.
        std::uint32_t const First = i_rpItem->ResumeStartTansferRecordIndex();
        std::uint32_t const End = i_rpItem->EndTransferRecordIndex();
        // The id is stored under the lock, so a callback that asks for TransferId early waits for
        // the real value.
        pHandler->m_TransferId = i_rDevice.TransferSessionData(
            i_rpItem->GetUuid(), static_cast<std::int32_t>(First), static_cast<std::int32_t>(End + 1), pHandler);
        return pHandler;
    }

    ImuTransferSessionDataHandler::HandlerPtr ImuTransferSessionDataHandler::Self()
    {
        return Shared<ImuTransferSessionDataHandler>();
    }

    KestrixUsb::TTransferId ImuTransferSessionDataHandler::TransferId() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_TransferId;
    }

    bool ImuTransferSessionDataHandler::Complete(ZEL::IResult& o_rResult, std::uint32_t i_TimeLimitMs) const
    {
        std::unique_lock<std::mutex> Lock(m_Mutex);
        // On a timeout o_rResult stays untouched. A limit of 0 just polls whether the transfer has
        // ended.
        if (!m_Condition.wait_for(Lock, std::chrono::milliseconds(i_TimeLimitMs), [this] { return m_EndResult.has_value(); }))
            return false;
        o_rResult = *m_EndResult;
        return true;
    }

    bool ImuTransferSessionDataHandler::TransferInfo(std::int32_t& o_rCount, std::uint32_t i_TimeLimitMs) const
    {
        std::unique_lock<std::mutex> Lock(m_Mutex);
        // The end also stops the wait, so a transfer that ends without a reply returns false at
        // once instead of using up the time limit. The check of m_Reply then decides, whatever
        // ended the wait.
        m_Condition.wait_for(Lock, std::chrono::milliseconds(i_TimeLimitMs),
                             [this] { return m_Reply.has_value() || m_EndResult.has_value(); });
        if (!m_Reply)
            return false;
        o_rCount = m_Reply->m_RecordCount;
        return true;
    }

    std::int32_t ImuTransferSessionDataHandler::TotalItemCount() const
    {
        std::unique_lock<std::mutex> Lock(m_Mutex);
        m_Condition.wait(Lock, [this] { return m_Reply.has_value(); });
        return m_Reply->m_RecordCount;
    }

    std::uint32_t ImuTransferSessionDataHandler::TransferredItemCount() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_TransferredItemCount;
    }

    std::uint64_t ImuTransferSessionDataHandler::TransferSizeInBytes() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_TransferSizeInBytes;
    }

    void ImuTransferSessionDataHandler::SessionDataReply(ZEL::IKestrixSessionDataReply const& i_rReply)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            m_Reply = i_rReply;
        }
        m_Condition.notify_all();
        if (m_ProgressFunction)
            m_ProgressFunction(Self());
    }

    // Deliberately empty: records are collected from RawSessionDataItem, which gets the whole
    // packet, and handling them here too would count them twice.
    void ImuTransferSessionDataHandler::SessionDataItem(ZEL::IKestrixRecordHeader const&, std::vector<std::byte> const&)
    {
    }

    std::shared_ptr<ImuSessionData> ImuTransferSessionDataHandler::TakeChunk()
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // Leaves null behind, so the next packet starts a new chunk and the handler no longer
        // touches the one given away. It returns null when no packet has arrived since the last
        // take.
        return std::exchange(m_pSessionData, nullptr);
    }

    void ImuTransferSessionDataHandler::RawSessionDataItem(std::vector<std::byte> const& i_rPacket)
    {
        std::size_t ChunkRecords = 0;
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // Each packet counts as one record, which is what SessionDataEnd compares with the
            // announced count.
            ++m_TransferredItemCount;
            m_TransferSizeInBytes += i_rPacket.size();
            if (!m_pSessionData)
                m_pSessionData = std::make_shared<ImuSessionData>();
            m_pSessionData->m_Records.push_back(i_rPacket);
            ChunkRecords = m_pSessionData->m_Records.size();
        }
        // With a chunk size of 500, the first 499 packets return here and the 500th hands the
        // chunk over. Progress is therefore reported per chunk, not per packet.
        if (ChunkRecords < m_ChunkSize)
            return;
        if (m_DataFunction)
            m_DataFunction(Self(), TakeChunk());
        if (m_ProgressFunction)
            m_ProgressFunction(Self());
    }

    void ImuTransferSessionDataHandler::SessionDataEnd(ZEL::IResult i_Result)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // A success is accepted only if the reply came and all its records arrived: 998 of
            // 1000 announced becomes Failed. A result that is already a failure is kept as it is.
            if (i_Result && (!m_Reply || static_cast<std::int64_t>(m_TransferredItemCount) < m_Reply->m_RecordCount))
                i_Result = ZEL::Result::Failed;
            m_EndResult = i_Result;
        }
        if (m_DataFunction)
        {
            // Hands over the incomplete last chunk, also after a failure, and before the complete
            // function runs. With a chunk size of 500, 1200 packets arrive as 500, 500 and 200;
            // after exactly 1000 nothing is left and no empty chunk is sent.
            if (std::shared_ptr<ImuSessionData> pChunk = TakeChunk())
                m_DataFunction(Self(), std::move(pChunk));
        }
        m_Condition.notify_all();
        if (m_CompleteFunction)
            m_CompleteFunction(Self());
    }
}
