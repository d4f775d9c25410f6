// Saving a file so that an interruption at any moment leaves the old or the new contents recoverable, and
// loading it after repairing what an interrupted save left. The caller's function writes or reads a file at
// the path it is given; these functions choose the paths, flush, rename, remove and log (under "System").
// Stateless: any thread, but one save or load of a path at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <boost/filesystem/path.hpp>

#include <functional>

namespace UtilsFileSystem
{
// Writes or reads the file at the path it is given.
using TFileFunction = std::function<ZEL::IResult(boost::filesystem::path const&)>;

// The path with ".new" (intermediate) or ".old" (backup) appended to its last component.
boost::filesystem::path MakeIntermediatePath(boost::filesystem::path const& i_rPath);
boost::filesystem::path MakeBackupPath(boost::filesystem::path const& i_rPath);

// Saves at a temporary path (the intermediate path with ".tmp" appended), flushes it to disk and only then
// renames it to the intermediate path, so a file there is always complete; then moves an existing file at
// i_rPath to the backup path, moves the intermediate file to i_rPath, flushes the directory and removes the
// backup (a stale one too). Whatever stops the process at any step leaves a complete copy, the old or the new,
// for ProtectedLoad. The save's failure is returned after removing the temporary file, with i_rPath untouched;
// a failed flush of the file gives FileIOFailure and a failed move Failed (the data then waits at the backup or
// intermediate path for ProtectedLoad). Otherwise Ok, or OkButPartial when a leftover could not be removed or
// the directory not flushed.
ZEL::IResult ProtectedSave(TFileFunction const& i_rSave, boost::filesystem::path const& i_rPath);

// Repairs what an interrupted save left, then returns i_rLoad(i_rPath). A temporary file is removed. By the
// files present: main and ".new" (with or without ".old"): the save stopped before the main file was moved
// aside: the main file is kept and ".new" left (a ".old" beside them removed); ".new" alone: left, nothing to
// load; ".new" and ".old": the new data is complete: it becomes the main file and the backup is removed; main
// and ".old": the backup is removed; ".old" alone: it becomes the main file.
ZEL::IResult ProtectedLoad(TFileFunction const& i_rLoad, boost::filesystem::path const& i_rPath);
} // namespace UtilsFileSystem
