// What the threads of the threading utilities do with an exception that escapes the work they run: they log it
// at Error under "System" and go on with their next piece of work. Any thread.
#pragma once

#include <string>

namespace UtilsThreading
{
// Logs the exception being handled (call only inside a catch block) at Error under "System" as
// "Unhandled exception in <kind> '<name>': <what>", without the name part when the name is empty, and with
// "unknown exception" for an exception that is not a std::exception.
void LogUnhandledException(char const* i_pKind, std::string const& i_rName);

// Runs the work; an exception escaping it is logged as above. True when the work returned normally.
template <class Work>
bool RunLoggingExceptions(char const* i_pKind, std::string const& i_rName, Work&& i_rWork)
{
    try
    {
        i_rWork();
        return true;
    }
    catch (...)
    {
        LogUnhandledException(i_pKind, i_rName);
        return false;
    }
}
} // namespace UtilsThreading
