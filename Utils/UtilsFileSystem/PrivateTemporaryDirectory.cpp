#include "Utils/UtilsFileSystem/PrivateTemporaryDirectory.h"

#include "Utils/UtilsFileSystem/FileErrors.h"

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
        return Detail::FailureFromErrorNumber(Error.value());
    }
    std::string const Template = (Base / (i_rPrefix + "XXXXXX")).string();
    std::vector<char> Name(Template.begin(), Template.end());
    Name.push_back('\0');
    if (::mkdtemp(Name.data()) == nullptr)
    {
        return Detail::FailureFromErrorNumber(errno);
    }
    o_rPath = boost::filesystem::path(Name.data());
    return ZEL::Result::Ok;
}

ZEL::IResult RemoveDirectoryTree(boost::filesystem::path const& i_rPath)
{
    boost::system::error_code Error;
    std::uintmax_t const Removed = boost::filesystem::remove_all(i_rPath, Error);
    if (Error)
    {
        return Detail::FailureFromErrorNumber(Error.value());
    }
    return Removed == 0 ? ZEL::IResult(ZEL::Result::OkButNoEffect) : ZEL::IResult(ZEL::Result::Ok);
}
} // namespace UtilsFileSystem
