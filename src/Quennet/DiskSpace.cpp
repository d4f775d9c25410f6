#include "src/Quennet/DiskSpace.h"

#include "Core/DebugServices/Log.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace IMU
{
    namespace
    {
        namespace fs = boost::filesystem;

        void DropTrailingSlashes(std::string& io_rPath)
        {
            while (io_rPath.size() > 1 && io_rPath.back() == '/')
            {
                io_rPath.pop_back();
            }
        }
    }

    std::string ExistingDirectory(std::string i_Path)
    {
        boost::system::error_code Error;
        DropTrailingSlashes(i_Path);
        // A path longer than any the system accepts cannot exist: its components are dropped without asking, so
        // the file system is asked only about paths of at most s_MaxPathBytes (each ask copies the path).
        while (i_Path.size() > 1 && (i_Path.size() >= s_MaxPathBytes || !fs::exists(i_Path, Error)))
        {
            // Each step looks back only over the component it drops: linear in the path's length.
            std::size_t const Slash = i_Path.find_last_of('/');
            if (Slash == std::string::npos)
            {
                return std::string();
            }
            i_Path.erase(Slash == 0 ? 1 : Slash);
            DropTrailingSlashes(i_Path);
        }
        return i_Path;
    }

    bool QueryDiskSpace(std::string const& i_rDirectory, DiskSpaceInfo& o_rInfo)
    {
        try
        {
            if (i_rDirectory.size() > s_MaxPathBytes)
            {
                LOG_FORMAT("Quennet", Error, "DISK_FREE_SPACE: a directory of %1% bytes is longer than a path may be",
                           i_rDirectory.size());
                return false;
            }
            fs::path const Directory(i_rDirectory);
            fs::path const Root = Directory.root_path();
            if (Root.empty() || !Directory.is_absolute())
            {
                return false;
            }
            boost::system::error_code Error;
            fs::space_info const Space = fs::space(ExistingDirectory(i_rDirectory), Error);
            if (Error)
            {
                return false;
            }
            DiskSpaceInfo Info;
            Info.m_Directory = Root.string();
            Info.m_Capacity = Space.capacity;
            Info.m_Available = Space.available;
            Info.m_Free = Space.free;
            Info.m_PercentFree =
                Space.capacity == 0
                    ? 0.0
                    : static_cast<double>(static_cast<float>(Space.available) / static_cast<float>(Space.capacity)) *
                          100.0;
            o_rInfo = Info;
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
}
