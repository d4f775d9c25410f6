/*
 * Translates errno values into the result codes of the file helpers by comparing them with the
 * portable std::errc conditions. FailureFromErrorNumber builds on ResultFromErrorNumber and is
 * meant for callers that already know that an operation failed.
 */
#include "Utils/UtilsFileSystem/FileErrors.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <cerrno>
#include <system_error>

namespace UtilsFileSystem
{
namespace Detail
{
ZEL::IResult ResultFromErrorNumber(int i_ErrorNumber)
{
    // The generic category reads the number as a POSIX errno value, which is what makes the
    // comparisons below match.
    std::error_code const Code(i_ErrorNumber, std::generic_category());
    if (!Code)
    {
        return ZEL::Result::Ok;
    }
    if (Code == std::errc::file_exists)
    {
        return ZEL::Result::AlreadyPresent;
    }
    if (Code == std::errc::invalid_argument)
    {
        return ZEL::Result::InvalidArgument;
    }
    if (Code == std::errc::no_such_file_or_directory)
    {
        return ZEL::Result::FileNotFound;
    }
    if (Code == std::errc::is_a_directory || Code == std::errc::not_a_directory)
    {
        return ZEL::Result::InvalidType;
    }
    if (Code == std::errc::not_supported)
    {
        return ZEL::Result::NotSupported;
    }
    if (Code == std::errc::operation_not_permitted || Code == std::errc::permission_denied)
    {
        return ZEL::Result::NotPermitted;
    }
    int const SavedErrorNumber = errno; // logging may change it; callers further up still read it
    // Reached by numbers without a code of their own, such as ENOSPC, so the log line is what
    // keeps the exact cause.
    LOG_FORMAT(LogCategory(), Error, "Std error code: %1%", Code.message());
    errno = SavedErrorNumber;
    return ZEL::Result::FileIOFailure;
}

ZEL::IResult FailureFromErrorNumber(int i_ErrorNumber)
{
    ZEL::IResult const Result = ResultFromErrorNumber(i_ErrorNumber);
    // With 0 the first mapping gives Ok, which becomes Failed here; ENOENT stays FileNotFound.
    return Result ? ZEL::Result::Failed : Result;
}

std::string ErrorText(int i_ErrorNumber)
{
    return std::error_code(i_ErrorNumber, std::generic_category()).message();
}
} // namespace Detail
} // namespace UtilsFileSystem
