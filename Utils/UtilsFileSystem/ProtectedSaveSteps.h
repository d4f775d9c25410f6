// The file-system steps of a protected save and load (flushing to disk, renaming, removing), behind one
// replaceable object so that tests can make a step fail or stop the process at any step. The object's own
// operations act on the file system. Any thread; install replacements only while no save or load runs.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace UtilsFileSystem
{
class VProtectedSaveSteps
{
public:
    virtual ~VProtectedSaveSteps() = default;

    // fsync of the file, or of the directory, at the path: 0, or the error number.
    virtual int Sync(boost::filesystem::path const& i_rPath, bool i_bDirectory);
    // Renames i_rFrom to i_rTo, replacing a file there; the error, if any, in o_rError.
    virtual void Rename(boost::filesystem::path const& i_rFrom, boost::filesystem::path const& i_rTo,
                        boost::system::error_code& o_rError);
    // Removes the path; a path that does not exist is no error.
    virtual void Remove(boost::filesystem::path const& i_rPath, boost::system::error_code& o_rError);
};

// Installs the steps every protected save and load uses from now on (null: the file system's own, the
// default) and returns the ones replaced (null for the file system's own).
VProtectedSaveSteps* SetProtectedSaveSteps(VProtectedSaveSteps* i_pSteps);
} // namespace UtilsFileSystem
