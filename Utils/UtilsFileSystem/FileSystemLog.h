// The log category of the file utilities. Any thread.
#pragma once

#include "Core/DebugServices/ILog.h"

#include <string>
#include <string_view>

namespace UtilsFileSystem
{
// The category "System", looked up once and cached.
ZEL::ILogCategorised::ICategory const& LogCategory();

// "System", or "System." followed by the sub-name when one is given.
std::string LogCategoryName(std::string_view i_SubName = {});
} // namespace UtilsFileSystem
