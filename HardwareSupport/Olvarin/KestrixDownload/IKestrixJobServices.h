// KestrixDownload::IKestrixJobServices: how a running job reports back to the job manager that queued it.
// Any thread; never call it while holding a lock the manager may wait for (a job's own lock included).
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixJobManager.h"

namespace KestrixDownload
{
class IKestrixJobServices
{
public:
    virtual ~IKestrixJobServices() = default;

    // The job's progress, a fraction from 0 to 1.
    virtual void SetJobProgress(ZEL::TKestrixJobId i_JobId, float i_Fraction) = 0;
    // The job's end, called once; the manager then reads the job's Summary() and reports the end.
    virtual void EndJob(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result) = 0;
};
} // namespace KestrixDownload
