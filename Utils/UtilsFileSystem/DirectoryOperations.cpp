#include "Utils/UtilsFileSystem/DirectoryOperations.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <string>

namespace fs = boost::filesystem;

namespace UtilsFileSystem
{
namespace
{
ZEL::IResult LogWalkFailure(fs::path const& i_rRoot, std::string const& i_rWhat)
{
    LOG_FORMAT(LogCategory(), Error, "Failed operation on files in [%1%]: [%2%]", i_rRoot.string(), i_rWhat);
    return ZEL::Result::FileIOFailure;
}

// The walk over one kind of iterator (plain or recursive); both report errors through error codes.
template <class TIterator>
ZEL::IResult Walk(fs::path const& i_rRoot, TFileCallback const& i_rCallback)
{
    boost::system::error_code ErrorCode;
    TIterator It(i_rRoot, ErrorCode);
    if (ErrorCode)
    {
        boost::system::error_code Ignored;
        return fs::exists(i_rRoot, Ignored) ? ZEL::Result::NotPermitted : ZEL::Result::FileNotFound;
    }
    try
    {
        for (TIterator const End; It != End;)
        {
            // The entry caches the type the directory listing gave, so a plain file costs no stat.
            fs::file_status const Status = It->status(ErrorCode);
            if (ErrorCode)
            {
                return LogWalkFailure(i_rRoot, It->path().string() + ": " + ErrorCode.message());
            }
            if (fs::is_regular_file(Status) && !i_rCallback(It->path()))
            {
                return ZEL::Result::OkButPartial;
            }
            It.increment(ErrorCode);
            if (ErrorCode)
            {
                return LogWalkFailure(i_rRoot, ErrorCode.message());
            }
        }
    }
    catch (fs::filesystem_error const& rException)
    {
        return LogWalkFailure(i_rRoot, rException.what());
    }
    return ZEL::Result::Ok;
}

bool ExtensionMatches(fs::path const& i_rExtension, fs::path const& i_rListed)
{
    return boost::algorithm::iequals(i_rExtension.native(), i_rListed.native());
}

// Walks every root in turn with a callback that never stops the walk.
template <class TCollect>
TPaths Collect(TPaths const& i_rRoots, TDirectoryOperationFlags i_Flags, TCollect i_Collect)
{
    TPaths Files;
    TFileCallback const Callback = [&Files, &i_Collect](fs::path const& i_rFile)
    {
        i_Collect(Files, i_rFile);
        return true;
    };
    for (fs::path const& rRoot : i_rRoots)
    {
        ForEachFile(rRoot, Callback, i_Flags);
    }
    return Files;
}
} // namespace

ZEL::IResult ForEachFile(fs::path const& i_rRoot, TFileCallback const& i_rCallback, TDirectoryOperationFlags i_Flags)
{
    if (i_Flags.IsSet(EDirectoryOperationFlag::ERecursive))
    {
        return Walk<fs::recursive_directory_iterator>(i_rRoot, i_rCallback);
    }
    return Walk<fs::directory_iterator>(i_rRoot, i_rCallback);
}

ZEL::IResult ForEachFile(fs::path const& i_rRoot, TPaths const& i_rExtensions, TFileCallback const& i_rCallback,
                         TDirectoryOperationFlags i_Flags)
{
    if (i_rExtensions.empty())
    {
        return ForEachFile(i_rRoot, i_rCallback, i_Flags);
    }
    TFileCallback const Filtered = [&i_rExtensions, &i_rCallback](fs::path const& i_rFile)
    {
        fs::path const Extension = i_rFile.extension();
        for (fs::path const& rListed : i_rExtensions)
        {
            if (ExtensionMatches(Extension, rListed))
            {
                return i_rCallback(i_rFile);
            }
        }
        return true;
    };
    return ForEachFile(i_rRoot, Filtered, i_Flags);
}

TPaths ListFiles(fs::path const& i_rRoot, TDirectoryOperationFlags i_Flags)
{
    return ListFiles(TPaths{i_rRoot}, i_Flags);
}

TPaths ListFiles(TPaths const& i_rRoots, TDirectoryOperationFlags i_Flags)
{
    return Collect(i_rRoots, i_Flags, [](TPaths& o_rFiles, fs::path const& i_rFile) { o_rFiles.push_back(i_rFile); });
}

TPaths ListFiles(fs::path const& i_rRoot, TPaths const& i_rExtensions, TDirectoryOperationFlags i_Flags)
{
    return ListFiles(TPaths{i_rRoot}, i_rExtensions, i_Flags);
}

TPaths ListFiles(TPaths const& i_rRoots, TPaths const& i_rExtensions, TDirectoryOperationFlags i_Flags)
{
    if (i_rExtensions.empty())
    {
        return ListFiles(i_rRoots, i_Flags);
    }
    return Collect(i_rRoots, i_Flags,
                   [&i_rExtensions](TPaths& o_rFiles, fs::path const& i_rFile)
                   {
                       fs::path const Extension = i_rFile.extension();
                       for (fs::path const& rListed : i_rExtensions)
                       {
                           if (ExtensionMatches(Extension, rListed))
                           {
                               o_rFiles.push_back(i_rFile);
                           }
                       }
                   });
}

TPaths ListFiles(fs::path const& i_rRoot, TFilePredicate const& i_rPredicate, TDirectoryOperationFlags i_Flags)
{
    return ListFiles(TPaths{i_rRoot}, i_rPredicate, i_Flags);
}

TPaths ListFiles(TPaths const& i_rRoots, TFilePredicate const& i_rPredicate, TDirectoryOperationFlags i_Flags)
{
    return Collect(i_rRoots, i_Flags,
                   [&i_rPredicate](TPaths& o_rFiles, fs::path const& i_rFile)
                   {
                       if (i_rPredicate(i_rFile))
                       {
                           o_rFiles.push_back(i_rFile);
                       }
                   });
}

ZEL::IResult EnsureDirectoryExists(fs::path const& i_rPath)
{
    boost::system::error_code ErrorCode;
    fs::file_status const Status = fs::status(i_rPath, ErrorCode);
    if (fs::is_directory(Status))
    {
        return ZEL::Result::Ok;
    }
    if (fs::exists(Status))
    {
        // A file (or anything but a directory) at the path: its callers must not take it for a directory.
        ErrorCode.assign(ENOTDIR, boost::system::system_category());
    }
    else
    {
        ErrorCode.clear();
        fs::create_directories(i_rPath, ErrorCode);
    }
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Unable to create path %1%: %2%", i_rPath, ErrorCode.message());
        return ZEL::Result::Failed;
    }
    LOG_FORMAT(LogCategory(), Info, "Created directory: %1%", i_rPath);
    return ZEL::Result::Ok;
}

ZEL::IResult DirectoryExists(fs::path const& i_rPath)
{
    boost::system::error_code ErrorCode;
    return fs::is_directory(i_rPath, ErrorCode) ? ZEL::Result::Ok : ZEL::Result::NotFound;
}
} // namespace UtilsFileSystem
