// ZEL::IDirectoryWatcher: a shared watcher of one or more directories whose change list fires when
// anything changes in one of them. Thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELMultiCallbackPostal.h"

#include <boost/filesystem/path.hpp>

#include <vector>

namespace ZEL
{
class IDirectoryWatcher
{
public:
    virtual ~IDirectoryWatcher() = default;

    // The directories watched (a copy).
    virtual std::vector<boost::filesystem::path> Directories() const = 0;
    // Fired on the watcher's postal service when a file or directory changes in a watched directory;
    // registrations without a postal service of their own run on that thread.
    virtual IMultiCallbackPostal<void()>& ChangedCallback() const = 0;
};
} // namespace ZEL
