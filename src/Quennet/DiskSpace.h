// The free space of the disk that holds a directory, for DISK_FREE_SPACE.
// Pure function over the file system; any thread.
#pragma once

#include "src/Quennet/ServiceMessages.h"

#include <string>

namespace IMU
{
    // Queries the volume of the directory itself, or of its nearest existing
    // ancestor when it does not exist yet, and fills o_rInfo: m_Directory is
    // the directory's root path, m_PercentFree available / capacity x 100
    // (divided in float; 0 for a zero capacity). False, o_rInfo untouched,
    // for a relative path or a failed query. Never throws.
    bool QueryDiskSpace(std::string const& i_rDirectory, DiskSpaceInfo& o_rInfo);
}
