// KestrixDownload::VSessionTagJob: reads the tag of one stored session; its summary is the tag. Once its command
// is sent it cannot be cancelled. Threads as VKestrixJob.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"

#include <mutex>
#include <string>

namespace KestrixDownload
{
class VSessionTagJob : public VKestrixJob
{
public:
    VSessionTagJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                   ZEL::IKestrixUuid const& i_rSessionUuid);

    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override;
    // Remembered only until the command is sent.
    void Cancel() override { RememberCancel(); }
    // The tag read; empty after a failure.
    std::string Summary() const override;

private:
    void OnCommandComplete(ZEL::IResult i_Result, std::string const& i_rTag);

    ZEL::IKestrixUuid const m_SessionUuid;
    mutable std::mutex m_Mutex;
    std::string m_Tag;
};
} // namespace KestrixDownload
