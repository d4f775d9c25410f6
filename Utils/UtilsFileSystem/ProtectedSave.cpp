#include "Utils/UtilsFileSystem/ProtectedSave.h"

#include "Core/DebugServices/Log.h"
#include "Core/TypesInterface/ZELResultCombiner.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace UtilsFileSystem
{
namespace
{
bool Exists(fs::path const& i_rPath)
{
    boost::system::error_code Ignored;
    return fs::exists(fs::symlink_status(i_rPath, Ignored));
}

// Ok when the path is gone (or never was); OkButPartial, logged at Warn, when it could not be removed.
ZEL::IResult RemoveLeftover(fs::path const& i_rPath)
{
    boost::system::error_code ErrorCode;
    fs::remove(i_rPath, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Warn, "Protected save: file [%1%] couldn't be removed: %2%", i_rPath.string(),
                   ErrorCode.message());
        return ZEL::Result::OkButPartial;
    }
    return ZEL::Result::Ok;
}

// fsync of the file or directory at the path; 0 or the error number.
int SyncToDisk(fs::path const& i_rPath, int i_Flags)
{
    int const Fd = ::open(i_rPath.c_str(), O_RDONLY | O_CLOEXEC | i_Flags);
    if (Fd < 0)
    {
        return errno;
    }
    int const ErrorNumber = ::fsync(Fd) == 0 ? 0 : errno;
    ::close(Fd);
    return ErrorNumber;
}

// Moves the main file (when there is one) to the backup path, the intermediate file to the main path, makes
// the moves durable and removes the backup.
ZEL::IResult CompleteSave(fs::path const& i_rPath, fs::path const& i_rIntermediate)
{
    fs::path const Backup = MakeBackupPath(i_rPath);
    boost::system::error_code ErrorCode;
    if (Exists(i_rPath))
    {
        fs::rename(i_rPath, Backup, ErrorCode);
        if (ErrorCode)
        {
            LOG_FORMAT(LogCategory(), Error, "Protected save: existing file [%1%] could not be moved to [%2%]: %3%",
                       i_rPath, Backup, ErrorCode.message());
            return ZEL::Result::Failed;
        }
    }
    fs::rename(i_rIntermediate, i_rPath, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Protected save: new file [%1%] could not be moved to [%2%]: %3%",
                   i_rIntermediate, i_rPath, ErrorCode.message());
        return ZEL::Result::Failed;
    }
    ZEL::IResultCombiner Result;
    fs::path const Directory = i_rPath.has_parent_path() ? i_rPath.parent_path() : fs::path(".");
    if (int const ErrorNumber = SyncToDisk(Directory, O_DIRECTORY); ErrorNumber != 0)
    {
        LOG_FORMAT(LogCategory(), Warn, "Protected save: directory [%1%] could not be flushed: %2%", Directory,
                   boost::system::error_code(ErrorNumber, boost::system::system_category()).message());
        Result += ZEL::Result::OkButPartial;
    }
    Result += RemoveLeftover(Backup);
    return Result.Result();
}
} // namespace

fs::path MakeIntermediatePath(fs::path const& i_rPath)
{
    fs::path Path = i_rPath;
    Path += ".new";
    return Path;
}

fs::path MakeBackupPath(fs::path const& i_rPath)
{
    fs::path Path = i_rPath;
    Path += ".old";
    return Path;
}

ZEL::IResult ProtectedSave(TFileFunction const& i_rSave, fs::path const& i_rPath)
{
    // A first save goes through the intermediate path too, so that partial output never stands at the
    // main path for a later load to take as good.
    fs::path const Intermediate = MakeIntermediatePath(i_rPath);
    ZEL::IResult Result = i_rSave(Intermediate);
    if (Result)
    {
        int const ErrorNumber = SyncToDisk(Intermediate, 0);
        if (ErrorNumber == 0)
        {
            return CompleteSave(i_rPath, Intermediate);
        }
        LOG_FORMAT(LogCategory(), Error, "Protected save: new file [%1%] could not be flushed to disk: %2%",
                   Intermediate, boost::system::error_code(ErrorNumber, boost::system::system_category()).message());
        Result = ZEL::Result::FileIOFailure;
    }
    boost::system::error_code ErrorCode;
    fs::remove(Intermediate, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Failed to remove intermediate file [%1%]: %2%", Intermediate.string(),
                   ErrorCode.message());
    }
    return Result;
}

ZEL::IResult ProtectedLoad(TFileFunction const& i_rLoad, fs::path const& i_rPath)
{
    fs::path const Intermediate = MakeIntermediatePath(i_rPath);
    fs::path const Backup = MakeBackupPath(i_rPath);
    bool const bMain = Exists(i_rPath);
    bool const bNew = Exists(Intermediate);
    bool const bOld = Exists(Backup);
    if (bNew && (bMain || !bOld))
    {
        // Either the new data was being written (it may be cut short), or a stale backup stands beside a
        // good main file and a save stopped while writing.
        LOG_FORMAT(LogCategory(), Warn, "Interrupted save detected for [%1%], ignoring potentially corrupt new data [%2%]",
                   i_rPath, Intermediate);
        if (bOld)
        {
            RemoveLeftover(Backup);
        }
    }
    else if (bNew)
    {
        // Stopped between the two moves: the new data is complete (it was flushed before the first).
        LOG_FORMAT(LogCategory(), Warn, "Interrupted save detected for [%1%], attempting to complete save of new data [%2%]...",
                   i_rPath, Intermediate);
        CompleteSave(i_rPath, Intermediate);
    }
    else if (bOld && bMain)
    {
        RemoveLeftover(Backup);
    }
    else if (bOld)
    {
        LOG_FORMAT(LogCategory(), Warn, "File [%1%] not found but backup [%2%] is present, restoring backup...", i_rPath,
                   Backup);
        boost::system::error_code ErrorCode;
        fs::rename(Backup, i_rPath, ErrorCode);
        if (ErrorCode)
        {
            LOG_FORMAT(LogCategory(), Warn, "Failed to restore backup: %1%", ErrorCode.message());
        }
    }
    return i_rLoad(i_rPath);
}
} // namespace UtilsFileSystem
