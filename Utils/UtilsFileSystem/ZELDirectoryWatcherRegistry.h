// ZEL::IDirectoryWatcherRegistry: hands out shared directory watchers, one per directory path or per named
// group of directories, so that everyone interested in the same directories shares one watcher.
// Thread-safe.
#pragma once

#include "Utils/UtilsFileSystem/ZELDirectoryWatcher.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ZEL
{
class IDirectoryWatcherRegistry
{
public:
    virtual ~IDirectoryWatcherRegistry() = default;

    // Final: later requests return empty pointers, and the watchers handed out stop watching.
    virtual void Shutdown() = 0;
    // The watcher of the path (compared as given, not normalised), made when none lives; empty after
    // Shutdown.
    virtual std::shared_ptr<IDirectoryWatcher> WatchDirectory(boost::filesystem::path const& i_rPath) = 0;
    // The group's watcher, now watching the paths (lexically normalised); empty after Shutdown.
    virtual std::shared_ptr<IDirectoryWatcher> UpdateWatchDirectoryGroup(
        std::string const& i_rGroup, std::vector<boost::filesystem::path> const& i_rPaths) = 0;
    // The group's watcher, made (watching nothing) when none lives; empty after Shutdown.
    virtual std::shared_ptr<IDirectoryWatcher> WatchDirectoryGroup(std::string const& i_rGroup) = 0;
};
} // namespace ZEL
