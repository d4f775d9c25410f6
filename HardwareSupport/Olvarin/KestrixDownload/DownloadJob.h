// KestrixDownload::VDownloadJob: the job manager's download of one stored session, or a time range of it: finds the
// records of the range (sensor clock, or hard-sync beacon frames for range kind 2), transfers them into cache files
// beside the output file, resamples them at the session's own period into one R1K or CSV file (ResampleDownload)
// and removes the cache files. Its result is the first failure among the range lookup, the transfer and the
// output. Threads as VKestrixJob; resampling runs on the thread that delivers the transfer's end.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadArguments.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionDataJob.h"

namespace KestrixDownload
{
class VDownloadJob : public VSessionDataJob
{
public:
    using EOutputType = EDownloadOutputType;
    using VArguments = VDownloadArguments;

    // The arguments passed CheckDownloadArguments.
    VDownloadJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                 VArguments i_Arguments);

    // Looks the range up on the sensor (the whole session needs no lookup), then transfers it.
    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override;
    // As VSessionDataJob's, and "Download of session "<uuid>" failed while trying to determine the record range:
    // <description>" when the lookup failed (NotFound before Execute).
    std::string Summary() const override;

private:
    void OnRecordRangeDetermined(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& i_rpSensor,
                                 ZEL::IResult i_Result, ZEL::IKestrixSessionRecordRangeReply const& i_rReply);
    ZEL::IResult ProcessTransfer(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                                 ZEL::IResult i_TransferResult) override;

    VArguments const m_Arguments;
    ZEL::IResult m_RecordRangeResult = ZEL::Result::NotFound; // guarded by m_SummaryMutex
};
} // namespace KestrixDownload
