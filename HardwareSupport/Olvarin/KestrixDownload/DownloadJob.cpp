/*
 * Drives a download through three asynchronous stages: range lookup, transfer, resampling. Execute
 * picks the lookup that suits the range kind, or skips it, and both ways meet in
 * OnRecordRangeDetermined, which either ends the job or starts the transfer. ProcessTransfer then
 * turns the cache files into the output. The lookup's result is kept under the summary mutex so
 * that Summary can tell a failed lookup from later failures.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadJob.h"

#include "HardwareSupport/Olvarin/KestrixDownload/DownloadResampling.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include <limits>
#include <utility>

namespace KestrixDownload
{
namespace
{
constexpr TInt32 s_LastRecord = std::numeric_limits<TInt32>::max();
} // namespace

VDownloadJob::VDownloadJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                           VArguments i_Arguments)
    : VSessionDataJob(std::move(i_pJobServices), i_JobId, i_Arguments.m_CaptureRecord.m_Session),
      m_Arguments(std::move(i_Arguments))
{
}

void VDownloadJob::Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    ZEL::IKestrixCaptureRecord const& record = m_Arguments.m_CaptureRecord;
    if (record.IsWholeSession() || CancelRequested())
    {
        // This made-up reply covers every record: DownloadTransferRange keeps the maximum as the
        // end. A cancelled job takes this way too, which spares it the sensor lookup.
        OnRecordRangeDetermined(i_pSensor, ZEL::Result::Ok, {0, s_LastRecord});
        return;
    }
    auto const pSelf = ZEL::Shared(this);
    // The captured pointers keep the job and the sensor alive until the lookup replies.
    auto completion = [pSelf, i_pSensor](ZEL::IResult i_Result, ZEL::IKestrixSessionRecordRangeReply i_Reply) {
        pSelf->OnRecordRangeDetermined(i_pSensor, i_Result, i_Reply);
    };
    if (record.m_RangeKind == ZEL::KESTRIX_RANGE_KIND_HARD_SYNC)
    {
        auto const [first, end] = DownloadRangeBeaconFrames(record);
        i_pSensor->FindSessionSyncRecordRange(record.m_Session, first, end, completion);
    }
    else
    {
        auto const [start, end] = DownloadRangeSensorTicks(record);
        i_pSensor->FindSessionRecordRange(record.m_Session, start, end, completion);
    }
}

void VDownloadJob::OnRecordRangeDetermined(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& i_rpSensor,
                                           ZEL::IResult i_Result, ZEL::IKestrixSessionRecordRangeReply const& i_rReply)
{
    TInt32 first = 0;
    TInt32 end = 0;
    ZEL::IResult const result = i_Result ? DownloadTransferRange(i_rReply, first, end) : i_Result;
    {
        // The lock is confined to this block because ending the job makes the manager read
        // Summary, which takes the same mutex.
        std::lock_guard lock(m_SummaryMutex);
        m_RecordRangeResult = result;
    }
    if (!result)
    {
        End(result);
        return;
    }
    StartDataTransfer(i_rpSensor, first, end, m_Arguments.m_OutputPath.parent_path(),
                      m_Arguments.m_OutputPath.stem().string());
}

ZEL::IResult VDownloadJob::ProcessTransfer(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                                           ZEL::IResult i_TransferResult)
{
    ZEL::IResult const result = i_TransferResult ? ResampleDownload(i_rTransfer, m_Arguments) : i_TransferResult;
    // Removal waits until resampling has read the cache, and also happens after a failed transfer
    // or failed resampling.
    if (m_Arguments.m_bRemoveCache)
        i_rTransfer.RemoveOutputCache();
    return result;
}

std::string VDownloadJob::Summary() const
{
    ZEL::IResult rangeResult = ZEL::Result::Ok;
    {
        std::lock_guard lock(m_SummaryMutex);
        rangeResult = m_RecordRangeResult;
    }
    if (!TransferStarted() && !rangeResult)
        return FailureSummary(" while trying to determine the record range", rangeResult);
    return VSessionDataJob::Summary();
}
} // namespace KestrixDownload
