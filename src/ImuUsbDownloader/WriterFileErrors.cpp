#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <cerrno>

namespace IMU
{
    ZEL::IResult FileFailureFromErrno(int i_ErrorNumber)
    {
        return i_ErrorNumber == ENOSPC || i_ErrorNumber == EDQUOT ? ZEL::Result::DiskFull : ZEL::Result::FileIOFailure;
    }
}
