#include "Core/DebugServices/Assert.h"

#include "Core/DebugServices/Log.h"
#include "Core/TypesInterface/ZELWarnHook.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace DebugServices
{
namespace
{
std::atomic<IAssertHandler*> s_pWarnHandler{nullptr};
std::atomic<IAssertHandler*> s_pFailHandler{nullptr};
std::atomic<TAssertClock> s_Clock{nullptr};

constexpr std::chrono::seconds s_LogInterval{60};

std::chrono::steady_clock::time_point Now()
{
    TAssertClock const clock = s_Clock.load();
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

ZEL::ILogCategorised::ICategory const& AssertsCategory()
{
    static ZEL::ILogCategorised::ICategory const& s_rCategory = LoggingDetail::LookupCategory("Asserts");
    return s_rCategory;
}

ZEL::ILogCategorised::ICategory const& AssertCategory()
{
    static ZEL::ILogCategorised::ICategory const& s_rCategory = LoggingDetail::LookupCategory("Assert");
    return s_rCategory;
}

// Logs "AssertFail( <message> ) <file>:<line>" at Error under "Assert" when it passes, then flushes the log.
void LogFailure(char const* i_pMessage, char const* i_pFile, int i_Line)
{
    LOG_FORMAT(AssertCategory(), Error, "AssertFail( %1% ) %2%:%3%", i_pMessage, i_pFile, i_Line);
    ZEL::GlobalLog()->Flush();
}

void WriteToStandardError(char const* i_pFile, int i_Line, char const* i_pWhat, char const* i_pMessage)
{
    std::fprintf(stderr, "%s:%d: %s: %s\n", i_pFile != nullptr ? i_pFile : "", i_Line, i_pWhat,
                 i_pMessage != nullptr ? i_pMessage : "");
    std::fflush(stderr);
}

// Ends the process the way a failed assert() does, whether or not NDEBUG is set.
[[noreturn]] void EndProcess()
{
    std::fprintf(stderr, "%s:%d: CallAssertFailHandler: Assertion `false' failed.\n", __FILE__, __LINE__);
    std::fflush(stderr);
    std::abort();
}
} // namespace

IAssertHandler* SetAssertWarnHandler(IAssertHandler* i_pHandler)
{
    return s_pWarnHandler.exchange(i_pHandler);
}

IAssertHandler* SetAssertFailHandler(IAssertHandler* i_pHandler)
{
    return s_pFailHandler.exchange(i_pHandler);
}

TAssertClock SetAssertClock(TAssertClock i_Clock)
{
    return s_Clock.exchange(i_Clock);
}

void CallAssertWarnHandler(char const* i_pMessage, char const* i_pFile, int i_Line)
{
    if (IAssertHandler* const pHandler = s_pWarnHandler.load())
        pHandler->HandleAssert(i_pMessage, i_pFile, i_Line);
    else
        WriteToStandardError(i_pFile, i_Line, "Assert warning", i_pMessage);
}

std::string BuildMessage(std::string const& i_rMessage, TUInt64 i_Count)
{
    return LoggingDetail::FormatText("%1% (total log count = %2%)", i_rMessage, i_Count);
}

void CallAssertWarnHandlerLogged(VAssertSite& io_rSite, char const* i_pKind, char const* i_pMessage,
                                 char const* i_pFile, int i_Line)
{
    ZEL::ILogCategorised::ICategory const& rCategory = AssertsCategory();
    if (rCategory.ActualLevel() >= ZEL::ILogCategorised::Warn)
    {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(io_rSite.m_Mutex);
            ++io_rSite.m_LogCount;
            std::chrono::steady_clock::time_point const now = Now();
            if (!io_rSite.m_NextLogTime || now >= *io_rSite.m_NextLogTime)
            {
                io_rSite.m_NextLogTime = now + s_LogInterval;
                try
                {
                    text = BuildMessage(LoggingDetail::FormatText("%1%( %2% ) %3%:%4%", i_pKind, i_pMessage, i_pFile,
                                                                  i_Line),
                                        io_rSite.m_LogCount);
                }
                catch (...)
                {
                    text.clear(); // out of memory: the handler below still sees the failure
                }
            }
        }
        if (!text.empty())
            ZEL::WriteGlobalLog(text, rCategory, ZEL::ILogCategorised::Warn, i_pFile, static_cast<unsigned int>(i_Line));
    }
    CallAssertWarnHandler(i_pMessage, i_pFile, i_Line);
}

void CallAssertFailHandler(char const* i_pMessage, char const* i_pFile, int i_Line)
{
    LogFailure(i_pMessage, i_pFile, i_Line);
    if (IAssertHandler* const pHandler = s_pFailHandler.load())
    {
        pHandler->HandleAssert(i_pMessage, i_pFile, i_Line);
        return;
    }
    WriteToStandardError(i_pFile, i_Line, "Assert failure", i_pMessage);
    EndProcess();
}

void CallAssertFatal(char const* i_pMessage, char const* i_pFile, int i_Line)
{
    LogFailure(i_pMessage, i_pFile, i_Line);
    WriteToStandardError(i_pFile, i_Line, "Assert failure", i_pMessage);
    EndProcess();
}

namespace
{
// The rate-limit state of a check site of the value types below this layer, keyed by its place. Never
// destroyed, like the log: threads may still fail a check while the process exits.
VAssertSite& WarnHookSite(char const* i_pFile, int i_Line)
{
    static std::mutex* const s_pMutex = new std::mutex;
    static auto* const s_pSites = new std::map<std::pair<std::string, int>, VAssertSite>;
    std::lock_guard<std::mutex> lock(*s_pMutex);
    return (*s_pSites)[{i_pFile != nullptr ? i_pFile : "", i_Line}];
}

// A failed check of the value types takes the ASSERT_WARN path, with the same once-a-minute limit per site.
void WarnFromValueTypes(char const* i_pCondition, char const* i_pFile, int i_Line)
{
    CallAssertWarnHandlerLogged(WarnHookSite(i_pFile, i_Line), "AssertWarn", i_pCondition, i_pFile, i_Line);
}

// Installed during static initialisation of every program that links the checks.
[[maybe_unused]] ZEL::TWarnHook const s_PreviousWarnHook = ZEL::SetWarnHook(&WarnFromValueTypes);
} // namespace
} // namespace DebugServices
