/*
 * Delegates to KestrixDownload's mapping of error numbers, so the writers classify failures as it
 * does.
 */
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include "HardwareSupport/Olvarin/KestrixDownload/OutputFailure.h"

namespace IMU
{
    ZEL::IResult FileFailureFromErrno(int i_ErrorNumber)
    {
        return KestrixDownload::OutputFailureFromErrorNumber(i_ErrorNumber);
    }
}
