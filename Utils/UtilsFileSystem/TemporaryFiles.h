// Temporary files and directories made beside the files they serve (output files written before they take their
// final name, caches), under names no person picks by chance, so that what a killed process left behind can be
// told from everything else and removed, and what a live process holds never is.
//
// Names: "." + "quennet-" + an owner token of eight characters of [0-9A-Za-z] + "-" + a number, then "-" + a hint
// (the file the entry serves, cut to fit a file name) for an entry made here, or ".older-" + the hint for a second
// name of an older file. The owner token stands for one process on one file system: in each directory where that
// process has entries it holds an advisory lock (flock) on "." + "quennet-" + token + ".lock" beside them, taken
// before its first entry there is made and dropped, with the lock file, after its last one there went. A clean-up takes an owner's entries only
// when it can take that lock without waiting (or the lock file is gone), so that a live writer's entries are never
// removed, however many processes share the directory. The lock files of one process on one file system are hard
// links of one file, so that one descriptor holds the lock of every directory there, however many directories and
// entries (a file system without hard links costs one descriptor per directory).
//
// Every entry is created new (never an existing file, link or pipe) and stays registered with this process until
// it is renamed or removed, so that the process's end can remove what a thread still running holds
// (RemoveMadeTemporaries). Thread-safe.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>

namespace UtilsFileSystem
{
// True when the file name (without directory) is that of an entry made here or of a second name, as above.
bool IsTemporaryName(std::string const& i_rName);

// True when the file name (without directory) is one the service gives its own entries: an entry made here, a second
// name or a lock file. The clean-up removes such names when their owner has gone, so no file meant to stay may
// take one.
bool IsReservedName(std::string const& i_rName);

// Creates a new empty regular file under a temporary name made from the hint in the directory (mode 0666 less the
// umask), open for writing: Ok with its path and descriptor (close-on-exec); otherwise the mapped error of the
// failing call (Failed with ECANCELED after RemoveMadeTemporaries), whose errno is left readable, and a descriptor
// of -1.
ZEL::IResult CreateTemporaryFile(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint,
                                 boost::filesystem::path& o_rPath, int& o_rDescriptor);

// Creates a new empty directory of mode 0700 under a temporary name made from the hint in the directory; as
// CreateTemporaryFile. The files put in it must be named by TemporaryContentName: the directory is removed only
// while it holds nothing else.
ZEL::IResult CreateTemporaryDirectory(boost::filesystem::path const& i_rDirectory, std::string const& i_rHint,
                                      boost::filesystem::path& o_rPath);

// The name for a regular file inside a directory made by CreateTemporaryDirectory: the directory's name up to its
// hint, followed by the hint given.
std::string TemporaryContentName(boost::filesystem::path const& i_rTemporaryDirectory, std::string const& i_rHint);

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

// Removes a temporary file or second name made here, or a temporary directory with the files named in it by
// TemporaryContentName (a directory holding anything else stays whole), and forgets it. What cannot be removed is
// left to the clean-up of a later process.
void RemoveTemporary(boost::filesystem::path const& i_rTemporary);

// For the end of the process, once its work has ended or was given up: removes every temporary file and directory
// it made and still holds (RemoveTemporary), and from then on refuses to make one (ECANCELED) or to give one a
// final name, so that a thread still running leaves none behind and publishes none. Second names (LinkTemporary)
// stay and may still be renamed back: a commit under way may need one to put an older file back. Returns how many
// entries went.
std::size_t RemoveMadeTemporaries();

// Removes from the directory what processes that no longer hold their lock (ended, killed) left there: the regular
// files made under a temporary name, the temporary directories holding nothing but their own files (see
// TemporaryContentName; a directory holding anything else stays whole, nothing in it removed), and their lock
// files. A second name goes only while the final path beside it is the same file (a kill before the older file was
// replaced); otherwise it holds the only copy of an older file a killed commit replaced, and it stays (logged at
// Warn, naming both). Nothing else is touched: other names, links, pipes, and every entry of an owner whose lock is
// held or cannot be taken (a file system without locks). Returns how many entries went.
std::size_t RemoveStaleTemporaries(boost::filesystem::path const& i_rDirectory);
} // namespace UtilsFileSystem
