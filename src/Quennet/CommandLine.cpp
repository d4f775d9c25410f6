/*
 * Turns the start-up arguments into a version flag and one log level, then passes that level to
 * the log. ParseCommandLine runs first and its result feeds ApplyLogLevels. A level of Default
 * means that no level option was given, and only then do the listed categories get levels of their
 * own.
 */
#include "src/Quennet/CommandLine.h"

#include <array>
#include <utility>

namespace IMU
{
    namespace
    {
        using ELogLevel = ZEL::ILogCategorised::ELogLevel;

        // The level options; the quieter names choose Info on purpose.
        constexpr std::array<std::pair<char const*, ELogLevel>, 6> s_LevelOptions = {{
            {"-logdebug", ZEL::ILogCategorised::Debug},
            {"-loginfo", ZEL::ILogCategorised::Info},
            {"-logwarn", ZEL::ILogCategorised::Info},
            {"-logerror", ZEL::ILogCategorised::Info},
            {"-logalways", ZEL::ILogCategorised::Info},
            {"-logoff", ZEL::ILogCategorised::Info},
        }};

        constexpr std::array<char const*, 6> s_OwnLevelCategories = {
            "ImuDevice", "Olvarin USB", "DownloadProgress", "ImuDownloadManager", "ZarpSqliteWriter",
            "ZmqMessageHandler",
        };
    }

    CommandLine ParseCommandLine(std::vector<std::string> const& i_rArguments, std::ostream& o_rEcho)
    {
        CommandLine Result;
        // Beside any other argument "--version" is not special: it is echoed and otherwise
        // ignored.
        if (i_rArguments.size() == 1 && (i_rArguments[0] == "--version" || i_rArguments[0] == "-v"))
        {
            Result.m_bVersion = true;
            return Result;
        }
        for (std::string const& rArgument : i_rArguments)
        {
            o_rEcho << " Command line argument: " << rArgument << "\n";
            for (auto const& rOption : s_LevelOptions)
            {
                if (rArgument == rOption.first)
                {
                    // The loop over the arguments goes on, so a later option overwrites this:
                    // "-logdebug -logoff" ends at Info.
                    Result.m_LogLevel = rOption.second;
                }
            }
        }
        return Result;
    }

    void ApplyLogLevels(CommandLine const& i_rCommandLine, ZEL::ILogCategorised& io_rLog)
    {
        io_rLog.SetGlobalLogLevel(i_rCommandLine.m_LogLevel);
        // Any level option, even "-loginfo", skips the separate category levels.
        if (i_rCommandLine.m_LogLevel != ZEL::ILogCategorised::Default)
        {
            return;
        }
        for (char const* pName : s_OwnLevelCategories)
        {
            // The category is detached from the global level before it gets its own.
            io_rLog.UseGlobalLogLevel(pName, false);
            io_rLog.SetLogLevel(pName, ZEL::ILogCategorised::Info);
        }
    }
}
