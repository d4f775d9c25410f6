/*
 * Manages a private temporary directory for preview caches and clears away those that ended
 * processes left behind. Path creates the directory when first needed and returns the same one
 * while it exists; Remove and the destructor delete it. The directory name carries the process id,
 * which is how RemoveStale, in a later run, finds out whether the owner still lives. Path and
 * Remove share m_Path under m_Mutex, while RemoveStale uses neither and works only from what it
 * finds on disk.
 */
#include "src/ImuUsbDownloader/PreviewCacheDirectory.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/PrivateTemporaryDirectory.h"

#include <boost/filesystem/operations.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "DownloadManager";
        // A regular file whose name ends so counts as a cache; an entry of another kind keeps its
        // whole directory from being removed.
        char const* const s_CacheSuffix = ".preview.bin";

        // The process id in a preview directory's name ("quennet-preview-<id>-XXXXXX"), or 0 for another name.
        pid_t OwnerOf(std::string const& i_rName)
        {
            std::string const Prefix = PreviewCacheDirectory::s_Prefix;
            if (i_rName.compare(0, Prefix.size(), Prefix) != 0)
            {
                return 0;
            }
            char const* const pDigits = i_rName.c_str() + Prefix.size();
            char* pEnd = nullptr;
            long const Id = std::strtol(pDigits, &pEnd, 10);
            // strtol would accept a sign, so signs are refused here. After the digits there must
            // be a dash and exactly six characters: the prefix followed by "4312-Ab12Cd" gives
            // 4312, while "4312-Ab1" gives 0.
            bool const bShape = pEnd != pDigits && *pDigits != '-' && *pDigits != '+' && *pEnd == '-' &&
                                std::strlen(pEnd + 1) == 6;
            // The cast back and forth rejects a number too large for pid_t. Zero and negative ids
            // must not get through, since kill takes them as process groups.
            return bShape && Id > 0 && Id == static_cast<pid_t>(Id) ? static_cast<pid_t>(Id) : 0;
        }

        bool IsRunning(pid_t i_Process)
        {
            // Signal 0 delivers nothing and only tests for existence. Another error than ESRCH,
            // such as EPERM for a process of another user, still means that it runs.
            return kill(i_Process, 0) == 0 || errno != ESRCH;
        }

        // Removes the directory when it is still the one looked at (i_rSeen) and holds nothing but preview
        // caches; false otherwise (it then stays whole). Its entries are reached through its descriptor, so a path
        // changed meanwhile (a link in its place) leads nowhere else.
        bool RemoveCachesAndDirectory(std::string const& i_rDirectory, struct stat const& i_rSeen)
        {
            int const Descriptor = open(i_rDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Descriptor < 0)
            {
                return false;
            }
            struct stat Opened = {};
            // Device and inode together identify the directory, so one newly made under the same
            // name since the scan is refused.
            DIR* const pDirectory = fstat(Descriptor, &Opened) == 0 && Opened.st_dev == i_rSeen.st_dev &&
                                            Opened.st_ino == i_rSeen.st_ino
                                        ? fdopendir(Descriptor)
                                        : nullptr;
            if (pDirectory == nullptr)
            {
                // fdopendir takes over the descriptor only when it succeeds, so here it must be
                // closed by hand.
                close(Descriptor);
                return false;
            }
            // Names are collected first and deleted only after the whole directory was read, so
            // that one foreign entry found late still leaves everything in place.
            std::vector<std::string> Caches;
            bool bOnlyCaches = true;
            std::size_t const SuffixSize = std::strlen(s_CacheSuffix);
            while (dirent const* pEntry = readdir(pDirectory))
            {
                std::string const Name = pEntry->d_name;
                if (Name == "." || Name == "..")
                {
                    continue;
                }
                struct stat Status = {};
                // The name must be longer than the suffix, and the entry is examined without
                // following links, so a link with a fitting name does not count as a cache.
                bool const bCache = Name.size() > SuffixSize &&
                                    Name.compare(Name.size() - SuffixSize, std::string::npos, s_CacheSuffix) == 0 &&
                                    fstatat(Descriptor, Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 &&
                                    S_ISREG(Status.st_mode);
                bOnlyCaches = bOnlyCaches && bCache;
                Caches.push_back(Name);
            }
            if (bOnlyCaches)
            {
                for (std::string const& rCache : Caches)
                {
                    // The result is not needed: a file that could not be removed makes the rmdir
                    // below fail.
                    unlinkat(Descriptor, rCache.c_str(), 0);
                }
            }
            closedir(pDirectory); // and with it the descriptor
            // rmdir refuses a directory that is not empty, so an entry added after the scan
            // survives and the result is false.
            return bOnlyCaches && rmdir(i_rDirectory.c_str()) == 0;
        }
    }

    PreviewCacheDirectory::~PreviewCacheDirectory()
    {
        Remove();
    }

    boost::filesystem::path PreviewCacheDirectory::Path()
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        boost::system::error_code Error;
        // symlink_status does not follow links, so a link put in place of the directory counts as
        // gone and a new directory is made.
        if (!m_Path.empty() && boost::filesystem::is_directory(boost::filesystem::symlink_status(m_Path, Error)))
        {
            return m_Path;
        }
        if (!m_Path.empty())
        {
            LOG_FORMAT(s_LogCategory, Warn, "Preview caches: %1% has gone", m_Path.string());
        }
        m_Path.clear();
        // OwnerOf reads this id back, so the prefix, the id and the dash must keep this form.
        std::string const Prefix = s_Prefix + std::to_string(getpid()) + "-";
        if (ZEL::IResult const Made = UtilsFileSystem::MakePrivateTemporaryDirectory(Prefix, m_Path); Made)
        {
            LOG_FORMAT(s_LogCategory, Info, "Preview caches in %1%", m_Path.string());
        }
        else
        {
            LOG_FORMAT(s_LogCategory, Error, "No directory for preview caches: %1%", Made.Description());
        }
        return m_Path;
    }

    void PreviewCacheDirectory::Remove()
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (!m_Path.empty())
        {
            UtilsFileSystem::RemoveDirectoryTree(m_Path);
            // With the path empty, a later call of Path makes a new directory.
            m_Path.clear();
        }
    }

    std::size_t PreviewCacheDirectory::RemoveStale(std::chrono::system_clock::time_point i_Before)
    {
        boost::system::error_code Error;
        std::string const Base = boost::filesystem::temp_directory_path(Error).string();
        DIR* const pDirectory = Error ? nullptr : opendir(Base.c_str());
        if (pDirectory == nullptr)
        {
            return 0;
        }
        std::time_t const Before = std::chrono::system_clock::to_time_t(i_Before);
        // Collected first, so that the temporary directory is not changed while it is being read.
        // The status is kept for the identity check before removal.
        std::vector<std::pair<std::string, struct stat>> Stale;
        while (dirent const* pEntry = readdir(pDirectory))
        {
            pid_t const Owner = OwnerOf(pEntry->d_name);
            std::string const Path = Base + "/" + pEntry->d_name;
            struct stat Status = {};
            // All conditions must hold: a name of the right form, a real directory, owned by this
            // user, last modified before the limit, and its process ended. This process itself is
            // running, so its own directory is passed over.
            if (Owner != 0 && lstat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode) &&
                Status.st_uid == geteuid() && Status.st_mtime < Before && !IsRunning(Owner))
            {
                Stale.emplace_back(Path, Status);
            }
        }
        closedir(pDirectory);
        std::size_t Removed = 0;
        for (auto const& [rPath, rStatus] : Stale)
        {
            // A directory that holds anything else, or was replaced meanwhile, is left and not
            // counted.
            if (RemoveCachesAndDirectory(rPath, rStatus))
            {
                ++Removed;
                LOG_FORMAT(s_LogCategory, Info, "Removed the preview caches of an ended run: %1%", rPath);
            }
        }
        return Removed;
    }
}
