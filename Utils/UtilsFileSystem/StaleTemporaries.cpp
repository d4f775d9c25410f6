// The clean-up of what ended processes left (RemoveStaleTemporaries in TemporaryFiles.h).
#include "Utils/UtilsFileSystem/TemporaryFiles.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"
#include "Utils/UtilsFileSystem/TemporaryNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

namespace UtilsFileSystem
{
namespace
{
using Detail::ETemporaryKind;
using Detail::ITemporaryName;

// Whether the owner's entries may go: its lock file is gone (it goes after the owner's last entry), or its lock
// was taken here without waiting (o_rLock then holds it until they went).
bool IsOwnerGone(int i_DirectoryDescriptor, std::string const& i_rOwner, int& o_rLock)
{
    o_rLock = ::openat(i_DirectoryDescriptor, Detail::LockName(i_rOwner).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (o_rLock < 0)
        return errno == ENOENT;
    struct stat Status = {};
    if (::fstat(o_rLock, &Status) == 0 && S_ISREG(Status.st_mode) && ::flock(o_rLock, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(o_rLock);
    o_rLock = -1;
    return false;
}

// The entries of a directory that are no temporaries, by inode (a second name is compared with them by file).
using TOtherNames = std::multimap<ino_t, std::string>;

// Whether another name in the directory is the same file as the entry's status.
bool HasOtherName(int i_DirectoryDescriptor, TOtherNames const& i_rOthers, struct stat const& i_rStatus)
{
    auto const Same = i_rOthers.equal_range(i_rStatus.st_ino);
    for (auto other = Same.first; other != Same.second; ++other)
    {
        struct stat Status = {};
        if (::fstatat(i_DirectoryDescriptor, other->second.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 &&
            Status.st_dev == i_rStatus.st_dev && Status.st_ino == i_rStatus.st_ino)
            return true;
    }
    return false;
}

// Removes an entry of an owner that is gone; whether it went.
bool RemoveLeftover(int i_DirectoryDescriptor, std::string const& i_rEntry, ITemporaryName const& i_rName,
                    TOtherNames const& i_rOthers, boost::filesystem::path const& i_rDirectory)
{
    struct stat Status = {};
    if (::fstatat(i_DirectoryDescriptor, i_rEntry.c_str(), &Status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (i_rName.m_Kind == ETemporaryKind::EMade)
    {
        if (S_ISDIR(Status.st_mode))
            return Detail::RemoveTemporaryDirectory(i_DirectoryDescriptor, i_rEntry);
        return S_ISREG(Status.st_mode) && ::unlinkat(i_DirectoryDescriptor, i_rEntry.c_str(), 0) == 0;
    }
    // A second name: needless while the file has another name beside it (its final path, unless a commit that
    // was stopped had replaced that), else the only copy of an older file. Its name after the tag is the final
    // path's, cut when that was too long to fit.
    if ((S_ISREG(Status.st_mode) || S_ISLNK(Status.st_mode)) && HasOtherName(i_DirectoryDescriptor, i_rOthers, Status))
        return ::unlinkat(i_DirectoryDescriptor, i_rEntry.c_str(), 0) == 0;
    LOG_FORMAT(LogCategory(), Warn,
               "Kept %1%: it holds the file that stood at %2% before a download that was stopped replaced it",
               DebugServices::TextForLog((i_rDirectory / i_rEntry).string()),
               DebugServices::TextForLog((i_rDirectory / Detail::FinalNameOf(i_rEntry, i_rName)).string()));
    return false;
}
} // namespace

std::size_t RemoveStaleTemporaries(boost::filesystem::path const& i_rDirectory)
{
    int const Descriptor = ::open(i_rDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Descriptor < 0)
        return 0;
    DIR* const pDirectory = ::fdopendir(Descriptor);
    if (pDirectory == nullptr)
    {
        ::close(Descriptor);
        return 0;
    }
    std::map<std::string, std::vector<std::pair<std::string, ITemporaryName>>> owners;
    TOtherNames others;
    while (dirent const* pEntry = ::readdir(pDirectory))
    {
        ITemporaryName Name = Detail::ParseTemporaryName(pEntry->d_name);
        if (Name.m_Kind == ETemporaryKind::ELock)
            owners[Name.m_Owner];
        else if (Name.m_Kind != ETemporaryKind::ENone)
            owners[Name.m_Owner].emplace_back(pEntry->d_name, std::move(Name));
        else
            others.emplace(pEntry->d_ino, pEntry->d_name);
    }
    std::size_t removed = 0;
    for (auto const& [rOwner, rEntries] : owners)
    {
        // This process's own owners are live whatever the file system's locks say (some give a process its own
        // lock again).
        int lock = -1;
        if (Detail::IsLiveOwner(rOwner) || !IsOwnerGone(Descriptor, rOwner, lock))
            continue;
        for (auto const& [rEntry, rName] : rEntries)
            removed += RemoveLeftover(Descriptor, rEntry, rName, others, i_rDirectory) ? 1 : 0;
        if (lock >= 0)
        {
            removed += ::unlinkat(Descriptor, Detail::LockName(rOwner).c_str(), 0) == 0 ? 1 : 0;
            ::close(lock);
        }
    }
    ::closedir(pDirectory); // and with it the descriptor
    if (removed != 0)
        LOG_FORMAT(LogCategory(), Info, "Removed %1% unfinished files left in %2% by a run that ended", removed,
                   DebugServices::TextForLog(i_rDirectory.string()));
    return removed;
}
} // namespace UtilsFileSystem
