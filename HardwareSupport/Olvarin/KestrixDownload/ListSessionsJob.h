// KestrixDownload::VListSessionsJob: lists the sessions stored on a sensor; its summary names their uuids.
// Threads as VKestrixJob.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTransferJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"

#include <mutex>
#include <string>
#include <vector>

namespace KestrixDownload
{
class VListSessionsJob : public VKestrixTransferJob<KestrixUsb::VTransferSessionListHandler>
{
public:
    VListSessionsJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId);

    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override;
    // "Transfer failed: " and the result's description after a failure (Canceled's for a job cancelled before
    // its transfer), "Device contains no sessions.", or one line "uuid: <uuid text>" per session in the order
    // received, joined by "\n". Empty before the end.
    std::string Summary() const override;

private:
    void OnTransferProgress(std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpTransferHandler);
    void OnTransferComplete(std::shared_ptr<KestrixUsb::VTransferSessionListHandler> const& i_rpTransferHandler);
    // Keeps the summary of the end, with the sessions the transfer received (none without one), and reports the
    // end; a summary that cannot be made ends the job with that failure (ResultCatchingExceptions).
    void Finish(ZEL::IResult i_Result, KestrixUsb::VTransferSessionListHandler const* i_pTransfer);

    mutable std::mutex m_SummaryMutex;
    std::string m_Summary;
};

// The list job's summary text for an end result and the sessions received.
std::string ListSessionsSummary(ZEL::IResult i_Result, std::vector<ZEL::IKestrixSessionInfo> const& i_rSessions);
} // namespace KestrixDownload
