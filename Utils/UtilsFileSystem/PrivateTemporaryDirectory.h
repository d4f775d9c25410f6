// A directory that only this user can enter, made fresh under the system's temporary directory, for files that
// must not be reachable through names other users can guess or plant (symbolic links in a shared /tmp).
// Any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace UtilsFileSystem
{
// Creates a new directory of mode 0700 named i_rPrefix followed by six random characters in the temporary
// directory ($TMPDIR, else /tmp), with mkdtemp: never an existing directory or a link. Ok with its path in
// o_rPath; otherwise the mapped error (logged at Error under "System") and o_rPath unchanged.
ZEL::IResult MakePrivateTemporaryDirectory(std::string const& i_rPrefix, boost::filesystem::path& o_rPath);

// Removes the directory and everything in it: Ok, OkButNoEffect when nothing was there, otherwise the mapped
// error (logged at Error under "System").
ZEL::IResult RemoveDirectoryTree(boost::filesystem::path const& i_rPath);
} // namespace UtilsFileSystem
