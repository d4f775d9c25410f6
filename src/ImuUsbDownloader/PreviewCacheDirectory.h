// IMU::PreviewCacheDirectory: the directory of the preview caches, private to
// this user, in the temporary directory ($TMPDIR, else /tmp). It is made at
// the first preview and made again when it has gone (a cleaner of temporary
// files may remove it from a service that runs for weeks); it is removed at
// the end. Its name, "quennet-preview-<process id>-" and six characters,
// lets a later start recognise the directories of runs that ended without
// removing theirs. Thread-safe.
#pragma once

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>

namespace IMU
{
    class PreviewCacheDirectory
    {
    public:
        static constexpr char const* s_Prefix = "quennet-preview-";

        PreviewCacheDirectory() = default;
        // Removes the directory.
        ~PreviewCacheDirectory();
        PreviewCacheDirectory(PreviewCacheDirectory const&) = delete;
        PreviewCacheDirectory& operator=(PreviewCacheDirectory const&) = delete;

        // The directory, made (logged at Info) when there is none; the empty
        // path, with an Error log line, when it cannot be made.
        boost::filesystem::path Path();
        // Removes the directory and what is in it; a later Path makes it again.
        void Remove();

        // Removes from the temporary directory the preview directories that
        // runs which have ended left behind: those of this user named as above
        // whose process no longer runs, last changed before i_Before, holding
        // nothing but preview caches ("*.preview.bin" files). Nothing else is
        // touched. Returns how many were removed.
        static std::size_t RemoveStale(std::chrono::system_clock::time_point i_Before);

    private:
        std::mutex m_Mutex;
        boost::filesystem::path m_Path;
    };
}
