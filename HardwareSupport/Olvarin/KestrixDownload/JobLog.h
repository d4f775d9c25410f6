// The log category of the sensor job manager. Any thread.
#pragma once

#include "Core/DebugServices/ILog.h"

#include <string>

namespace KestrixDownload
{
// "KestrixDownload", made on first use and kept for the process's life.
std::string const& LogCategoryName();

// The category of that name in the process log, looked up (found or added) once on first use and kept.
ZEL::ILogCategorised::ICategory const& LogCategory();
} // namespace KestrixDownload
