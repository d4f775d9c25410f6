// ZEL::IStandardPaths: where an application keeps each kind of its files (a path type): the type's
// directories, its file extensions and a notification when its directories or the files in them change;
// and the application's own, shared and user directories. Thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELMultiCallbackPostal.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <vector>

namespace ZEL
{
class IStandardPaths
{
public:
    // The key of a path type; the application declares its values.
    enum EPathType : TUInt32
    {
    };
    using TPaths = std::vector<boost::filesystem::path>;

    virtual ~IStandardPaths() = default;

    // The type's file extensions (with their dots).
    virtual TPaths FileExtensions(EPathType i_Type) const = 0;
    // The type's current directories: its user paths (or else its default user path), then its
    // application paths.
    virtual TPaths Paths(EPathType i_Type) const = 0;
    // The first current directory; empty (with a check) when there is none.
    virtual boost::filesystem::path FirstPath(EPathType i_Type) const = 0;
    virtual TPaths ApplicationPaths(EPathType i_Type) const = 0;
    // Whether the path, or the directory of the regular file at the path, is one of the type's
    // application paths (the same file-system object).
    virtual bool IsApplicationPath(EPathType i_Type, boost::filesystem::path const& i_rPath) const = 0;
    // Where files of the type are written: FirstPath.
    virtual boost::filesystem::path OutputPath(EPathType i_Type) const = 0;
    // The regular files directly in the current directories with one of the type's extensions.
    virtual TPaths ListFiles(EPathType i_Type) const = 0;
    // Fired when the type's directories change or a file changes in one of them; a burst gives one
    // notification. The directories are watched from the first subscription on. Removing the last one
    // stops the watch at once, or, when a notification that holds it is running then (and may still call
    // it), as that notification ends.
    virtual IMultiCallbackPostal<void()>& FilesChangedCallback(EPathType i_Type) = 0;

    virtual boost::filesystem::path const& ApplicationDirectory() const = 0;
    virtual boost::filesystem::path ApplicationSharedDirectory() const = 0;
    virtual boost::filesystem::path ApplicationUserDirectory() const = 0;
    virtual IMultiCallbackPostal<void()>& ApplicationSharedDirectoryChangedCallback() = 0;
    virtual IMultiCallbackPostal<void()>& ApplicationUserDirectoryChangedCallback() = 0;
};
} // namespace ZEL
