/*
 * Builds dotted category names, "Files" giving "System.Files", and caches the plain category in a
 * function-local static, which is initialised once even when threads race.
 */
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include "Core/DebugServices/Log.h"

namespace UtilsFileSystem
{
ZEL::ILogCategorised::ICategory const& LogCategory()
{
    static ZEL::ILogCategorised::ICategory const& s_rCategory = ZEL::GlobalLog()->Category(LogCategoryName());
    return s_rCategory;
}

std::string LogCategoryName(std::string_view i_SubName)
{
    std::string Name = "System";
    if (!i_SubName.empty())
    {
        Name += '.';
        Name += i_SubName;
    }
    return Name;
}
} // namespace UtilsFileSystem
