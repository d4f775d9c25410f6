/*
 * Guards the start of a job so that an exception becomes a result and the job still ends. Start
 * runs Execute through ResultCatchingExceptions and calls End only on failure; otherwise the job
 * ends itself later through its services.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"

#include "Core/DebugServices/Log.h"
#include "HardwareSupport/Olvarin/KestrixDownload/JobLog.h"

#include <exception>
#include <new>
#include <utility>

namespace KestrixDownload
{
ZEL::IResult ResultCatchingExceptions(char const* i_pWhat, std::function<ZEL::IResult()> const& i_rWork)
{
    // std::bad_alloc derives from std::exception, so its handler has to come first to get its own
    // result.
    try
    {
        return i_rWork();
    }
    catch (std::bad_alloc const&)
    {
        LOG_FORMAT(LogCategory(), Error, "%1% ran out of memory", i_pWhat);
        return ZEL::Result::AllocationFailure;
    }
    catch (std::exception const& rError)
    {
        LOG_FORMAT(LogCategory(), Error, "%1% failed: %2%", i_pWhat, rError.what());
        return ZEL::Result::FailedWithException;
    }
    catch (...)
    {
        LOG_FORMAT(LogCategory(), Error, "%1% failed with an exception of no standard type", i_pWhat);
        return ZEL::Result::FailedWithException;
    }
}

VKestrixJob::VKestrixJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId)
    : m_pJobServices(std::move(i_pJobServices)), m_JobId(i_JobId)
{
}

void VKestrixJob::Start(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    ZEL::IResult const Result = ResultCatchingExceptions("Starting a job", [&] {
        Execute(std::move(i_pSensor));
        return ZEL::IResult(ZEL::Result::Ok);
    });
    // End is virtual, so a job that keeps its result for its summary sees this failure too.
    if (!Result)
        End(Result);
}
} // namespace KestrixDownload
