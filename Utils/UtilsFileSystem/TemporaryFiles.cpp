#include "Utils/UtilsFileSystem/TemporaryFiles.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <dirent.h>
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
#include <random>
#include <thread>
#include <vector>

namespace UtilsFileSystem
{
namespace
{
constexpr char s_Marker[] = ".quennet-";
constexpr std::size_t s_MarkerSize = sizeof(s_Marker) - 1;
constexpr std::size_t s_TokenSize = 8;
constexpr char s_TokenCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char s_LockSuffix[] = ".lock";
constexpr char s_MadeTag[] = "-";
constexpr char s_OlderTag[] = ".older-";
constexpr std::size_t s_MaxNumberSize = 20;
// Room left in a file name for what others append to a temporary's name (SQLite's "-journal").
constexpr std::size_t s_MaxHintSize =
    255 - s_MarkerSize - s_TokenSize - 1 - s_MaxNumberSize - (sizeof(s_OlderTag) - 1) - 16;
constexpr int s_Attempts = 100;

enum class EKind
{
    ENone,
    ELock,
    EMade,
    EOlder
};

// What a file name is: its kind, the owner token, and where its hint starts.
struct IName
{
    EKind m_Kind = EKind::ENone;
    std::string m_Owner;
    std::size_t m_HintStart = 0;
};

bool IsTokenCharacter(char i_Char)
{
    return (i_Char >= '0' && i_Char <= '9') || (i_Char >= 'A' && i_Char <= 'Z') || (i_Char >= 'a' && i_Char <= 'z');
}

IName ParseName(std::string const& i_rName)
{
    IName name;
    std::size_t at = s_MarkerSize + s_TokenSize;
    if (i_rName.size() <= at || i_rName.compare(0, s_MarkerSize, s_Marker) != 0 ||
        !std::all_of(i_rName.begin() + s_MarkerSize, i_rName.begin() + at, IsTokenCharacter))
        return name;
    name.m_Owner = i_rName.substr(s_MarkerSize, s_TokenSize);
    if (i_rName.compare(at, std::string::npos, s_LockSuffix) == 0)
    {
        name.m_Kind = EKind::ELock;
        return name;
    }
    if (i_rName[at] != '-')
        return name;
    std::size_t const Digits = ++at;
    while (at < i_rName.size() && at - Digits < s_MaxNumberSize && i_rName[at] >= '0' && i_rName[at] <= '9')
        ++at;
    if (at == Digits || (i_rName[Digits] == '0' && at - Digits > 1))
        return name;
    for (auto const& [pTag, Kind] : {std::pair{s_MadeTag, EKind::EMade}, std::pair{s_OlderTag, EKind::EOlder}})
    {
        std::size_t const Size = std::char_traits<char>::length(pTag);
        if (i_rName.compare(at, Size, pTag) == 0)
        {
            name.m_Kind = Kind;
            name.m_HintStart = at + Size;
            return name;
        }
    }
    return name;
}

// The hint cut to fit (never inside a UTF-8 sequence), with no slash.
std::string FittedHint(std::string const& i_rHint)
{
    std::size_t size = std::min(i_rHint.size(), s_MaxHintSize);
    while (size > 0 && size < i_rHint.size() && (static_cast<unsigned char>(i_rHint[size]) & 0xC0) == 0x80)
        --size;
    std::string hint = i_rHint.substr(0, size);
    std::replace(hint.begin(), hint.end(), '/', '_');
    return hint;
}

std::string RandomToken()
{
    thread_local std::mt19937_64 t_Random{std::random_device{}() ^
                                          std::hash<std::thread::id>{}(std::this_thread::get_id())};
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof(s_TokenCharacters) - 2);
    std::string token;
    for (std::size_t i = 0; i < s_TokenSize; ++i)
        token += s_TokenCharacters[Pick(t_Random)];
    return token;
}

std::string LockName(std::string const& i_rOwner)
{
    return s_Marker + i_rOwner + s_LockSuffix;
}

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
        o_rOwner = RandomToken();
        boost::filesystem::path const Path = i_rDirectory / LockName(o_rOwner);
        int const Descriptor = ::open(Path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Descriptor < 0)
        {
            errorNumber = errno;
            continue;
        }
        struct stat Status = {};
        bool const bLocked = ::flock(Descriptor, LOCK_EX | LOCK_NB) == 0 || IsWithoutLocks(errno);
        errorNumber = bLocked ? 0 : EWOULDBLOCK;
        if (bLocked && ::fstat(Descriptor, &Status) == 0 && Status.st_nlink > 0)
            return Descriptor;
        ::close(Descriptor);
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
            ILock lock;
            lock.m_Path = i_rDirectory;
            lock.m_Descriptor = MakeLock(i_rDirectory, lock.m_Owner);
            if (lock.m_Descriptor < 0)
                return errno;
            found = m_Locks.emplace(i_rDirectory.string(), std::move(lock)).first;
        }
        ILock& rLock = found->second;
        int errorNumber = EEXIST;
        for (int attempt = 0; attempt < s_Attempts && errorNumber == EEXIST; ++attempt)
        {
            std::string const Name = s_Marker + rLock.m_Owner + "-" + std::to_string(rLock.m_Next++) +
                                     (i_bMade ? s_MadeTag : s_OlderTag) + FittedHint(i_rHint);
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
    // Removes the entry with i_Remove and forgets it.
    template <typename TRemove>
    void Remove(boost::filesystem::path const& i_rTemporary, TRemove const& i_Remove)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        i_Remove(i_rTemporary);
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
    // The lock of this process's entries in one directory.
    struct ILock
    {
        boost::filesystem::path m_Path;
        std::string m_Owner;
        int m_Descriptor = -1;
        std::uint64_t m_Next = 1;
        std::size_t m_Entries = 0;
    };
    using TNames = std::map<std::string, ILive>;
    using TLocks = std::map<std::string, ILock>;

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
        ::unlink((i_Lock->second.m_Path / LockName(i_Lock->second.m_Owner)).c_str());
        ::close(i_Lock->second.m_Descriptor);
        m_Locks.erase(i_Lock);
    }

    mutable std::mutex m_Mutex;
    TNames m_Names;
    TLocks m_Locks;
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

// The part of a temporary directory's name that the files in it carry first.
std::string ContentPrefix(std::string const& i_rDirectoryName)
{
    IName const Name = ParseName(i_rDirectoryName);
    return Name.m_Kind == EKind::EMade ? i_rDirectoryName.substr(0, Name.m_HintStart) : i_rDirectoryName + "-";
}

// Removes the directory with the files in it when every entry in it is a regular file named for it
// (TemporaryContentName); otherwise leaves it whole. Whether the directory went.
bool RemoveOwnDirectory(int i_ParentDescriptor, std::string const& i_rName)
{
    int const Descriptor =
        ::openat(i_ParentDescriptor, i_rName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Descriptor < 0)
        return false;
    DIR* const pDirectory = ::fdopendir(Descriptor);
    if (pDirectory == nullptr)
    {
        ::close(Descriptor);
        return false;
    }
    std::string const Prefix = ContentPrefix(boost::filesystem::path(i_rName).filename().string());
    std::vector<std::string> files;
    bool bOwn = true;
    while (dirent const* pEntry = ::readdir(pDirectory))
    {
        std::string const Name = pEntry->d_name;
        if (Name == "." || Name == "..")
            continue;
        struct stat Status = {};
        bOwn = bOwn && Name.compare(0, Prefix.size(), Prefix) == 0 &&
               ::fstatat(Descriptor, Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(Status.st_mode);
        files.push_back(Name);
    }
    if (bOwn)
    {
        for (std::string const& rFile : files)
            ::unlinkat(Descriptor, rFile.c_str(), 0);
    }
    ::closedir(pDirectory);
    return bOwn && ::unlinkat(i_ParentDescriptor, i_rName.c_str(), AT_REMOVEDIR) == 0;
}

// Removes a file, a second name or a directory made here.
void RemoveEntry(boost::filesystem::path const& i_rPath)
{
    struct stat Status = {};
    if (::lstat(i_rPath.c_str(), &Status) != 0)
        return;
    if (S_ISDIR(Status.st_mode))
        RemoveOwnDirectory(AT_FDCWD, i_rPath.string());
    else
        ::unlink(i_rPath.c_str());
}

// Whether the owner's entries may go: its lock file is gone, or its lock was taken here (o_rLock then holds it,
// to be released once they went).
bool IsOwnerGone(int i_DirectoryDescriptor, std::string const& i_rOwner, int& o_rLock)
{
    o_rLock = ::openat(i_DirectoryDescriptor, LockName(i_rOwner).c_str(),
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

// Removes an entry of an owner that is gone; whether it went.
bool RemoveLeftover(int i_DirectoryDescriptor, std::string const& i_rEntry, IName const& i_rName,
                    boost::filesystem::path const& i_rDirectory)
{
    struct stat Status = {};
    if (::fstatat(i_DirectoryDescriptor, i_rEntry.c_str(), &Status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    switch (i_rName.m_Kind)
    {
    case EKind::EMade:
        if (S_ISDIR(Status.st_mode))
            return RemoveOwnDirectory(i_DirectoryDescriptor, i_rEntry);
        return S_ISREG(Status.st_mode) && ::unlinkat(i_DirectoryDescriptor, i_rEntry.c_str(), 0) == 0;
    case EKind::EOlder:
    {
        std::string const Final = i_rEntry.substr(i_rName.m_HintStart);
        struct stat FinalStatus = {};
        if ((S_ISREG(Status.st_mode) || S_ISLNK(Status.st_mode)) &&
            ::fstatat(i_DirectoryDescriptor, Final.c_str(), &FinalStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
            FinalStatus.st_dev == Status.st_dev && FinalStatus.st_ino == Status.st_ino)
            return ::unlinkat(i_DirectoryDescriptor, i_rEntry.c_str(), 0) == 0;
        LOG_FORMAT(LogCategory(), Warn,
                   "Kept %1%: it holds the file that stood at %2% before a download that was stopped replaced it",
                   DebugServices::TextForLog((i_rDirectory / i_rEntry).string()),
                   DebugServices::TextForLog((i_rDirectory / Final).string()));
        return false;
    }
    default:
        return false;
    }
}
} // namespace

bool IsTemporaryName(std::string const& i_rName)
{
    EKind const Kind = ParseName(i_rName).m_Kind;
    return Kind == EKind::EMade || Kind == EKind::EOlder;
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
    return ContentPrefix(i_rTemporaryDirectory.filename().string()) + i_rHint;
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
    LiveNames().Remove(i_rTemporary, &RemoveEntry);
}

std::size_t RemoveMadeTemporaries()
{
    return LiveNames().RemoveMade(&RemoveEntry);
}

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
    // The entries by owner, each owner's lock file last.
    std::map<std::string, std::vector<std::pair<std::string, IName>>> owners;
    while (dirent const* pEntry = ::readdir(pDirectory))
    {
        IName Name = ParseName(pEntry->d_name);
        if (Name.m_Kind != EKind::ENone && Name.m_Kind != EKind::ELock)
            owners[Name.m_Owner].emplace_back(pEntry->d_name, std::move(Name));
        else if (Name.m_Kind == EKind::ELock)
            owners[Name.m_Owner];
    }
    std::size_t removed = 0;
    for (auto const& [rOwner, rEntries] : owners)
    {
        int lock = -1;
        if (LiveNames().Owns(rOwner) || !IsOwnerGone(Descriptor, rOwner, lock))
            continue;
        for (auto const& [rEntry, rName] : rEntries)
            removed += RemoveLeftover(Descriptor, rEntry, rName, i_rDirectory) ? 1 : 0;
        if (lock >= 0)
        {
            if (::unlinkat(Descriptor, LockName(rOwner).c_str(), 0) == 0)
                ++removed;
            ::close(lock);
        }
    }
    ::closedir(pDirectory);
    if (removed != 0)
        LOG_FORMAT(LogCategory(), Info, "Removed %1% unfinished files left in %2% by a run that ended",
                   removed, DebugServices::TextForLog(i_rDirectory.string()));
    return removed;
}
} // namespace UtilsFileSystem
