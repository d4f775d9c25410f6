/*
 * Sends one tag request to the sensor and ends the job from the reply, with the tag kept under a
 * mutex for Summary.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/SessionTagJob.h"

#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include <functional>
#include <utility>

namespace KestrixDownload
{
VSessionTagJob::VSessionTagJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                               ZEL::IKestrixUuid const& i_rSessionUuid)
    : VKestrixJob(std::move(i_pJobServices), i_JobId), m_SessionUuid(i_rSessionUuid)
{
}

void VSessionTagJob::Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    if (CancelRequested())
    {
        End(ZEL::Result::Canceled);
        return;
    }
    using std::placeholders::_1;
    using std::placeholders::_2;
    // The bound shared pointer keeps the job alive until the reply has been handled.
    i_pSensor->SessionTag(m_SessionUuid, std::bind(&VSessionTagJob::OnCommandComplete, ZEL::Shared(this), _1, _2));
}

std::string VSessionTagJob::Summary() const
{
    std::lock_guard lock(m_Mutex);
    return m_Tag;
}

void VSessionTagJob::OnCommandComplete(ZEL::IResult i_Result, std::string const& i_rTag)
{
    // The tag is stored before End receives the result, so it is there once the job has ended. On
    // a failure the tag and the progress stay untouched, and the command's own result ends the
    // job.
    End(ResultCatchingExceptions("Keeping a session tag", [&] {
        if (i_Result)
        {
            {
                std::lock_guard lock(m_Mutex);
                m_Tag = i_rTag;
            }
            SetProgress(1.0f);
        }
        return i_Result;
    }));
}
} // namespace KestrixDownload
