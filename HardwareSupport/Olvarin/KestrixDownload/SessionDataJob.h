// KestrixDownload::VSessionDataJob: the base of the jobs that transfer a stored session's records into the session
// cache files and then work on the caches (the download and debug download jobs). It starts the transfer unless a
// cancel came first, reports the transfer's progress, hands the finished transfer to the derived job and ends the
// job with the first failure, and keeps what the summary tells (length, size, time taken). Threads as VKestrixJob.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTransferJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <mutex>
#include <string>

namespace KestrixDownload
{
class VSessionDataJob : public VKestrixTransferJob<KestrixUsb::VTransferSessionDataHandler>
{
public:
    VSessionDataJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                    ZEL::IKestrixUuid const& i_rSessionUuid);

    // "Downloaded session "<uuid>" of length <hh:mm:ss.mmm> and size <size> in <hh:mm:ss.mmm>." after a success;
    // "Download of session "<uuid>" failed: <description>" after a failure.
    std::string Summary() const override;

protected:
    using THandler = std::shared_ptr<KestrixUsb::VTransferSessionDataHandler>;

    // Unless a cancel came first, starts the transfer of the records [i_FirstRecord, i_EndRecord) into cache
    // files named i_rPrefix + suffix in i_rDirectory; after a cancel ends the job with Canceled.
    void StartDataTransfer(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& i_rpSensor, TInt32 i_FirstRecord,
                           TInt32 i_EndRecord, boost::filesystem::path const& i_rDirectory,
                           std::string const& i_rPrefix);
    // The work on a transfer that ended with i_TransferResult (a success or not), on the thread of its
    // completion; returns the job's result. An exception it lets out ends the job (ResultCatchingExceptions).
    virtual ZEL::IResult ProcessTransfer(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                                         ZEL::IResult i_TransferResult) = 0;

    // "Download of session "<uuid>" failed<i_pWhile>: <description>".
    std::string FailureSummary(char const* i_pWhile, ZEL::IResult i_Result) const;
    // Ends the job with the result, which the summary then reports.
    void End(ZEL::IResult i_Result) override;
    // Whether a transfer was started.
    bool TransferStarted() const;

    // Guards the summary's values here and those of derived jobs.
    mutable std::mutex m_SummaryMutex;

private:
    void OnTransferProgress(THandler const& i_rpTransfer);
    void OnTransferComplete(THandler const& i_rpTransfer);

    ZEL::IKestrixUuid const m_SessionUuid;
    bool m_bTransferStarted = false;
    ZEL::IResult m_Result = ZEL::Result::Ok;
    ZEL::ITick<135000000> m_SampleRangeDuration{0};
    TUInt64 m_TransferSize = 0;
    std::chrono::steady_clock::time_point m_StartTime;
    std::chrono::steady_clock::time_point m_EndTime;
};
} // namespace KestrixDownload
