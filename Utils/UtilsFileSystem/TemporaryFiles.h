// Temporary files and directories made beside the files they serve (output files written before they take their
// final name, caches, spills), all under one name pattern so that those a killed process leaves behind can be
// recognised and removed: "." + "unfinished-" + eight random characters of [0-9a-z] + "-" + a hint (cut to fit a
// file name). Every one is created new (never an existing file, link or pipe) and stays registered with this
// process until it is renamed or removed, so that the clean-up never takes a live one, and so that the process's
// end can remove what a thread still running holds (RemoveMadeTemporaries). Thread-safe.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>

namespace UtilsFileSystem
{
// True when the file name (without directory) carries the temporary name pattern.
bool IsTemporaryName(std::string const& i_rName);

// Creates a new empty regular file under a temporary name made from the hint in the directory (mode 0666 less the
// umask), open for writing: Ok with its path and descriptor (close-on-exec); otherwise the mapped error of the
// failing call (Failed with ECANCELED after RemoveMadeTemporaries), whose errno is left readable, and a descriptor
// of -1.
ZEL::IResult CreateTemporaryFile(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint,
                                 boost::filesystem::path& o_rPath, int& o_rDescriptor);

// Creates a new empty directory of mode 0700 under a temporary name made from the hint in the directory; as
// CreateTemporaryFile.
ZEL::IResult CreateTemporaryDirectory(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint,
                                      boost::filesystem::path& o_rPath);

// Gives what stands at the path (a file or a symbolic link, never followed) a second name, a temporary name made
// from the path's file name beside it, so that it stays whole under that name when something is renamed over the
// path, until it is renamed back (RenameTemporary) or removed (RemoveTemporary). Ok with that name; otherwise the
// mapped error of the failing link, whose errno is left readable (ENOENT: nothing stands at the path; EPERM: a
// directory, or a file system without hard links).
ZEL::IResult LinkTemporary(boost::filesystem::path const& i_rPath, boost::filesystem::path& o_rTemporary);

// Renames a temporary file made here onto its final path (replacing a file or a symbolic link there, never
// following it) and forgets it. False when the rename failed (errno tells why; ECANCELED after
// RemoveMadeTemporaries for all but a second name); the temporary is then kept.
bool RenameTemporary(boost::filesystem::path const& i_rTemporary, boost::filesystem::path const& i_rFinal);

// Removes a temporary file made here, or a temporary directory with the regular files in it, and forgets it.
// What cannot be removed is left to the clean-up of a later process.
void RemoveTemporary(boost::filesystem::path const& i_rTemporary);

// For the end of the process, once its work has ended or was given up: removes every temporary file and directory
// it made and still holds (RemoveTemporary), and from then on refuses to make one (ECANCELED) or to give one a
// final name, so that a thread still running leaves none behind and publishes none. Second names (LinkTemporary)
// stay and may still be renamed back: a commit under way may need one to put an older file back. Returns how many
// entries went.
std::size_t RemoveMadeTemporaries();

// Removes from the directory what earlier processes left under the pattern: the regular files and the symbolic
// links (the link itself, never what it names), and the directories with the regular files in them, last changed
// before this process started and not made by it. Nothing else is touched (pipes, devices, other names). Returns
// how many entries went.
std::size_t RemoveStaleTemporaries(boost::filesystem::path const& i_rDirectory);
} // namespace UtilsFileSystem
