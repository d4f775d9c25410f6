// KestrixDownload::VDeleteAllSessionsJob: deletes every session stored on a sensor. Once its command is sent it
// cannot be cancelled. Threads as VKestrixJob.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"

namespace KestrixDownload
{
class VDeleteAllSessionsJob : public VKestrixJob
{
public:
    using VKestrixJob::VKestrixJob;

    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override;
    // Remembered only until the command is sent.
    void Cancel() override { RememberCancel(); }

private:
    void OnCommandComplete(ZEL::IResult i_Result);
};
} // namespace KestrixDownload
