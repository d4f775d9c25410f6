/*
 * Opens file streams on a path's native string, with the open mode built by two small helpers. The
 * bool overloads return the stream alone, so the caller has to test it; the EFileMode overloads go
 * through one template that pairs the stream with a result read from errno.
 */
#include "Utils/UtilsFileSystem/StandardStreams.h"

#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileOperations.h"

#include <cerrno>
#include <string>
#include <vector>

namespace UtilsFileSystem
{
namespace
{
constexpr std::ios_base::openmode InputMode(bool i_bBinary)
{
    return i_bBinary ? std::ios_base::in | std::ios_base::binary : std::ios_base::in;
}

constexpr std::ios_base::openmode OutputMode(bool i_bBinary)
{
    std::ios_base::openmode const Mode = std::ios_base::out | std::ios_base::trunc;
    return i_bBinary ? Mode | std::ios_base::binary : Mode;
}

// Opens the stream type on the path and derives the result from errno.
template <typename TStream>
std::pair<TStream, ZEL::IResult> OpenWithResult(boost::filesystem::path const& i_rPath, std::ios_base::openmode i_Mode)
{
    // Cleared first because a successful call need not reset errno: an older error would otherwise
    // be reported as the reason this open failed.
    errno = 0;
    TStream Stream(i_rPath.native(), i_Mode);
    if (Stream.is_open())
    {
        return {std::move(Stream), ZEL::Result::Ok};
    }
    // Read errno straight after the failed open, since later calls, the process search below
    // included, may overwrite it.
    ZEL::IResult const Result = Detail::FailureFromErrorNumber(errno);
    if (Result == ZEL::Result::NotPermitted)
    {
        std::vector<std::string> Processes;
        FindProcessesReferencingFile(i_rPath, Processes);
    }
    return {std::move(Stream), Result};
}
} // namespace

std::ifstream InputStream(boost::filesystem::path const& i_rPath, bool i_bBinary)
{
    return std::ifstream(i_rPath.native(), InputMode(i_bBinary));
}

std::ofstream OutputStream(boost::filesystem::path const& i_rPath, bool i_bBinary)
{
    return std::ofstream(i_rPath.native(), OutputMode(i_bBinary));
}

std::pair<std::ifstream, ZEL::IResult> InputStream(boost::filesystem::path const& i_rPath, EFileMode i_Mode)
{
    // Binary gives in | binary; every other mode value gives plain in.
    return OpenWithResult<std::ifstream>(i_rPath, InputMode(i_Mode == EFileMode::Binary));
}

std::pair<std::ofstream, ZEL::IResult> OutputStream(boost::filesystem::path const& i_rPath, EFileMode i_Mode)
{
    return OpenWithResult<std::ofstream>(i_rPath, OutputMode(i_Mode == EFileMode::Binary));
}
} // namespace UtilsFileSystem
