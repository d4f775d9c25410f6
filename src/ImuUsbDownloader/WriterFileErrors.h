// The result of a failed file operation of the output writers, from the system's error number. Any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

namespace IMU
{
    // DiskFull when the system reported no space left (or the quota reached), FileIOFailure otherwise.
    ZEL::IResult FileFailureFromErrno(int i_ErrorNumber);
}
