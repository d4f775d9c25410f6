// Walking directories for regular files, listing them (filtered by extension or by a predicate) and
// making sure a directory exists. Stateless: any thread. No file-system exception leaves these functions;
// failures are results, logged under "System".
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <vector>

namespace UtilsFileSystem
{
enum class EDirectoryOperationFlag : TUInt32
{
    ERecursive = 1, // descend into sub-directories; without it only the directory's own entries are visited
};
using TDirectoryOperationFlags = ZEL::IBitFlags<EDirectoryOperationFlag>;

using TPaths = std::vector<boost::filesystem::path>;
// Called for each regular file: true continues the walk, false stops it.
using TFileCallback = std::function<bool(boost::filesystem::path const&)>;
// Whether a regular file is listed.
using TFilePredicate = std::function<bool(boost::filesystem::path const&)>;

// Calls the callback for each regular file under the root (symbolic links followed for the test), in the
// order the operating system gives. Ok when every entry was visited; OkButPartial when the callback
// stopped the walk; FileNotFound when the root does not exist; NotPermitted when it exists but cannot be
// walked (a plain file, an unreadable directory); FileIOFailure, logged at Error, when an entry or the
// next entry cannot be read (the walk ends there).
ZEL::IResult ForEachFile(boost::filesystem::path const& i_rRoot, TFileCallback const& i_rCallback,
                         TDirectoryOperationFlags i_Flags = {});
// As above, but only for files whose extension equals one of the list (letter case ignored, each with its
// leading dot); an empty list means every file.
ZEL::IResult ForEachFile(boost::filesystem::path const& i_rRoot, TPaths const& i_rExtensions,
                         TFileCallback const& i_rCallback, TDirectoryOperationFlags i_Flags = {});

// The regular files under the root, or under each root in turn, in walk order. Never fails: a root that
// cannot be walked contributes what was found before the failure.
TPaths ListFiles(boost::filesystem::path const& i_rRoot, TDirectoryOperationFlags i_Flags = {});
TPaths ListFiles(TPaths const& i_rRoots, TDirectoryOperationFlags i_Flags = {});
// Only the files whose extension matches the list (an empty list lists every file); a file appears once
// for every entry of the list that equals its extension.
TPaths ListFiles(boost::filesystem::path const& i_rRoot, TPaths const& i_rExtensions,
                 TDirectoryOperationFlags i_Flags = {});
TPaths ListFiles(TPaths const& i_rRoots, TPaths const& i_rExtensions, TDirectoryOperationFlags i_Flags = {});
// Only the files for which the predicate returns true.
TPaths ListFiles(boost::filesystem::path const& i_rRoot, TFilePredicate const& i_rPredicate,
                 TDirectoryOperationFlags i_Flags = {});
TPaths ListFiles(TPaths const& i_rRoots, TFilePredicate const& i_rPredicate, TDirectoryOperationFlags i_Flags = {});

// Ok when the path is a directory or was created with every missing parent (logged at Info "Created
// directory: ..."); Failed, logged at Error "Unable to create path ...", when creation failed or something
// other than a directory stands at the path.
ZEL::IResult EnsureDirectoryExists(boost::filesystem::path const& i_rPath);

// Ok when the path exists and is a directory, otherwise NotFound.
ZEL::IResult DirectoryExists(boost::filesystem::path const& i_rPath);
} // namespace UtilsFileSystem
