// The command line: the version option, the echo and the level options with their on-purpose Info choices.
#include "src/Quennet/CommandLine.h"

#include "Core/DebugServices/Log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace IMU
{
    namespace
    {
        using ELogLevel = ZEL::ILogCategorised::ELogLevel;

        // Parses with a private stream, so the echo can be checked and does not clutter the test
        // output. The echo text is replaced and not appended to, so one string can serve several
        // calls.
        CommandLine Parse(std::vector<std::string> const& i_rArguments, std::string* o_pEcho = nullptr)
        {
            std::ostringstream Echo;
            CommandLine const Result = ParseCommandLine(i_rArguments, Echo);
            if (o_pEcho != nullptr)
                *o_pEcho = Echo.str();
            return Result;
        }

        TEST(CommandLineTest, VersionOnlyAsTheSoleArgument)
        {
            std::string Echo;
            EXPECT_TRUE(Parse({"-v"}, &Echo).m_bVersion);
            // A lone version request is not echoed, which keeps the output free for the version
            // itself.
            EXPECT_EQ(Echo, "");
            EXPECT_TRUE(Parse({"--version"}).m_bVersion);
            // With a second argument, -v no longer counts as a version request. It is still echoed
            // like any other argument, and the level option beside it takes effect.
            CommandLine const Both = Parse({"-v", "-logdebug"}, &Echo);
            EXPECT_FALSE(Both.m_bVersion);
            EXPECT_EQ(Both.m_LogLevel, ZEL::ILogCategorised::Debug);
            EXPECT_EQ(Echo, " Command line argument: -v\n Command line argument: -logdebug\n");
            // The comparison is case-sensitive, so an upper-case V is not the option.
            EXPECT_FALSE(Parse({"-V"}).m_bVersion);
            EXPECT_FALSE(Parse({}).m_bVersion);
        }

        TEST(CommandLineTest, LevelOptionsAndTheLastOneWins)
        {
            struct Case
            {
                std::vector<std::string> m_Arguments;
                ELogLevel m_Level;
            };
            // The pairs show that position decides and not severity: -logdebug followed by
            // -logwarn gives Info, and the reverse gives Debug. The last row shows that only exact
            // spellings count: upper case, a missing dash or an extra digit leaves the default.
            Case const Cases[] = {
                {{}, ZEL::ILogCategorised::Default},
                {{"-logdebug"}, ZEL::ILogCategorised::Debug},
                {{"-loginfo"}, ZEL::ILogCategorised::Info},
                {{"-logwarn"}, ZEL::ILogCategorised::Info},
                {{"-logerror"}, ZEL::ILogCategorised::Info},
                {{"-logalways"}, ZEL::ILogCategorised::Info},
                {{"-logoff"}, ZEL::ILogCategorised::Info},
                {{"-logdebug", "-logwarn"}, ZEL::ILogCategorised::Info},
                {{"-logwarn", "-logdebug"}, ZEL::ILogCategorised::Debug},
                {{"-LOGDEBUG", "logdebug", "-logdebug2"}, ZEL::ILogCategorised::Default},
            };
            for (Case const& rCase : Cases)
            {
                // The empty case needs the check, since front() on an empty vector is undefined.
                EXPECT_EQ(Parse(rCase.m_Arguments).m_LogLevel, rCase.m_Level)
                    << (rCase.m_Arguments.empty() ? "" : rCase.m_Arguments.front());
            }
        }

        TEST(CommandLineTest, WithoutALevelOptionTheSixCategoriesLogAtInfoOnTheirOwn)
        {
            // This is the log shared by the whole process, so the changes made here must be undone
            // at the end of the test.
            ZEL::ILogCategorised& rLog = *ZEL::GlobalLog();
            ApplyLogLevels(Parse({}), rLog);
            EXPECT_EQ(rLog.GlobalLogLevel(), ZEL::ILogCategorised::Default);
            for (char const* pName : {"ImuDevice", "Olvarin USB", "DownloadProgress", "ImuDownloadManager",
                                      "ZarpSqliteWriter", "ZmqMessageHandler"})
            {
                // Both checks are needed: the category has left the global level, and its own
                // level is Info.
                EXPECT_FALSE(rLog.UsingGlobalLogLevel(pName)) << pName;
                EXPECT_EQ(rLog.Category(pName).ActualLevel(), ZEL::ILogCategorised::Info) << pName;
            }

            // A level option leaves every category on the global level.
            for (char const* pName : {"ImuDevice", "ZmqMessageHandler"})
                rLog.UseGlobalLogLevel(pName, true);
            // The two categories were put back on the global level just before, because the first
            // call had given them levels of their own. The second call must leave them there and
            // change only the global level, here to Info for -logoff.
            ApplyLogLevels(Parse({"-logoff"}), rLog);
            EXPECT_EQ(rLog.GlobalLogLevel(), ZEL::ILogCategorised::Info);
            EXPECT_TRUE(rLog.UsingGlobalLogLevel("ImuDevice"));
            // Puts the remaining four categories back on the global level, so that later tests do
            // not inherit their own Info setting.
            for (char const* pName : {"Olvarin USB", "DownloadProgress", "ImuDownloadManager", "ZarpSqliteWriter"})
                rLog.UseGlobalLogLevel(pName, true);
            rLog.SetGlobalLogLevel(ZEL::ILogCategorised::Default);
        }
    }
}
