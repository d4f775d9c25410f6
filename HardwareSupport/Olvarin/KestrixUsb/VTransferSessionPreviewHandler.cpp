/*
 * Turns the preview records of one transfer into samples with ticks and writes them to a single
 * cache file. A handler can be set up first and started later, or both at once. The reply creates
 * the file's writer, each item is decoded into it, and the end closes it and settles the result.
 * The state these steps share is guarded by m_Mutex, and callbacks run after it is released.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIOSpan.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferHandlerSupport.h"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace KestrixUsb
{
// The handler has no transfer id until StartPendingTransfer is called; meanwhile TotalItemCount
// answers 0 instead of waiting.
std::shared_ptr<VTransferSessionPreviewHandler> VTransferSessionPreviewHandler::SetupTransfer(
    ZEL::IKestrixUuid const& i_rSessionUuid, boost::filesystem::path const& i_rCachePath, TCallback i_Completion,
    TCallback i_Progress)
{
    return ZEL::MakeShared<VTransferSessionPreviewHandler>(i_rSessionUuid, i_rCachePath, std::move(i_Completion),
                                                           std::move(i_Progress));
}

std::shared_ptr<VTransferSessionPreviewHandler> VTransferSessionPreviewHandler::StartTransfer(
    VKestrixUsbDevice& io_rDevice, ZEL::IKestrixUuid const& i_rSessionUuid, boost::filesystem::path const& i_rCachePath,
    TCallback i_Completion, TCallback i_Progress)
{
    std::shared_ptr<VTransferSessionPreviewHandler> const pHandler =
        SetupTransfer(i_rSessionUuid, i_rCachePath, std::move(i_Completion), std::move(i_Progress));
    StartPendingTransfer(io_rDevice, pHandler);
    return pHandler;
}

void VTransferSessionPreviewHandler::StartPendingTransfer(
    VKestrixUsbDevice& io_rDevice, std::shared_ptr<VTransferSessionPreviewHandler> const& i_rpHandler)
{
    // The lock keeps operations arriving on other threads out until the id is stored. The reply,
    // item count and writer are not reset here, so a handler serves one transfer.
    std::lock_guard<std::mutex> const Lock(i_rpHandler->m_Mutex);
    i_rpHandler->m_TransferId = io_rDevice.TransferSessionPreview(i_rpHandler->m_SessionUuid, i_rpHandler);
}

VTransferSessionPreviewHandler::VTransferSessionPreviewHandler(ZEL::IKestrixUuid const& i_rSessionUuid,
                                                               boost::filesystem::path i_CachePath,
                                                               TCallback i_Completion, TCallback i_Progress)
    : m_SessionUuid(i_rSessionUuid), m_CachePath(std::move(i_CachePath)), m_Completion(std::move(i_Completion)),
      m_Progress(std::move(i_Progress))
{
}

void VTransferSessionPreviewHandler::SessionPreviewReply(ZEL::IKestrixSessionPreviewReply const& i_rReply)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Reply = i_rReply;
        // A repeated reply replaces m_Reply but keeps the writer, so samples already written stay
        // in the file. Making the writer here also gives a transfer that announces no records its
        // cache file.
        if (m_pCacheWriter == nullptr)
        {
            m_pCacheWriter = std::make_unique<Detail::VSampleCacheWriter>(m_CachePath);
        }
    }
    m_Condition.notify_all();
    Detail::CallBack(m_Progress, *this);
}

void VTransferSessionPreviewHandler::SessionPreviewItem(ZEL::IKestrixRecordHeader const& i_rTransferItemHeader,
                                                        std::vector<std::byte> const& i_rSamples)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // Counted before the type check, because the end compares this count with all announced
        // records, including those of types that are not decoded.
        ++m_ItemCount;
        if (i_rTransferItemHeader.m_RecordType != ZEL::EKestrixRecordType::EPreview &&
            i_rTransferItemHeader.m_RecordType != ZEL::EKestrixRecordType::EPreview6x)
        {
            return;
        }
        TUInt16 const Count = i_rTransferItemHeader.m_RecordSampleCount;
        // Spreads the samples evenly from the start tick: 4 samples lie at 0, 0.25, 0.5 and 0.75
        // of the duration, so the last one falls one step before the end tick. The zero test
        // avoids a division by zero; the loop then does not run.
        double const Step = Count != 0 ? 1.0 / Count : 0.0;
        ZEL::ITick<16000000> const Duration = i_rTransferItemHeader.m_EndTick - i_rTransferItemHeader.m_StartTick;
        ZEL::ISpan<std::byte const> Samples(i_rSamples);
        TUInt16 SampleIndex = 0;
        for (; SampleIndex < i_rTransferItemHeader.m_RecordSampleCount; ++SampleIndex)
        {
            ZEL::IKestrixPreviewSample Sample;
            // A read of 0 means the bytes ran out before the header's sample count was reached.
            // Samples decoded so far stay in the file.
            if (ZEL::IO::ReadSpanAndAdvance(Samples, Sample.m_AccelerometerMagnitude) == 0)
            {
                break;
            }
            Sample.m_Tick = i_rTransferItemHeader.m_StartTick +
                            ZEL::ITick<16000000>::TickFromFloatingPointSampleIndex(SampleIndex * Step, Duration);
            // There is no writer when an item comes before any reply; its samples are then decoded
            // but not stored.
            if (m_pCacheWriter != nullptr)
            {
                m_pCacheWriter->WriteSample(Sample); // a failure is kept by the writer and reported at the end
            }
        }
        // Catches only a record with too few bytes; bytes left over after the last sample go
        // unnoticed.
        ASSERT_WARN(SampleIndex == i_rTransferItemHeader.m_RecordSampleCount);
    }
    Detail::CallBack(m_Progress, *this);
}

void VTransferSessionPreviewHandler::SessionPreviewEnd(ZEL::IResult i_Result)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The writer is closed whatever i_Result says, and before m_EndResult is set, so a thread
        // released by Complete finds the file closed. Close also brings out earlier write
        // failures.
        ZEL::IResult const FileResult = m_pCacheWriter != nullptr ? m_pCacheWriter->Close() : ZEL::Result::Ok;
        m_EndResult = Detail::TransferEndResult(
            i_Result, FileResult, m_Reply ? std::optional<TInt64>(m_Reply->m_RecordCount) : std::nullopt, m_ItemCount);
    }
    m_Condition.notify_all();
    Detail::CallBack(m_Completion, *this);
}

TTransferId VTransferSessionPreviewHandler::TransferId() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_TransferId;
}

bool VTransferSessionPreviewHandler::Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    return Detail::WaitForEnd(Lock, m_Condition, m_EndResult, o_rResult, i_Milliseconds);
}

bool VTransferSessionPreviewHandler::TransferInfo(TInt32& o_rRecordCount, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    ZEL::IKestrixSessionPreviewReply const* const pReply =
        Detail::WaitForReply(Lock, m_Condition, m_Reply, m_EndResult, std::optional(i_Milliseconds));
    if (pReply == nullptr)
    {
        return false;
    }
    o_rRecordCount = pReply->m_RecordCount;
    return true;
}

// Inside the reply's progress callback this returns at once, as m_Reply is already set. The thread
// delivering the operations must not call it earlier on a started transfer, or it would wait for
// itself.
TInt32 VTransferSessionPreviewHandler::TotalItemCount() const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    // Every started transfer ends; a pending one that is never started would leave the wait without end.
    std::optional<TUInt32> const Limit = m_TransferId.IsValid() ? std::nullopt : std::optional<TUInt32>(0);
    ZEL::IKestrixSessionPreviewReply const* const pReply =
        Detail::WaitForReply(Lock, m_Condition, m_Reply, m_EndResult, Limit);
    return pReply != nullptr ? pReply->m_RecordCount : 0;
}

TInt32 VTransferSessionPreviewHandler::TransferredItemCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_ItemCount;
}

TUInt32 VTransferSessionPreviewHandler::CacheSampleCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    // Only the presence of an end result is tested, not its value: a transfer that ended after 9
    // of 10 records of 100 samples each still gives 900 if the file was written without failure.
    // Before the end the answer is 0.
    return m_EndResult && m_pCacheWriter != nullptr && m_pCacheWriter->Result() ? m_pCacheWriter->SampleCount() : 0;
}

VTransferCacheReader VTransferSessionPreviewHandler::PreviewCacheReader() const
{
    // Needs no lock, as the path is set in the constructor and not changed afterwards. A reader
    // made before the end may find an incomplete file.
    return VTransferCacheReader(m_CachePath, CACHE_READER_VALUES_PER_FILL);
}

void VTransferSessionPreviewHandler::RemovePreviewCache() const
{
    // With an error code, remove does not throw, so a file that is missing or cannot be deleted is
    // ignored. An open writer is not closed here.
    boost::system::error_code Ignored;
    boost::filesystem::remove(m_CachePath, Ignored);
}
} // namespace KestrixUsb
