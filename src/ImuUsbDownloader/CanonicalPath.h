// One spelling per output file, so that one file named two ways (symbolic links, ".", "..", repeated separators) is
// seen to be one. A pure function of the file system's links: any thread.
#pragma once

#include <string>

namespace IMU
{
    // The symbolic links one path may pass through before its resolution gives up, as the kernel's does.
    constexpr int s_MaxSymbolicLinks = 40;

    // The path with its directory resolved as the kernel resolves it when the file is made there, its directories
    // made first: component by component, each symbolic link replaced by its target, also when the target does
    // not exist yet (a link to a directory still to be made), ".." taken after the links before it, "." and
    // repeated separators dropped; a relative path is taken from the working directory. The file name itself is
    // kept as written: a link there is replaced by the output, never followed. False when more than
    // s_MaxSymbolicLinks links are met (a loop) or the directory resolves to PATH_MAX bytes or more: no file could
    // be made there.
    bool CanonicalPath(std::string const& i_rPath, std::string& o_rCanonical);

    // Why the file system cannot hold the path as spelled, or empty: a NUL (the system's calls end the path there,
    // so another file would be made) or a component longer than NAME_MAX bytes (no such name can be made).
    std::string UnholdablePath(std::string const& i_rPath);
}
