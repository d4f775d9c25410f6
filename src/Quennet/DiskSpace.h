// The free space of the disk that holds a directory, for DISK_FREE_SPACE.
// Functions over the file system; any thread.
#pragma once

#include "src/Quennet/ServiceMessages.h"

#include <limits.h>

#include <cstddef>
#include <string>

namespace IMU
{
    // The longest directory text queried: no longer path can name a file.
    inline constexpr std::size_t s_MaxPathBytes = PATH_MAX;

    // Queries the volume of the directory itself, or of its nearest existing
    // ancestor when it does not exist yet, and fills o_rInfo: m_Directory is
    // the directory's root path, m_PercentFree available / capacity x 100
    // (divided in float; 0 for a zero capacity). False, o_rInfo untouched,
    // for a relative path or a failed query, and, with an Error log line,
    // for a text longer than s_MaxPathBytes. Never throws.
    bool QueryDiskSpace(std::string const& i_rDirectory, DiskSpaceInfo& o_rInfo);

    // The absolute path itself, or its nearest ancestor that exists, found by
    // dropping components (as text: ".." is a component like any other) from
    // its end; the root at worst, trailing slashes dropped. Linear in the
    // path's length.
    std::string ExistingDirectory(std::string i_Path);
}
