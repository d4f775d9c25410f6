#include "Utils/UtilsFileSystem/ProtectedSave.h"

#include "Core/DebugServices/Log.h"
#include "Core/TypesInterface/ZELResultCombiner.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"
#include "Utils/UtilsFileSystem/ProtectedSaveSteps.h"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace UtilsFileSystem
{
namespace
{
std::atomic<VProtectedSaveSteps*> s_pInstalledSteps{nullptr};

VProtectedSaveSteps& Steps()
{
    static VProtectedSaveSteps s_FileSystemSteps;
    VProtectedSaveSteps* const pInstalled = s_pInstalledSteps.load();
    return pInstalled != nullptr ? *pInstalled : s_FileSystemSteps;
}

bool Exists(fs::path const& i_rPath)
{
    boost::system::error_code Ignored;
    return fs::exists(fs::symlink_status(i_rPath, Ignored));
}

// The name the new data is written under before it is complete and on disk: only then is it renamed to the
// intermediate path, so a file there is always complete.
fs::path MakeTemporaryPath(fs::path const& i_rPath)
{
    fs::path Path = MakeIntermediatePath(i_rPath);
    Path += ".tmp";
    return Path;
}

// Ok when the path is gone (or never was); OkButPartial, logged at Warn, when it could not be removed.
ZEL::IResult RemoveLeftover(fs::path const& i_rPath)
{
    boost::system::error_code ErrorCode;
    Steps().Remove(i_rPath, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Warn, "Protected save: file [%1%] couldn't be removed: %2%", i_rPath.string(),
                   ErrorCode.message());
        return ZEL::Result::OkButPartial;
    }
    return ZEL::Result::Ok;
}

// Removes what a save left at the temporary path when it failed.
void RemoveFailedSaveData(fs::path const& i_rTemporary)
{
    boost::system::error_code ErrorCode;
    Steps().Remove(i_rTemporary, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Failed to remove intermediate file [%1%]: %2%", i_rTemporary.string(),
                   ErrorCode.message());
    }
}

// Moves the main file (when there is one) to the backup path, the intermediate file to the main path, makes
// the moves durable and removes the backup.
ZEL::IResult CompleteSave(fs::path const& i_rPath, fs::path const& i_rIntermediate)
{
    fs::path const Backup = MakeBackupPath(i_rPath);
    boost::system::error_code ErrorCode;
    if (Exists(i_rPath))
    {
        Steps().Rename(i_rPath, Backup, ErrorCode);
        if (ErrorCode)
        {
            LOG_FORMAT(LogCategory(), Error, "Protected save: existing file [%1%] could not be moved to [%2%]: %3%",
                       i_rPath, Backup, ErrorCode.message());
            return ZEL::Result::Failed;
        }
    }
    Steps().Rename(i_rIntermediate, i_rPath, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Protected save: new file [%1%] could not be moved to [%2%]: %3%",
                   i_rIntermediate, i_rPath, ErrorCode.message());
        return ZEL::Result::Failed;
    }
    ZEL::IResultCombiner Result;
    fs::path const Directory = i_rPath.has_parent_path() ? i_rPath.parent_path() : fs::path(".");
    if (int const ErrorNumber = Steps().Sync(Directory, true); ErrorNumber != 0)
    {
        LOG_FORMAT(LogCategory(), Warn, "Protected save: directory [%1%] could not be flushed: %2%", Directory,
                   Detail::ErrorText(ErrorNumber));
        Result += ZEL::Result::OkButPartial;
    }
    Result += RemoveLeftover(Backup);
    return Result.Result();
}
} // namespace

int VProtectedSaveSteps::Sync(fs::path const& i_rPath, bool i_bDirectory)
{
    int const Fd = ::open(i_rPath.c_str(), O_RDONLY | O_CLOEXEC | (i_bDirectory ? O_DIRECTORY : 0));
    if (Fd < 0)
    {
        return errno;
    }
    int const ErrorNumber = ::fsync(Fd) == 0 ? 0 : errno;
    ::close(Fd);
    return ErrorNumber;
}

void VProtectedSaveSteps::Rename(fs::path const& i_rFrom, fs::path const& i_rTo, boost::system::error_code& o_rError)
{
    fs::rename(i_rFrom, i_rTo, o_rError);
}

void VProtectedSaveSteps::Remove(fs::path const& i_rPath, boost::system::error_code& o_rError)
{
    fs::remove(i_rPath, o_rError);
}

VProtectedSaveSteps* SetProtectedSaveSteps(VProtectedSaveSteps* i_pSteps)
{
    return s_pInstalledSteps.exchange(i_pSteps);
}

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
    // main path for a later load to take as good; and the data reaches the intermediate path only once
    // complete, so a save that stops while writing never leaves cut-short data where a load would take it
    // as complete.
    fs::path const Temporary = MakeTemporaryPath(i_rPath);
    fs::path const Intermediate = MakeIntermediatePath(i_rPath);
    RemoveLeftover(Temporary);
    ZEL::IResult const Result = i_rSave(Temporary);
    if (!Result)
    {
        RemoveFailedSaveData(Temporary);
        return Result;
    }
    if (int const ErrorNumber = Steps().Sync(Temporary, false); ErrorNumber != 0)
    {
        LOG_FORMAT(LogCategory(), Error, "Protected save: new file [%1%] could not be flushed to disk: %2%",
                   Temporary, Detail::ErrorText(ErrorNumber));
        RemoveFailedSaveData(Temporary);
        return ZEL::Result::FileIOFailure;
    }
    boost::system::error_code ErrorCode;
    Steps().Rename(Temporary, Intermediate, ErrorCode);
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Protected save: new file [%1%] could not be moved to [%2%]: %3%",
                   Temporary, Intermediate, ErrorCode.message());
        RemoveFailedSaveData(Temporary);
        return ZEL::Result::Failed;
    }
    return CompleteSave(i_rPath, Intermediate);
}

ZEL::IResult ProtectedLoad(TFileFunction const& i_rLoad, fs::path const& i_rPath)
{
    fs::path const Intermediate = MakeIntermediatePath(i_rPath);
    fs::path const Backup = MakeBackupPath(i_rPath);
    bool const bMain = Exists(i_rPath);
    bool const bNew = Exists(Intermediate);
    bool const bOld = Exists(Backup);
    if (fs::path const Temporary = MakeTemporaryPath(i_rPath); Exists(Temporary))
    {
        RemoveLeftover(Temporary); // a save stopped before its data was complete: never used
    }
    if (bNew && (bMain || !bOld))
    {
        // A save stopped before the main file was moved aside: the main file (or none) is what was saved
        // last in full, or a stale backup stands beside a good main file. The new data is complete, but its
        // save did not finish: it is not used, and the next save replaces it.
        LOG_FORMAT(LogCategory(), Warn,
                   "Interrupted save detected for [%1%], ignoring the new data [%2%] of the save that did not finish",
                   i_rPath, Intermediate);
        if (bOld)
        {
            RemoveLeftover(Backup);
        }
    }
    else if (bNew)
    {
        // Stopped between the two moves: the new data is complete (it was flushed before it got its name).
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
        Steps().Rename(Backup, i_rPath, ErrorCode);
        if (ErrorCode)
        {
            LOG_FORMAT(LogCategory(), Warn, "Failed to restore backup: %1%", ErrorCode.message());
        }
    }
    return i_rLoad(i_rPath);
}
} // namespace UtilsFileSystem
