// Mapping of operating-system error numbers to result codes and texts, shared by the file helpers.
// Stateless apart from the log: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <string>

namespace UtilsFileSystem
{
namespace Detail
{
// EEXIST AlreadyPresent, EINVAL InvalidArgument, ENOENT FileNotFound, EISDIR and ENOTDIR InvalidType,
// ENOTSUP NotSupported, EPERM and EACCES NotPermitted, 0 Ok; any other number FileIOFailure, after logging
// "Std error code: <system text>" at Error under "System" (errno is left as it was).
ZEL::IResult ResultFromErrorNumber(int i_ErrorNumber);

// ResultFromErrorNumber, but Failed where that would be a success (error number 0).
ZEL::IResult FailureFromErrorNumber(int i_ErrorNumber);

// The system's text for an error number, for log lines and failure texts.
std::string ErrorText(int i_ErrorNumber);
} // namespace Detail
} // namespace UtilsFileSystem
