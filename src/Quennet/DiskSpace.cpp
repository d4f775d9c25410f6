#include "src/Quennet/DiskSpace.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace IMU
{
    namespace
    {
        namespace fs = boost::filesystem;

        // The directory itself, or its nearest ancestor that exists (the
        // root, at worst, for an absolute path).
        fs::path ExistingDirectory(fs::path i_Path)
        {
            boost::system::error_code Error;
            while (!i_Path.empty() && !fs::exists(i_Path, Error) && i_Path.has_parent_path() &&
                   i_Path.parent_path() != i_Path)
            {
                i_Path = i_Path.parent_path();
            }
            return i_Path;
        }
    }

    bool QueryDiskSpace(std::string const& i_rDirectory, DiskSpaceInfo& o_rInfo)
    {
        try
        {
            fs::path const Directory(i_rDirectory);
            fs::path const Root = Directory.root_path();
            if (Root.empty() || !Directory.is_absolute())
            {
                return false;
            }
            boost::system::error_code Error;
            fs::space_info const Space = fs::space(ExistingDirectory(Directory), Error);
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
