/*
 * Provides the log category, looked up by name in the global log.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/JobLog.h"

#include "Core/DebugServices/Log.h"

namespace KestrixDownload
{
std::string const& LogCategoryName()
{
    static std::string const s_Name = "KestrixDownload";
    return s_Name;
}

ZEL::ILogCategorised::ICategory const& LogCategory()
{
    // Initialised once, even when several threads make the first call together.
    static ZEL::ILogCategorised::ICategory const& s_rCategory = ZEL::GlobalLog()->Category(LogCategoryName());
    return s_rCategory;
}
} // namespace KestrixDownload
