#include "Utils/UtilsFileSystem/TemporaryFiles.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace UtilsFileSystem
{
namespace
{
constexpr char s_Prefix[] = ".unfinished-";
constexpr std::size_t s_PrefixSize = sizeof(s_Prefix) - 1;
constexpr std::size_t s_TokenSize = 8;
constexpr char s_TokenCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Room left in a file name for what others append to a temporary's name (SQLite's "-journal").
constexpr std::size_t s_MaxHintSize = 255 - s_PrefixSize - s_TokenSize - 1 - 16;
constexpr int s_Attempts = 100;

// The time by the clock that stamps files: where the system has a coarse clock for that, a file written after
// this moment never carries an earlier time.
timespec FileClockNow()
{
    timespec now{};
#if defined(CLOCK_REALTIME_COARSE)
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    ::clock_gettime(CLOCK_REALTIME, &now);
#endif
    return now;
}

// Taken while the program loads: what was last changed before it belongs to an earlier process.
timespec const s_ProcessStart = FileClockNow();

bool IsBeforeProcessStart(struct stat const& i_rStatus)
{
#if defined(__APPLE__)
    timespec const& rModified = i_rStatus.st_mtimespec;
#else
    timespec const& rModified = i_rStatus.st_mtim;
#endif
    return rModified.tv_sec < s_ProcessStart.tv_sec ||
           (rModified.tv_sec == s_ProcessStart.tv_sec && rModified.tv_nsec < s_ProcessStart.tv_nsec);
}

// The temporaries this process made and has not renamed or removed yet, by name (their random tokens tell them
// apart, however their directories are spelled): whether it made the entry (a file, a directory) or gave an
// existing one a second name, and its path. Entries are made and renamed under its lock, so that neither a clean-up
// nor the removal at the process's end comes between the two steps. Never destroyed: files may still be handled
// while the process exits.
class VLiveNames
{
public:
    // Runs i_Make (false, errno set, when it failed) and registers the entry it made: 0, or the error number of
    // the failure, ECANCELED (nothing made) once RemoveMade ran.
    template <typename TMake>
    int Make(std::string const& i_rName, boost::filesystem::path const& i_rPath, bool i_bMade, TMake const& i_Make)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (m_bClosed)
            return ECANCELED;
        if (!i_Make(i_rPath.c_str()))
            return errno;
        m_Names.emplace(i_rName, ILive{i_rPath, i_bMade});
        return 0;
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
            m_Names.erase(Found);
        return 0;
    }
    void Remove(std::string const& i_rName)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Names.erase(i_rName);
    }
    bool Contains(std::string const& i_rName) const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_Names.count(i_rName) != 0;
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
            it = m_Names.erase(it);
            ++removed;
        }
        return removed;
    }

private:
    struct ILive
    {
        boost::filesystem::path m_Path;
        bool m_bMade = false;
    };

    mutable std::mutex m_Mutex;
    std::map<std::string, ILive> m_Names;
    bool m_bClosed = false;
};

VLiveNames& LiveNames()
{
    static VLiveNames* const s_pNames = new VLiveNames;
    return *s_pNames;
}

// A fresh temporary name for the hint: the pattern, then the hint cut to fit (never inside a UTF-8 sequence).
std::string TemporaryName(std::string const& i_rHint)
{
    thread_local std::mt19937_64 t_Random{std::random_device{}() ^
                                          std::hash<std::thread::id>{}(std::this_thread::get_id())};
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof(s_TokenCharacters) - 2);
    std::string name = s_Prefix;
    for (std::size_t i = 0; i < s_TokenSize; ++i)
        name += s_TokenCharacters[Pick(t_Random)];
    name += '-';
    std::size_t size = std::min(i_rHint.size(), s_MaxHintSize);
    while (size > 0 && size < i_rHint.size() && (static_cast<unsigned char>(i_rHint[size]) & 0xC0) == 0x80)
        --size;
    for (char const Char : i_rHint.substr(0, size))
        name += Char == '/' ? '_' : Char;
    return name;
}

// Makes a new entry under a fresh temporary name with i_Make (which returns false, errno set, when it failed),
// registered as made here (i_bMade) or as a second name.
template <typename TMake>
ZEL::IResult MakeTemporary(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint, bool i_bMade,
                           boost::filesystem::path& o_rPath, TMake const& i_Make)
{
    int errorNumber = EEXIST;
    for (int attempt = 0; attempt < s_Attempts && errorNumber == EEXIST; ++attempt)
    {
        std::string const Name = TemporaryName(i_rHint);
        boost::filesystem::path const Path = i_rDirectory / Name;
        errorNumber = LiveNames().Make(Name, Path, i_bMade, i_Make);
        if (errorNumber == 0)
        {
            o_rPath = Path;
            return ZEL::Result::Ok;
        }
    }
    ZEL::IResult const Result = Detail::FailureFromErrorNumber(errorNumber);
    errno = errorNumber;
    return Result;
}

// Removes the regular files directly in the directory (never following a link), then the directory; whether
// the directory went.
bool RemoveDirectoryOfFiles(int i_ParentDescriptor, char const* i_pName)
{
    int const Descriptor = ::openat(i_ParentDescriptor, i_pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Descriptor < 0)
        return false;
    if (DIR* const pDirectory = ::fdopendir(Descriptor))
    {
        while (dirent const* pEntry = ::readdir(pDirectory))
        {
            struct stat Status = {};
            if (::fstatat(Descriptor, pEntry->d_name, &Status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(Status.st_mode))
                ::unlinkat(Descriptor, pEntry->d_name, 0);
        }
        ::closedir(pDirectory);
    }
    else
    {
        ::close(Descriptor);
    }
    return ::unlinkat(i_ParentDescriptor, i_pName, AT_REMOVEDIR) == 0;
}

// Removes a file, a link (never what it names) or a directory of files.
void RemoveEntry(boost::filesystem::path const& i_rPath)
{
    struct stat Status = {};
    if (::lstat(i_rPath.c_str(), &Status) != 0)
        return;
    if (S_ISDIR(Status.st_mode))
        RemoveDirectoryOfFiles(AT_FDCWD, i_rPath.c_str());
    else
        ::unlink(i_rPath.c_str());
}
} // namespace

bool IsTemporaryName(std::string const& i_rName)
{
    if (i_rName.size() <= s_PrefixSize + s_TokenSize || i_rName.compare(0, s_PrefixSize, s_Prefix) != 0 ||
        i_rName[s_PrefixSize + s_TokenSize] != '-')
        return false;
    for (std::size_t i = s_PrefixSize; i < s_PrefixSize + s_TokenSize; ++i)
    {
        char const Char = i_rName[i];
        if (!((Char >= '0' && Char <= '9') || (Char >= 'a' && Char <= 'z')))
            return false;
    }
    return true;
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
    LiveNames().Remove(i_rTemporary.filename().string());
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
    std::size_t removed = 0;
    while (dirent const* pEntry = ::readdir(pDirectory))
    {
        std::string const Name = pEntry->d_name;
        struct stat Status = {};
        if (!IsTemporaryName(Name) || LiveNames().Contains(Name) ||
            ::fstatat(Descriptor, Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) != 0 || !IsBeforeProcessStart(Status))
            continue;
        if (((S_ISREG(Status.st_mode) || S_ISLNK(Status.st_mode)) && ::unlinkat(Descriptor, Name.c_str(), 0) == 0) ||
            (S_ISDIR(Status.st_mode) && RemoveDirectoryOfFiles(Descriptor, Name.c_str())))
            ++removed;
    }
    ::closedir(pDirectory);
    if (removed != 0)
        LOG_FORMAT(LogCategory(), Info, "Removed %1% unfinished files left in %2% by an earlier run", removed,
                   DebugServices::TextForLog(i_rDirectory.string()));
    return removed;
}
} // namespace UtilsFileSystem
