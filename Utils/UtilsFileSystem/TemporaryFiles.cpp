#include "Utils/UtilsFileSystem/TemporaryFiles.h"

#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/TemporaryNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace UtilsFileSystem
{
namespace
{
constexpr int s_Attempts = 100;

// A lock that cannot be taken because the file system has none: nothing is protected there, and a clean-up
// cannot take such a lock either, so it removes nothing there.
bool IsWithoutLocks(int i_ErrorNumber)
{
    return i_ErrorNumber == ENOLCK || i_ErrorNumber == EOPNOTSUPP || i_ErrorNumber == EINVAL ||
           i_ErrorNumber == ENOSYS;
}

// Creates the lock file of a new owner token in the directory and takes its lock: its descriptor and token, or -1
// with errno set. A lock file a clean-up took and removed in between is given up for a new one.
int MakeLock(boost::filesystem::path const& i_rDirectory, std::string& o_rOwner)
{
    int errorNumber = EEXIST;
    for (int attempt = 0; attempt < s_Attempts && (errorNumber == EEXIST || errorNumber == EWOULDBLOCK); ++attempt)
    {
        o_rOwner = Detail::NewOwnerToken();
        boost::filesystem::path const Path = i_rDirectory / Detail::LockName(o_rOwner);
        int const Descriptor = ::open(Path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Descriptor < 0)
        {
            errorNumber = errno;
            continue;
        }
        struct stat Status = {};
        if ((::flock(Descriptor, LOCK_EX | LOCK_NB) == 0 || IsWithoutLocks(errno)) &&
            ::fstat(Descriptor, &Status) == 0 && Status.st_nlink > 0)
            return Descriptor;
        ::close(Descriptor);
        errorNumber = EWOULDBLOCK;
    }
    errno = errorNumber;
    return -1;
}

// The temporaries this process made and has not renamed or removed yet, by name (their owner tokens and numbers
// tell them apart, however their directories are spelled): whether it made the entry (a file, a directory) or gave
// an existing one a second name, its path and its directory's lock. Entries are made and renamed under its mutex,
// so that neither a clean-up nor the removal at the process's end comes between the two steps. Never destroyed:
// files may still be handled while the process exits.
class VLiveNames
{
public:
    // Makes a new entry under a fresh name for the hint with i_Make (false, errno set, when it failed) and
    // registers it: 0 with its path, or the error number of the failure, ECANCELED (nothing made) once RemoveMade
    // ran.
    template <typename TMake>
    int Make(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint, bool i_bMade,
             boost::filesystem::path& o_rPath, TMake const& i_Make)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (m_bClosed)
            return ECANCELED;
        auto found = m_Locks.find(i_rDirectory.string());
        if (found == m_Locks.end())
        {
            if (int const ErrorNumber = AddLock(i_rDirectory); ErrorNumber != 0)
                return ErrorNumber;
            found = m_Locks.find(i_rDirectory.string());
        }
        ILock& rLock = found->second;
        int errorNumber = EEXIST;
        for (int attempt = 0; attempt < s_Attempts && errorNumber == EEXIST; ++attempt)
        {
            std::string const Name = Detail::TemporaryName(rLock.m_Owner, m_Next++, i_bMade, i_rHint);
            boost::filesystem::path const Path = i_rDirectory / Name;
            if (!i_Make(Path.c_str()))
            {
                errorNumber = errno;
                continue;
            }
            ++rLock.m_Entries;
            m_Names.emplace(Name, ILive{Path, i_bMade, found->first});
            o_rPath = Path;
            return 0;
        }
        if (rLock.m_Entries == 0)
            DropLock(found);
        return errorNumber;
    }
    // Renames the entry onto the final path and forgets it: 0, or the error number of the failed rename, or, once
    // RemoveMade ran, ECANCELED for an entry that was not a second name (only an older file may still be put
    // back).
    int Rename(boost::filesystem::path const& i_rTemporary, boost::filesystem::path const& i_rFinal)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        auto const Found = m_Names.find(i_rTemporary.filename().string());
        if (m_bClosed && (Found == m_Names.end() || Found->second.m_bMade))
            return ECANCELED;
        if (std::rename(i_rTemporary.c_str(), i_rFinal.c_str()) != 0)
            return errno;
        if (Found != m_Names.end())
            Forget(Found);
        return 0;
    }
    // Forgets the entry, removed meanwhile (while registered, its directory's lock is held).
    void Remove(boost::filesystem::path const& i_rTemporary)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (auto const Found = m_Names.find(i_rTemporary.filename().string()); Found != m_Names.end())
            Forget(Found);
    }
    // Whether the owner token is one of this process's.
    bool Owns(std::string const& i_rOwner) const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return std::any_of(m_Locks.begin(), m_Locks.end(),
                           [&i_rOwner](auto const& i_rEntry) { return i_rEntry.second.m_Owner == i_rOwner; });
    }
    // Refuses every later Make, and every Rename of an entry made here, then removes (with i_Remove) and forgets
    // every entry made here; returns how many.
    template <typename TRemove>
    std::size_t RemoveMade(TRemove const& i_Remove)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_bClosed = true;
        std::size_t removed = 0;
        for (auto it = m_Names.begin(); it != m_Names.end();)
        {
            if (!it->second.m_bMade)
            {
                ++it;
                continue;
            }
            i_Remove(it->second.m_Path);
            it = Forget(it);
            ++removed;
        }
        return removed;
    }

private:
    struct ILive
    {
        boost::filesystem::path m_Path;
        bool m_bMade = false;
        std::string m_Directory;
    };
    // The lock of this process's entries in one directory: its owner token's lock file there, and the descriptor
    // holding its lock unless that is the one of its file system's owner (a hard link to its lock file).
    struct ILock
    {
        boost::filesystem::path m_Path;
        std::string m_Owner;
        dev_t m_Device = 0;
        int m_Descriptor = -1;
        std::size_t m_Entries = 0;
    };
    // The owner token of one file system, whose lock file each directory there gets as a hard link: however many
    // directories hold entries, one descriptor holds their lock. The directories holding a link.
    struct IOwner
    {
        std::string m_Token;
        int m_Descriptor = -1;
        std::set<std::string> m_Directories;
    };
    using TNames = std::map<std::string, ILive>;
    using TLocks = std::map<std::string, ILock>;

    // Gives the directory a lock held by this process: a link to its file system's lock file, or, where that
    // cannot be made (a file system without hard links), a lock file of its own. 0, or the error number.
    int AddLock(boost::filesystem::path const& i_rDirectory)
    {
        struct stat Status = {};
        if (::stat(i_rDirectory.c_str(), &Status) != 0)
            return errno;
        ILock lock;
        lock.m_Path = i_rDirectory;
        lock.m_Device = Status.st_dev;
        auto const Owner = m_Owners.find(Status.st_dev);
        if (Owner != m_Owners.end())
        {
            boost::filesystem::path const Linked = *Owner->second.m_Directories.begin();
            std::string const Name = Detail::LockName(Owner->second.m_Token);
            if (::link((Linked / Name).c_str(), (i_rDirectory / Name).c_str()) == 0)
            {
                lock.m_Owner = Owner->second.m_Token;
                Owner->second.m_Directories.insert(i_rDirectory.string());
                m_Locks.emplace(i_rDirectory.string(), std::move(lock));
                return 0;
            }
        }
        lock.m_Descriptor = MakeLock(i_rDirectory, lock.m_Owner);
        if (lock.m_Descriptor < 0)
            return errno;
        if (Owner == m_Owners.end())
        {
            m_Owners.emplace(Status.st_dev,
                             IOwner{lock.m_Owner, std::exchange(lock.m_Descriptor, -1), {i_rDirectory.string()}});
        }
        m_Locks.emplace(i_rDirectory.string(), std::move(lock));
        return 0;
    }
    TNames::iterator Forget(TNames::iterator i_Entry)
    {
        auto const Found = m_Locks.find(i_Entry->second.m_Directory);
        if (Found != m_Locks.end() && --Found->second.m_Entries == 0)
            DropLock(Found);
        return m_Names.erase(i_Entry);
    }
    // The lock file goes before its lock: a clean-up that opened it meanwhile finds nothing of this owner left.
    void DropLock(TLocks::iterator i_Lock)
    {
        ILock const& rLock = i_Lock->second;
        ::unlink((rLock.m_Path / Detail::LockName(rLock.m_Owner)).c_str());
        if (rLock.m_Descriptor >= 0)
        {
            ::close(rLock.m_Descriptor);
        }
        else if (auto const Owner = m_Owners.find(rLock.m_Device); Owner != m_Owners.end())
        {
            Owner->second.m_Directories.erase(i_Lock->first);
            if (Owner->second.m_Directories.empty())
            {
                ::close(Owner->second.m_Descriptor);
                m_Owners.erase(Owner);
            }
        }
        m_Locks.erase(i_Lock);
    }

    mutable std::mutex m_Mutex;
    TNames m_Names;
    TLocks m_Locks;
    std::map<dev_t, IOwner> m_Owners;
    // The number of the next entry: the names of this process's entries are all different (an owner token may
    // serve several directories).
    std::uint64_t m_Next = 1;
    bool m_bClosed = false;
};

VLiveNames& LiveNames()
{
    static VLiveNames* const s_pNames = new VLiveNames;
    return *s_pNames;
}

// Makes a new entry under a fresh temporary name with i_Make (which returns false, errno set, when it failed),
// registered as made here (i_bMade) or as a second name.
template <typename TMake>
ZEL::IResult MakeTemporary(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint, bool i_bMade,
                           boost::filesystem::path& o_rPath, TMake const& i_Make)
{
    int const ErrorNumber = LiveNames().Make(i_rDirectory, i_rHint, i_bMade, o_rPath, i_Make);
    if (ErrorNumber == 0)
        return ZEL::Result::Ok;
    ZEL::IResult const Result = Detail::FailureFromErrorNumber(ErrorNumber);
    errno = ErrorNumber;
    return Result;
}

// Removes a file, a second name or a directory made here.
void RemoveEntry(boost::filesystem::path const& i_rPath)
{
    struct stat Status = {};
    if (::lstat(i_rPath.c_str(), &Status) != 0)
        return;
    if (S_ISDIR(Status.st_mode))
        Detail::RemoveTemporaryDirectory(AT_FDCWD, i_rPath.string());
    else
        ::unlink(i_rPath.c_str());
}

} // namespace

bool Detail::IsLiveOwner(std::string const& i_rOwner)
{
    return LiveNames().Owns(i_rOwner);
}

bool IsTemporaryName(std::string const& i_rName)
{
    Detail::ETemporaryKind const Kind = Detail::ParseTemporaryName(i_rName).m_Kind;
    return Kind == Detail::ETemporaryKind::EMade || Kind == Detail::ETemporaryKind::EOlder;
}

bool IsReservedName(std::string const& i_rName)
{
    return Detail::ParseTemporaryName(i_rName).m_Kind != Detail::ETemporaryKind::ENone;
}

ZEL::IResult CreateTemporaryFile(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint,
                                 boost::filesystem::path& o_rPath, int& o_rDescriptor)
{
    o_rDescriptor = -1;
    return MakeTemporary(i_rDirectory, i_rHint, true, o_rPath, [&o_rDescriptor](char const* i_pPath) {
        o_rDescriptor = ::open(i_pPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return o_rDescriptor >= 0;
    });
}

ZEL::IResult CreateTemporaryDirectory(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint,
                                      boost::filesystem::path& o_rPath)
{
    return MakeTemporary(i_rDirectory, i_rHint, true, o_rPath,
                         [](char const* i_pPath) { return ::mkdir(i_pPath, 0700) == 0; });
}

std::string TemporaryContentName(boost::filesystem::path const& i_rTemporaryDirectory, std::string const& i_rHint)
{
    return Detail::ContentPrefix(i_rTemporaryDirectory.filename().string()) + i_rHint;
}

ZEL::IResult LinkTemporary(boost::filesystem::path const& i_rPath, boost::filesystem::path& o_rTemporary)
{
    boost::filesystem::path const Directory = i_rPath.has_parent_path() ? i_rPath.parent_path() : ".";
    return MakeTemporary(Directory, i_rPath.filename().string(), false, o_rTemporary, [&i_rPath](char const* i_pPath) {
        return ::linkat(AT_FDCWD, i_rPath.c_str(), AT_FDCWD, i_pPath, 0) == 0;
    });
}

bool RenameTemporary(boost::filesystem::path const& i_rTemporary, boost::filesystem::path const& i_rFinal)
{
    int const ErrorNumber = LiveNames().Rename(i_rTemporary, i_rFinal);
    errno = ErrorNumber;
    return ErrorNumber == 0;
}

void RemoveTemporary(boost::filesystem::path const& i_rTemporary)
{
    RemoveEntry(i_rTemporary);
    LiveNames().Remove(i_rTemporary);
}

std::size_t RemoveMadeTemporaries()
{
    return LiveNames().RemoveMade(&RemoveEntry);
}

} // namespace UtilsFileSystem
