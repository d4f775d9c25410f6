// The program's command line: the version option, the echo of the arguments
// and the log-level options. Main thread, at start-up.
#pragma once

#include "Core/DebugServices/ILog.h"

#include <ostream>
#include <string>
#include <vector>

namespace IMU
{
    struct CommandLine
    {
        // Exactly one argument, "--version" or "-v".
        bool m_bVersion = false;
        // The level the options chose; Default when none appeared.
        ZEL::ILogCategorised::ELogLevel m_LogLevel = ZEL::ILogCategorised::Default;
    };

    // Reads the arguments after the program name. Unless the version is
    // asked, writes " Command line argument: <argument>" and a newline per
    // argument to o_rEcho. "-logdebug" chooses Debug; "-loginfo", "-logwarn",
    // "-logerror", "-logalways" and "-logoff" all choose Info; the last
    // level option wins and other arguments change nothing.
    CommandLine ParseCommandLine(std::vector<std::string> const& i_rArguments, std::ostream& o_rEcho);

    // Sets the global level; with no level option (Default) gives the six
    // chatty categories a level of their own, Info.
    void ApplyLogLevels(CommandLine const& i_rCommandLine, ZEL::ILogCategorised& io_rLog);
}
