/*
 * Walks directory trees with opendir and readdir and hands each regular file to a callback. The
 * other walking and listing functions are built on the plain ForEachFile: the filtered one wraps
 * the callback in an extension test, and the ListFiles overloads end in Collect, which runs one
 * walk per root and appends to one list. A walk's result travels back up through the recursion, so
 * a stop or a failure at any depth ends it, though Collect goes on with its next root. Two further
 * functions test for a directory and create a missing one.
 */
#include "Utils/UtilsFileSystem/DirectoryOperations.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <locale>
#include <string>
#include <string_view>

namespace fs = boost::filesystem;

namespace UtilsFileSystem
{
namespace
{
// Closes a directory stream when it goes.
struct VDirCloser
{
    // The unique_ptr calls this only for a stream that was opened, on every way out of a walk,
    // including an exception thrown by the callback.
    void operator()(DIR* i_pDir) const { ::closedir(i_pDir); }
};
using TDir = std::unique_ptr<DIR, VDirCloser>;

// A walk of one root: the directory listing's own entry types spare a status query for every plain file
// and directory; only symbolic links (followed) and entries of unknown type are asked for. Directories are
// descended into as they come when recursive, links to directories are not.
class VWalk
{
public:
    // Keeps references to the root and the callback, so both must outlive the walk.
    VWalk(fs::path const& i_rRoot, TFileCallback const& i_rCallback, bool i_bRecursive)
        : m_rRoot(i_rRoot), m_rCallback(i_rCallback), m_bRecursive(i_bRecursive)
    {
    }

    ZEL::IResult Run()
    {
        TDir pDir(::opendir(m_rRoot.c_str()));
        if (pDir == nullptr)
        {
            // Tells a missing root from one that cannot be opened. Neither case is logged, unlike
            // a failure further down.
            boost::system::error_code Ignored;
            return fs::exists(m_rRoot, Ignored) ? ZEL::Result::NotPermitted : ZEL::Result::FileNotFound;
        }
        return Walk(std::move(pDir), m_rRoot);
    }

private:
    // Takes over the open stream and keeps it until the directory is done. Each level of recursion
    // therefore holds one more descriptor: three are open while root/a/b is read.
    ZEL::IResult Walk(TDir i_pDir, fs::path const& i_rDirectory)
    {
        for (;;)
        {
            // A null entry means either the end or an error, and only errno tells them apart. It
            // is reset before each call because the callback and the calls below may have changed
            // it.
            errno = 0;
            dirent const* const pEntry = ::readdir(i_pDir.get());
            if (pEntry == nullptr)
            {
                return errno == 0 ? ZEL::Result::Ok
                                  : Failure(i_rDirectory.string() + ": " + Detail::ErrorText(errno));
            }
            std::string_view const Name(pEntry->d_name);
            // Following these two would walk the same directory again or climb above the root.
            if (Name == "." || Name == "..")
            {
                continue;
            }
            fs::path Path = i_rDirectory;
            Path /= pEntry->d_name;
            unsigned char Type = pEntry->d_type;
            if (Type == DT_LNK || Type == DT_UNKNOWN)
            {
                struct stat Status = {};
                if (::stat(Path.c_str(), &Status) != 0)
                {
                    // Also the case of an entry removed between readdir and stat, or of links that
                    // form a loop. Any other error ends the walk.
                    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                    {
                        continue; // a dangling link: no file to report
                    }
                    return Failure(Path.string() + ": " + Detail::ErrorText(errno));
                }
                bool const bLink = Type == DT_LNK;
                // Maps the queried status back to an entry type. A DT_LNK entry leading to a file
                // becomes DT_REG; one leading to a directory becomes DT_UNKNOWN, which neither
                // branch below takes, so such a link to a parent directory cannot send the walk
                // round in circles.
                Type = S_ISREG(Status.st_mode) ? DT_REG : S_ISDIR(Status.st_mode) && !bLink ? DT_DIR : DT_UNKNOWN;
            }
            if (Type == DT_REG)
            {
                if (!m_rCallback(Path))
                {
                    // Not Ok, so every level above returns it at once and no further file is
                    // reported.
                    return ZEL::Result::OkButPartial;
                }
            }
            else if (Type == DT_DIR && m_bRecursive)
            {
                TDir pSubDir(::opendir(Path.c_str()));
                if (pSubDir == nullptr)
                {
                    // One unreadable sub-directory ends the whole walk; its remaining siblings are
                    // not visited.
                    return Failure(Path.string() + ": " + Detail::ErrorText(errno));
                }
                ZEL::IResult const Result = Walk(std::move(pSubDir), Path);
                if (Result != ZEL::Result::Ok)
                {
                    return Result;
                }
            }
        }
    }

    // Logs the root together with the place and reason of the error, since the caller gets only
    // the result code.
    ZEL::IResult Failure(std::string const& i_rWhat) const
    {
        LOG_FORMAT(LogCategory(), Error, "Failed operation on files in [%1%]: [%2%]", m_rRoot.string(), i_rWhat);
        return ZEL::Result::FileIOFailure;
    }

    fs::path const& m_rRoot;
    TFileCallback const& m_rCallback;
    bool const m_bRecursive;
};

// The extension of the file's name as Boost.Filesystem finds it (from the last dot; none for "." and ".."),
// without building a path.
std::string_view ExtensionOf(fs::path const& i_rFile)
{
    // The returned view points into this text, so it is valid only while the file's path lives and
    // is unchanged.
    std::string const& rText = i_rFile.native();
    std::size_t const NameStart = rText.find_last_of('/') + 1; // 0 when there is no separator
    // Cutting off the directories first keeps their dots out: "x.d/file" has no extension.
    std::string_view const Name = std::string_view(rText).substr(NameStart);
    if (Name == "." || Name == "..")
    {
        return {};
    }
    // For "/a/b.tar.gz" the name is "b.tar.gz", the last dot is at 5 and the result is ".gz";
    // ".profile" is an extension as a whole.
    std::size_t const Dot = Name.find_last_of('.');
    return Dot == std::string_view::npos ? std::string_view() : Name.substr(Dot);
}

// Compares extensions without regard to letter case, in the default locale (taken once per walk).
class VExtensionMatcher
{
public:
    explicit VExtensionMatcher(TPaths const& i_rExtensions) : m_rExtensions(i_rExtensions) {}

    // Calls i_Match once for every listed extension equal to the file's.
    template <class TMatch>
    void ForEachMatch(fs::path const& i_rFile, TMatch i_Match) const
    {
        std::string_view const Extension = ExtensionOf(i_rFile);
        for (fs::path const& rListed : m_rExtensions)
        {
            // i_Match runs only for an equal extension, and its false ends the search. An empty
            // entry in the list equals the extension of a file that has none.
            if (boost::algorithm::iequals(Extension, rListed.native(), m_Locale) && !i_Match())
            {
                return;
            }
        }
    }

private:
    TPaths const& m_rExtensions;
    // A copy of the global locale, so that comparing does not fetch it anew for every file and
    // entry.
    std::locale const m_Locale;
};

// Walks every root in turn with a callback that never stops the walk.
template <class TCollect>
TPaths Collect(TPaths const& i_rRoots, TDirectoryOperationFlags i_Flags, TCollect i_Collect)
{
    TPaths Files;
    TFileCallback const Callback = [&Files, &i_Collect](fs::path const& i_rFile)
    {
        i_Collect(Files, i_rFile);
        return true;
    };
    for (fs::path const& rRoot : i_rRoots)
    {
        // The result is dropped on purpose of the list: files found before a failure stay in it,
        // and the next root is still walked.
        ForEachFile(rRoot, Callback, i_Flags);
    }
    return Files;
}
} // namespace

ZEL::IResult ForEachFile(fs::path const& i_rRoot, TFileCallback const& i_rCallback, TDirectoryOperationFlags i_Flags)
{
    return VWalk(i_rRoot, i_rCallback, i_Flags.IsSet(EDirectoryOperationFlag::ERecursive)).Run();
}

ZEL::IResult ForEachFile(fs::path const& i_rRoot, TPaths const& i_rExtensions, TFileCallback const& i_rCallback,
                         TDirectoryOperationFlags i_Flags)
{
    // Needed because a matcher with an empty list would match no file at all.
    if (i_rExtensions.empty())
    {
        return ForEachFile(i_rRoot, i_rCallback, i_Flags);
    }
    VExtensionMatcher const Matcher(i_rExtensions);
    TFileCallback const Filtered = [&Matcher, &i_rCallback](fs::path const& i_rFile)
    {
        // The first equal extension decides.
        bool bContinue = true;
        Matcher.ForEachMatch(i_rFile,
                             [&]()
                             {
                                 bContinue = i_rCallback(i_rFile);
                                 // Ends the search, so a file "a.txt" with the list ".txt", ".TXT"
                                 // reaches the callback once.
                                 return false;
                             });
        // Still true for a file that matched nothing, so the walk goes on past it.
        return bContinue;
    };
    return ForEachFile(i_rRoot, Filtered, i_Flags);
}

TPaths ListFiles(fs::path const& i_rRoot, TDirectoryOperationFlags i_Flags)
{
    // The list of one root selects the overload below, which does the work.
    return ListFiles(TPaths{i_rRoot}, i_Flags);
}

TPaths ListFiles(TPaths const& i_rRoots, TDirectoryOperationFlags i_Flags)
{
    return Collect(i_rRoots, i_Flags, [](TPaths& o_rFiles, fs::path const& i_rFile) { o_rFiles.push_back(i_rFile); });
}

TPaths ListFiles(fs::path const& i_rRoot, TPaths const& i_rExtensions, TDirectoryOperationFlags i_Flags)
{
    return ListFiles(TPaths{i_rRoot}, i_rExtensions, i_Flags);
}

TPaths ListFiles(TPaths const& i_rRoots, TPaths const& i_rExtensions, TDirectoryOperationFlags i_Flags)
{
    if (i_rExtensions.empty())
    {
        return ListFiles(i_rRoots, i_Flags);
    }
    VExtensionMatcher const Matcher(i_rExtensions);
    return Collect(i_rRoots, i_Flags,
                   [&Matcher](TPaths& o_rFiles, fs::path const& i_rFile)
                   {
                       // Once for every equal entry of the list.
                       Matcher.ForEachMatch(i_rFile,
                                            [&]()
                                            {
                                                o_rFiles.push_back(i_rFile);
                                                // Goes on searching: "a.txt" with the list ".txt",
                                                // ".TXT" is listed twice, unlike in ForEachFile.
                                                return true;
                                            });
                   });
}

TPaths ListFiles(fs::path const& i_rRoot, TFilePredicate const& i_rPredicate, TDirectoryOperationFlags i_Flags)
{
    return ListFiles(TPaths{i_rRoot}, i_rPredicate, i_Flags);
}

TPaths ListFiles(TPaths const& i_rRoots, TFilePredicate const& i_rPredicate, TDirectoryOperationFlags i_Flags)
{
    return Collect(i_rRoots, i_Flags,
                   [&i_rPredicate](TPaths& o_rFiles, fs::path const& i_rFile)
                   {
                       if (i_rPredicate(i_rFile))
                       {
                           o_rFiles.push_back(i_rFile);
                       }
                   });
}

ZEL::IResult EnsureDirectoryExists(fs::path const& i_rPath)
{
    // Both ways to fail, an obstacle at the path and a failed creation, leave their reason here
    // for the one log line below.
    boost::system::error_code ErrorCode;
    fs::file_status const Status = fs::status(i_rPath, ErrorCode);
    if (fs::is_directory(Status))
    {
        return ZEL::Result::Ok;
    }
    if (fs::exists(Status))
    {
        // A file (or anything but a directory) at the path: its callers must not take it for a directory.
        ErrorCode.assign(ENOTDIR, boost::system::system_category());
    }
    else
    {
        // Drops what the status query reported for the missing path, so that only the creation
        // decides.
        ErrorCode.clear();
        // The return value is not used: a directory that someone else creates in the meantime is
        // no error and also ends in Ok.
        fs::create_directories(i_rPath, ErrorCode);
    }
    if (ErrorCode)
    {
        LOG_FORMAT(LogCategory(), Error, "Unable to create path %1%: %2%", i_rPath, ErrorCode.message());
        return ZEL::Result::Failed;
    }
    LOG_FORMAT(LogCategory(), Info, "Created directory: %1%", i_rPath);
    return ZEL::Result::Ok;
}

ZEL::IResult DirectoryExists(fs::path const& i_rPath)
{
    boost::system::error_code ErrorCode;
    // Follows symbolic links, so a link to a directory gives Ok. A failed query counts as
    // NotFound.
    return fs::is_directory(i_rPath, ErrorCode) ? ZEL::Result::Ok : ZEL::Result::NotFound;
}
} // namespace UtilsFileSystem
