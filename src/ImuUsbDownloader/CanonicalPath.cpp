#include "src/ImuUsbDownloader/CanonicalPath.h"

#include <climits>
#include <deque>
#include <filesystem>
#include <system_error>

namespace IMU
{
    namespace
    {
        // The directory with every symbolic link in it resolved, whether or not the rest exists; false past
        // s_MaxSymbolicLinks links, or once it grows longer than a path may be (which also bounds the work a path
        // of many components costs).
        bool ResolveDirectory(std::filesystem::path const& i_rDirectory, std::filesystem::path& o_rResolved)
        {
            std::filesystem::path const Relative = i_rDirectory.relative_path();
            std::deque<std::filesystem::path> Rest(Relative.begin(), Relative.end());
            std::filesystem::path Resolved = "/";
            int Links = 0;
            while (!Rest.empty())
            {
                std::filesystem::path const Component = Rest.front();
                Rest.pop_front();
                if (Component.empty() || Component == ".")
                    continue;
                if (Component == "..")
                {
                    // Every component of Resolved is no link: its parent is the lexical one.
                    Resolved = Resolved.parent_path();
                    continue;
                }
                std::filesystem::path const Next = Resolved / Component;
                if (Next.native().size() >= PATH_MAX)
                    return false;
                std::error_code Error;
                if (!std::filesystem::is_symlink(std::filesystem::symlink_status(Next, Error)))
                {
                    // A directory, something else, or nothing yet (then nothing below it is a link either, until
                    // a ".." leads back).
                    Resolved = Next;
                    continue;
                }
                std::filesystem::path const Target = std::filesystem::read_symlink(Next, Error);
                if (Error || ++Links > s_MaxSymbolicLinks)
                    return false;
                if (Target.is_absolute())
                    Resolved = "/";
                std::filesystem::path const TargetRest = Target.relative_path();
                Rest.insert(Rest.begin(), TargetRest.begin(), TargetRest.end());
            }
            o_rResolved = Resolved;
            return true;
        }
    }

    bool CanonicalPath(std::string const& i_rPath, std::string& o_rCanonical)
    {
        std::filesystem::path const Path(i_rPath);
        std::filesystem::path Directory = Path.parent_path();
        if (Directory.is_relative())
        {
            std::error_code Error;
            Directory = std::filesystem::current_path(Error) / Directory;
        }
        std::filesystem::path Resolved;
        if (!ResolveDirectory(Directory, Resolved))
            return false;
        o_rCanonical = (Resolved / Path.filename()).string();
        return true;
    }

    std::string UnholdablePath(std::string const& i_rPath)
    {
        if (i_rPath.find('\0') != std::string::npos)
            return "holds a NUL character, which no file name can hold.";
        for (std::filesystem::path const& rComponent : std::filesystem::path(i_rPath))
        {
            if (rComponent.native().size() > NAME_MAX)
                return "has a name longer than the " + std::to_string(NAME_MAX) + " bytes a file name may have.";
        }
        return std::string();
    }
}
