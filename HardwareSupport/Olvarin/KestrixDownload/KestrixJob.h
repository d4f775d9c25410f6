// KestrixDownload::VKestrixJob: the base of every job the job manager runs on a sensor. Made only through
// ZEL::MakeShared with (job services, job id, the job's own arguments). Execute runs on the manager's postal
// service; Cancel on the caller's thread under the manager's lock; the job reports through its services from
// whichever thread delivers its sensor's results, with no lock of its own held.
#pragma once

#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixJobManager.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixJobServices.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace KestrixUsb
{
class VKestrixUsbDevice;
}

namespace KestrixDownload
{
// Runs i_rWork and returns its result. A standard exception it lets out (no memory, no thread to be had) is logged
// at Error under the job manager's category, named by i_pWhat, and becomes AllocationFailure for std::bad_alloc,
// else FailedWithException: the work of a job that must end, whatever happens, runs through it. Any thread.
ZEL::IResult ResultCatchingExceptions(char const* i_pWhat, std::function<ZEL::IResult()> const& i_rWork);

class VKestrixJob : public ZEL::VShared
{
public:
    VKestrixJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId);

    // Starts the job's work on the sensor; the job then ends with exactly one EndJob. A job whose cancel came
    // first ends with Canceled and starts nothing on the sensor.
    virtual void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) = 0;
    // Execute, through ResultCatchingExceptions: an exception it lets out ends the job with that failure (an end
    // already made stands: the manager takes one end per job).
    void Start(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor);
    // Asks the job to end early. Must not call back into the manager synchronously. A job that has not started
    // its sensor operation yet remembers the request (see CancelRequested).
    virtual void Cancel() = 0;
    // The one-line text reported with the job's end; read by the manager after EndJob. Empty by default.
    virtual std::string Summary() const { return {}; }

    ZEL::TKestrixJobId JobId() const { return m_JobId; }

protected:
    IKestrixJobServices& JobServices() const { return *m_pJobServices; }
    // Shorthands for the services with this job's id.
    void SetProgress(float i_Fraction) const { m_pJobServices->SetJobProgress(m_JobId, i_Fraction); }
    // Ends the job with the result. A job that keeps its result for its summary overrides it, calling this one.
    virtual void End(ZEL::IResult i_Result) { m_pJobServices->EndJob(m_JobId, i_Result); }

    // Records a cancel request; once set it stays set.
    void RememberCancel() { m_bCancelRequested.store(true); }
    bool CancelRequested() const { return m_bCancelRequested.load(); }

private:
    std::shared_ptr<IKestrixJobServices> const m_pJobServices;
    ZEL::TKestrixJobId const m_JobId;
    std::atomic<bool> m_bCancelRequested{false};
};
} // namespace KestrixDownload
