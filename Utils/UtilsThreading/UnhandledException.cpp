/*
 * Turns the exception currently being handled into one log line, rethrowing it to learn its type.
 */
#include "Utils/UtilsThreading/UnhandledException.h"

#include "Core/DebugServices/Log.h"

#include <exception>

namespace UtilsThreading
{
void LogUnhandledException(char const* i_pKind, std::string const& i_rName)
{
    std::string what = "unknown exception";
    try
    {
        // Rethrows the caller's exception so the handlers below can sort it; with none being
        // handled, this would call std::terminate.
        throw;
    }
    catch (std::exception const& rException)
    {
        what = rException.what();
    }
    catch (...)
    {
    }
    if (i_rName.empty())
        LOG_FORMAT("System", Error, "Unhandled exception in %1%: %2%", i_pKind, what);
    else
        LOG_FORMAT("System", Error, "Unhandled exception in %1% '%2%': %3%", i_pKind, i_rName, what);
}
} // namespace UtilsThreading
