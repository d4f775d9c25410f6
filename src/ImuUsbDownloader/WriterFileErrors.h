// The result of a failed file operation of the output writers, from the system's error number. Any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

namespace IMU
{
    // DiskFull when the system reported no space left, the quota reached or the file-size limit reached (a write
    // past RLIMIT_FSIZE fails with EFBIG once SIGXFSZ is ignored), FileIOFailure otherwise.
    ZEL::IResult FileFailureFromErrno(int i_ErrorNumber);
}
