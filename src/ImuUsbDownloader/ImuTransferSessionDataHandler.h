// IMU::ImuTransferSessionDataHandler: receives one download item's session-data transfer and packs its raw record
// packets into chunks (IMU::ImuSessionData) handed to a data function. Transfer callbacks and the data, progress
// and completion functions run on the sensor device's callback service; Complete, TransferInfo and
// TotalItemCount may be called from any thread and wait.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace IMU
{
    class ImuDownloadItem;
    struct ImuSessionData;

    class ImuTransferSessionDataHandler : public KestrixUsb::ITransferSessionDataHandler, public ZEL::VShared
    {
    public:
        using HandlerPtr = std::shared_ptr<ImuTransferSessionDataHandler>;
        using DataFunction = std::function<void(HandlerPtr, std::shared_ptr<ImuSessionData>)>;
        using HandlerFunction = std::function<void(HandlerPtr)>;

        // Makes a handler for the item and starts the transfer of its records from the resume index to its end
        // index + 1. Each full chunk of i_ChunkSize records, and the partial one at the end, goes to
        // i_DataFunction; i_ProgressFunction runs after the reply and after each full chunk,
        // i_CompleteFunction once at the end. Empty functions are skipped.
        static HandlerPtr StartTransfer(KestrixUsb::VKestrixUsbDevice& i_rDevice,
                                        std::shared_ptr<ImuDownloadItem> const& i_rpItem,
                                        DataFunction i_DataFunction, HandlerFunction i_ProgressFunction,
                                        HandlerFunction i_CompleteFunction, std::uint32_t i_ChunkSize);

        std::shared_ptr<ImuDownloadItem> const& DownloadItem() const { return m_pDownloadItem; }
        KestrixUsb::TTransferId TransferId() const;

        // Waits up to i_TimeLimitMs for the end: true with its result, false on time-out.
        bool Complete(ZEL::IResult& o_rResult, std::uint32_t i_TimeLimitMs) const;
        // Waits up to i_TimeLimitMs for the reply or the end: true with the reply's record count when the reply
        // came, false otherwise.
        bool TransferInfo(std::int32_t& o_rCount, std::uint32_t i_TimeLimitMs) const;
        // Waits without limit for the reply and returns its record count.
        std::int32_t TotalItemCount() const;
        std::uint32_t TransferredItemCount() const;
        std::uint64_t TransferSizeInBytes() const;

        void SessionDataReply(ZEL::IKestrixSessionDataReply const& i_rReply) override;
        // Does nothing: this handler works on whole packets (RawSessionDataItem).
        void SessionDataItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                             std::vector<std::byte> const& i_rSamples) override;
        void RawSessionDataItem(std::vector<std::byte> const& i_rPacket) override;
        // Stores the end result: a success without a reply, or with fewer records than it announced, is
        // Failed. Hands on the partial chunk, wakes the waiters, then calls the completion function.
        void SessionDataEnd(ZEL::IResult i_Result) override;

    protected:
        ImuTransferSessionDataHandler(std::shared_ptr<ImuDownloadItem> i_pItem, DataFunction i_DataFunction,
                                      HandlerFunction i_ProgressFunction, HandlerFunction i_CompleteFunction,
                                      std::uint32_t i_ChunkSize);

    private:
        HandlerPtr Self();
        std::shared_ptr<ImuSessionData> TakeChunk();

        std::shared_ptr<ImuDownloadItem> const m_pDownloadItem;
        DataFunction const m_DataFunction;
        HandlerFunction const m_ProgressFunction;
        HandlerFunction const m_CompleteFunction;
        mutable std::mutex m_Mutex;
        std::uint32_t const m_ChunkSize;
        std::shared_ptr<ImuSessionData> m_pSessionData;
        KestrixUsb::TTransferId m_TransferId;
        std::optional<ZEL::IKestrixSessionDataReply> m_Reply;
        mutable std::condition_variable m_Condition;
        std::uint32_t m_TransferredItemCount = 0;
        std::uint64_t m_TransferSizeInBytes = 0;
        std::optional<ZEL::IResult> m_EndResult;
    };
}
