#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIOSpan.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <utility>

namespace KestrixUsb
{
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
        if (m_pCacheWriter == nullptr)
        {
            m_pCacheWriter = std::make_unique<Detail::VSampleCacheWriter>(m_CachePath);
        }
    }
    m_Condition.notify_all();
    Notify(m_Progress);
}

void VTransferSessionPreviewHandler::SessionPreviewItem(ZEL::IKestrixRecordHeader const& i_rTransferItemHeader,
                                                        std::vector<std::byte> const& i_rSamples)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        ++m_ItemCount;
        if (i_rTransferItemHeader.m_RecordType != ZEL::EKestrixRecordType::EPreview &&
            i_rTransferItemHeader.m_RecordType != ZEL::EKestrixRecordType::EPreview6x)
        {
            return;
        }
        TUInt16 const Count = i_rTransferItemHeader.m_RecordSampleCount;
        double const Step = Count != 0 ? 1.0 / Count : 0.0;
        ZEL::ITick<16000000> const Duration = i_rTransferItemHeader.m_EndTick - i_rTransferItemHeader.m_StartTick;
        ZEL::ISpan<std::byte const> Samples(i_rSamples);
        TUInt16 SampleIndex = 0;
        for (; SampleIndex < i_rTransferItemHeader.m_RecordSampleCount; ++SampleIndex)
        {
            ZEL::IKestrixPreviewSample Sample;
            if (ZEL::IO::ReadSpanAndAdvance(Samples, Sample.m_AccelerometerMagnitude) == 0)
            {
                break;
            }
            Sample.m_Tick = i_rTransferItemHeader.m_StartTick +
                            ZEL::ITick<16000000>::TickFromFloatingPointSampleIndex(SampleIndex * Step, Duration);
            if (m_pCacheWriter != nullptr)
            {
                m_pCacheWriter->WriteSample(Sample); // a failure is kept by the writer and reported at the end
            }
        }
        ASSERT_WARN(SampleIndex == i_rTransferItemHeader.m_RecordSampleCount);
    }
    Notify(m_Progress);
}

void VTransferSessionPreviewHandler::SessionPreviewEnd(ZEL::IResult i_Result)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        ZEL::IResult const WriteResult = m_pCacheWriter != nullptr ? m_pCacheWriter->Close() : ZEL::Result::Ok;
        ZEL::IResult Result = i_Result;
        if (Result)
        {
            if (!WriteResult)
            {
                Result = WriteResult;
            }
            else if (!m_Reply || m_ItemCount < m_Reply->m_RecordCount)
            {
                Result = ZEL::Result::Failed;
            }
        }
        m_EndResult = Result;
    }
    m_Condition.notify_all();
    Notify(m_Completion);
}

TTransferId VTransferSessionPreviewHandler::TransferId() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_TransferId;
}

bool VTransferSessionPreviewHandler::Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    if (!m_Condition.wait_for(Lock, std::chrono::milliseconds(i_Milliseconds),
                              [this] { return m_EndResult.has_value(); }))
    {
        return false;
    }
    o_rResult = *m_EndResult;
    return true;
}

bool VTransferSessionPreviewHandler::TransferInfo(TInt32& o_rRecordCount, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    m_Condition.wait_for(Lock, std::chrono::milliseconds(i_Milliseconds),
                         [this] { return m_Reply.has_value() || m_EndResult.has_value(); });
    if (!m_Reply)
    {
        return false;
    }
    o_rRecordCount = m_Reply->m_RecordCount;
    return true;
}

TInt32 VTransferSessionPreviewHandler::TotalItemCount() const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    m_Condition.wait(Lock, [this] { return m_Reply.has_value() || m_EndResult.has_value(); });
    return m_Reply ? m_Reply->m_RecordCount : 0;
}

TInt32 VTransferSessionPreviewHandler::TransferredItemCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_ItemCount;
}

TUInt32 VTransferSessionPreviewHandler::CacheSampleCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_EndResult && m_pCacheWriter != nullptr ? m_pCacheWriter->SampleCount() : 0;
}

VTransferCacheReader VTransferSessionPreviewHandler::PreviewCacheReader() const
{
    return VTransferCacheReader(m_CachePath, CACHE_READER_VALUES_PER_FILL);
}

void VTransferSessionPreviewHandler::RemovePreviewCache() const
{
    boost::system::error_code Ignored;
    boost::filesystem::remove(m_CachePath, Ignored);
}

void VTransferSessionPreviewHandler::Notify(TCallback const& i_rCallback)
{
    if (i_rCallback)
    {
        i_rCallback(ZEL::Shared(this));
    }
}
} // namespace KestrixUsb
