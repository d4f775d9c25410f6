/*
 * Sends one command that wipes the sensor's stored sessions and lets the asynchronous reply end
 * the job.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DeleteAllSessionsJob.h"

#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include <functional>

namespace KestrixDownload
{
void VDeleteAllSessionsJob::Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    if (CancelRequested())
    {
        End(ZEL::Result::Canceled);
        return;
    }
    i_pSensor->DeleteAllSessions(
        std::bind(&VDeleteAllSessionsJob::OnCommandComplete, ZEL::Shared(this), std::placeholders::_1));
}

void VDeleteAllSessionsJob::OnCommandComplete(ZEL::IResult i_Result)
{
    End(ResultCatchingExceptions("Reporting a deletion", [&] {
        // Progress goes straight to full on success; a failed deletion ends the job without
        // touching its progress.
        if (i_Result)
            SetProgress(1.0f);
        return i_Result;
    }));
}
} // namespace KestrixDownload
