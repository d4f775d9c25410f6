// Path helpers of the file utilities: native path text, removal, a bounded existence test and the
// (unimplemented) query of processes holding a file. Any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace UtilsFileSystem
{
// The path's native string form.
std::string StandardPath(boost::filesystem::path const& i_rPath);

// Meant to list the processes that hold the file; not available on this platform: raises a warning
// check, finds nothing and returns NotImplemented.
ZEL::IResult FindProcessesReferencingFile(boost::filesystem::path const& i_rPath,
                                          std::vector<std::string>& o_rProcesses);

// Removes the file: Ok when removed, OkButNoEffect when nothing was there, otherwise the mapped error
// (logged at Error under "System").
ZEL::IResult RemoveFile(boost::filesystem::path const& i_rPath);

// Tests on a thread of its own whether the path exists (errors count as absent), waiting at most
// i_Milliseconds: Ok when it exists, Failed when not, TimedOut when the test did not finish in time (the
// thread then finishes on its own, with its own copies of what it uses).
ZEL::IResult ExistsWithTimeout(boost::filesystem::path const& i_rPath, TUInt32 i_Milliseconds);
} // namespace UtilsFileSystem
