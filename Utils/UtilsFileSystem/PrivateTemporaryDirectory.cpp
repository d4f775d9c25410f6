/*
 * Creates and removes private scratch directories, reporting failures through the log and as
 * mapped result codes. The caller owns a directory it gets and has to pass it to
 * RemoveDirectoryTree itself, as nothing here cleans up later.
 */
#include "Utils/UtilsFileSystem/PrivateTemporaryDirectory.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace UtilsFileSystem
{
ZEL::IResult MakePrivateTemporaryDirectory(std::string const& i_rPrefix, boost::filesystem::path& o_rPath)
{
    boost::system::error_code Error;
    boost::filesystem::path const Base = boost::filesystem::temp_directory_path(Error);
    if (Error)
    {
        LOG_FORMAT(LogCategory(), Error, "No temporary directory for a private directory: %1%", Error.message());
        return Detail::FailureFromErrorNumber(Error.value());
    }
    std::string const Template = (Base / (i_rPrefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable copy ending in a
    // null character.
    std::vector<char> Name(Template.begin(), Template.end());
    Name.push_back('\0');
    if (::mkdtemp(Name.data()) == nullptr)
    {
        // Saved before logging, which may change errno.
        int const ErrorNumber = errno;
        LOG_FORMAT(LogCategory(), Error, "Failed to make private temporary directory [%1%]: %2%", Template,
                   Detail::ErrorText(ErrorNumber));
        return Detail::FailureFromErrorNumber(ErrorNumber);
    }
    // Name now holds the finished path, while Template still has the X characters.
    o_rPath = boost::filesystem::path(Name.data());
    return ZEL::Result::Ok;
}

ZEL::IResult RemoveDirectoryTree(boost::filesystem::path const& i_rPath)
{
    boost::system::error_code Error;
    // Counts the removed entries, the directory itself included, so 0 without an error means that
    // nothing existed. Symbolic links are removed, not followed.
    std::uintmax_t const Removed = boost::filesystem::remove_all(i_rPath, Error);
    if (Error)
    {
        LOG_FORMAT(LogCategory(), Error, "Failed to remove directory tree [%1%]: %2%", i_rPath.string(),
                   Error.message());
        return Detail::FailureFromErrorNumber(Error.value());
    }
    return Removed == 0 ? ZEL::IResult(ZEL::Result::OkButNoEffect) : ZEL::IResult(ZEL::Result::Ok);
}
} // namespace UtilsFileSystem
