/*
 * Runs one session-list transfer and turns its outcome into a summary text. Execute starts the
 * transfer unless a cancel came first, and the progress callback reports the fraction received.
 * The completion callback, or Execute itself after an early cancel, calls Finish, which stores the
 * summary before the job's end is reported.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/ListSessionsJob.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <functional>
#include <limits>
#include <utility>

namespace KestrixDownload
{
namespace
{
constexpr TUInt32 s_NoTimeLimit = std::numeric_limits<TUInt32>::max();
}

std::string ListSessionsSummary(ZEL::IResult i_Result, std::vector<ZEL::IKestrixSessionInfo> const& i_rSessions)
{
    // Failure is tested first, so sessions received before it are left out of the text.
    if (!i_Result)
        return std::string("Transfer failed: ") + i_Result.Description();
    if (i_rSessions.empty())
        return "Device contains no sessions.";
    std::string text;
    for (ZEL::IKestrixSessionInfo const& rSession : i_rSessions)
    {
        if (!text.empty())
            text += '\n';
        text += "uuid: " + ZEL::KestrixUuidToString(rSession.m_SessionId);
    }
    return text;
}

VListSessionsJob::VListSessionsJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId)
    : VKestrixTransferJob(std::move(i_pJobServices), i_JobId)
{
}

void VListSessionsJob::Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    using std::placeholders::_1;
    // The bound callbacks share ownership of the job through this pointer, so it stays alive as
    // long as they do.
    auto const pThis = ZEL::Shared(this);
    bool const bStarted = StartTransferUnlessCanceled(i_pSensor, [&](KestrixUsb::VKestrixUsbDevice& io_rSensor) {
        return KestrixUsb::VTransferSessionListHandler::StartTransfer(
            io_rSensor, std::bind(&VListSessionsJob::OnTransferComplete, pThis, _1),
            std::bind(&VListSessionsJob::OnTransferProgress, pThis, _1));
    });
    // Without a transfer no completion callback comes, so the job must be ended here.
    if (!bStarted)
        Finish(ZEL::Result::Canceled, nullptr);
}

std::string VListSessionsJob::Summary() const
{
    std::lock_guard lock(m_SummaryMutex);
    return m_Summary;
}

void VListSessionsJob::OnTransferProgress(
    std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpTransferHandler)
{
    CheckTransfer(i_rpTransferHandler);
    TInt32 Total = 0;
    if (!i_rpTransferHandler->TransferInfo(Total, s_NoTimeLimit))
        Total = 0;
    TInt32 const Received = i_rpTransferHandler->TransferredItemCount();
    // 3 of 12 items give 0.25; a total of 0, also used when TransferInfo fails, reports 1 and
    // avoids a division by zero.
    SetProgress(Total == 0 ? 1.0f : float(Received) / float(Total));
}

void VListSessionsJob::OnTransferComplete(
    std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpTransferHandler)
{
    ReleaseTransfer(i_rpTransferHandler);
    ZEL::IResult Result = ZEL::Result::Ok;
    i_rpTransferHandler->Complete(Result, s_NoTimeLimit);
    Finish(Result, i_rpTransferHandler.get());
}

void VListSessionsJob::Finish(ZEL::IResult i_Result, KestrixUsb::VTransferSessionListHandler const* i_pTransfer)
{
    // The argument is evaluated before End runs, so the summary is stored and its lock released by
    // then; with the lock still held, a call to Summary from within End would deadlock.
    End(ResultCatchingExceptions("Summing up a session list", [&] {
        std::vector<ZEL::IKestrixSessionInfo> const Sessions =
            i_pTransfer != nullptr ? i_pTransfer->TransferredItems() : std::vector<ZEL::IKestrixSessionInfo>();
        std::string summary = ListSessionsSummary(i_Result, Sessions);
        std::lock_guard lock(m_SummaryMutex);
        m_Summary = std::move(summary);
        return i_Result;
    }));
}
} // namespace KestrixDownload
