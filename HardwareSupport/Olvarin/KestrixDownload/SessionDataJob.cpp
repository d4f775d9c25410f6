/*
 * Runs one session transfer from start to summary. StartDataTransfer hands the transfer two
 * callbacks: one turns item counts into job progress, the other collects the transfer's result,
 * lets the derived job work on it in ProcessTransfer and then calls End. The values for the
 * summary pass between these steps under m_SummaryMutex, which is not recursive and is therefore
 * released before calls that may lock it again.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/SessionDataJob.h"

#include "HardwareSupport/Olvarin/KestrixDownload/SummaryTexts.h"

#include <limits>
#include <utility>

namespace KestrixDownload
{
VSessionDataJob::VSessionDataJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                                 ZEL::IKestrixUuid const& i_rSessionUuid)
    : VKestrixTransferJob(std::move(i_pJobServices), i_JobId), m_SessionUuid(i_rSessionUuid)
{
}

void VSessionDataJob::StartDataTransfer(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& i_rpSensor,
                                        TInt32 i_FirstRecord, TInt32 i_EndRecord,
                                        boost::filesystem::path const& i_rDirectory, std::string const& i_rPrefix)
{
    // The callbacks hold this shared pointer, so the job stays alive for as long as the transfer
    // keeps them.
    auto const pSelf = ZEL::Shared(this);
    bool const bStarted = StartTransferUnlessCanceled(i_rpSensor, [&](KestrixUsb::VKestrixUsbDevice& io_rSensor) {
        {
            // Set before the transfer starts, so that a completion arriving at once finds the
            // start time in place. The inner block frees the mutex first, because that completion
            // locks it too.
            std::lock_guard lock(m_SummaryMutex);
            m_bTransferStarted = true;
            m_StartTime = std::chrono::steady_clock::now();
        }
        return KestrixUsb::VTransferSessionDataHandler::StartTransfer(
            io_rSensor, m_SessionUuid, i_FirstRecord, i_EndRecord, i_rDirectory, i_rPrefix,
            [pSelf](THandler const& i_rpTransfer) { pSelf->OnTransferComplete(i_rpTransfer); },
            [pSelf](THandler const& i_rpTransfer) { pSelf->OnTransferProgress(i_rpTransfer); });
    });
    if (!bStarted)
        End(ZEL::Result::Canceled);
}

void VSessionDataJob::OnTransferProgress(THandler const& i_rpTransfer)
{
    CheckTransfer(i_rpTransfer);
    TInt32 const total = i_rpTransfer->TotalItemCount();
    // A transfer without items counts as done, which avoids dividing zero by zero. The casts come
    // before the division, so 30 of 120 items give 0.25 and not an integer 0.
    float const fraction = total == 0 ? 1.0f
                                      : static_cast<float>(i_rpTransfer->TransferredItemCount()) /
                                            static_cast<float>(total);
    SetProgress(fraction);
}

void VSessionDataJob::OnTransferComplete(THandler const& i_rpTransfer)
{
    ReleaseTransfer(i_rpTransfer);
    ZEL::IResult transferResult = ZEL::Result::Ok;
    i_rpTransfer->Complete(transferResult, std::numeric_limits<TUInt32>::max());
    {
        // Kept for failed transfers as well, and before ProcessTransfer runs, which needs the
        // mutex free for the derived job's own values.
        std::lock_guard lock(m_SummaryMutex);
        m_SampleRangeDuration = i_rpTransfer->SampleRangeDuration();
        m_TransferSize = i_rpTransfer->TransferSizeInBytes();
    }
    End(ResultCatchingExceptions("The work on a finished transfer",
                                 [&] { return ProcessTransfer(*i_rpTransfer, transferResult); }));
}

void VSessionDataJob::End(ZEL::IResult i_Result)
{
    {
        // The result and end time are stored before the base class ends the job, so a summary
        // asked for from then on finds them.
        std::lock_guard lock(m_SummaryMutex);
        m_Result = i_Result;
        m_EndTime = std::chrono::steady_clock::now();
    }
    VKestrixJob::End(i_Result);
}

bool VSessionDataJob::TransferStarted() const
{
    std::lock_guard lock(m_SummaryMutex);
    return m_bTransferStarted;
}

std::string VSessionDataJob::FailureSummary(char const* i_pWhile, ZEL::IResult i_Result) const
{
    // Takes no lock, so Summary can call it while holding the mutex. A non-empty i_pWhile must
    // bring its own leading space, as it follows "failed" directly.
    std::string text = "Download of session \"";
    text.append(ZEL::KestrixUuidToString(m_SessionUuid)).append("\" failed").append(i_pWhile).append(": ");
    return text.append(i_Result.Description());
}

std::string VSessionDataJob::Summary() const
{
    std::lock_guard lock(m_SummaryMutex);
    if (!m_Result)
        return FailureSummary("", m_Result);
    // Converted to 135 MHz ticks to share FormatDuration with the session length: 2 s become
    // 270000000 ticks and read "00:00:02.000".
    ZEL::ITick<135000000> const elapsed = ZEL::ITick<135000000>::TickFromDuration(m_EndTime - m_StartTime);
    std::string text = "Downloaded session \"";
    text.append(ZEL::KestrixUuidToString(m_SessionUuid)).append("\" of length ");
    text.append(FormatDuration(m_SampleRangeDuration)).append(" and size ").append(FormatSize(m_TransferSize));
    return text.append(" in ").append(FormatDuration(elapsed)).append(".");
}
} // namespace KestrixDownload
