// The result of a failed write or close of an output file of the sensor jobs, from the system's error number.
// Pure: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <cerrno>

namespace KestrixDownload
{
// DiskFull when the system reported no space left, the quota reached or the file-size limit reached (EFBIG, once
// SIGXFSZ is ignored), FileIOFailure otherwise.
inline ZEL::IResult OutputFailureFromErrorNumber(int i_ErrorNumber)
{
    return i_ErrorNumber == ENOSPC || i_ErrorNumber == EDQUOT || i_ErrorNumber == EFBIG ? ZEL::Result::DiskFull
                                                                                       : ZEL::Result::FileIOFailure;
}
} // namespace KestrixDownload
