// Internal checks. ASSERT_WARN and VERIFY_WARN warn and continue; ASSERT_FAIL reports to the failing handler
// (which, when installed, also continues); ASSERT_FATAL always reports and ends the process, for set-up
// failures the program cannot run without. Any thread.
//
//   ASSERT_WARN(m_Data.size() >= s_HeaderSize);
//   if (!VERIFY_WARN(pCommand)) return;          // yields the value itself, by value
#pragma once

#include "Core/DebugServices/AssertHandler.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace DebugServices
{
// Install the handler for failed warning checks / failing checks (not owned; null for none); each returns
// the handler it replaces. Set them before other threads start.
IAssertHandler* SetAssertWarnHandler(IAssertHandler* i_pHandler);
IAssertHandler* SetAssertFailHandler(IAssertHandler* i_pHandler);

// Hands a failed check to the warning handler, or with none writes "<file>:<line>: Assert warning: <message>"
// to standard error. Returns in both cases.
void CallAssertWarnHandler(char const* i_pMessage, char const* i_pFile, int i_Line);

// The rate-limit state of one check site: the failures counted while "Asserts" passes Warn, and the earliest
// time at which the site may log again (empty until the first log, so the first failure logs at once).
struct VAssertSite
{
    std::mutex m_Mutex;
    TUInt64 m_LogCount = 0;
    std::optional<std::chrono::steady_clock::time_point> m_NextLogTime;
};

// The clock of the per-site minute limit (the steady clock unless replaced, e.g. by a test); returns the
// previous one. Null restores the steady clock.
using TAssertClock = std::chrono::steady_clock::time_point (*)();
TAssertClock SetAssertClock(TAssertClock i_Clock);

// "<message> (total log count = <count>)".
std::string BuildMessage(std::string const& i_rMessage, TUInt64 i_Count);

// A failed warning check of one site: when "Asserts" passes Warn, counts it and, at most once a minute per
// site, logs "<kind>( <message> ) <file>:<line> (total log count = <n>)" at Warn; then always calls
// CallAssertWarnHandler. i_pKind is "AssertWarn" or "VerifyWarn".
void CallAssertWarnHandlerLogged(VAssertSite& io_rSite, char const* i_pKind, char const* i_pMessage,
                                 char const* i_pFile, int i_Line);

// Tests a value in passing (false, zero, empty pointer fail) and returns it by value. i_GetSite yields the
// site's state (a function-local static of the call site).
template <class SiteFn, class T>
std::decay_t<T> VerifyTemplateWarnLogged(SiteFn i_GetSite, T&& i_rValue, char const* i_pMessage, char const* i_pFile,
                                         int i_Line)
{
    if (!static_cast<bool>(i_rValue))
        CallAssertWarnHandlerLogged(i_GetSite(), "VerifyWarn", i_pMessage, i_pFile, i_Line);
    return std::forward<T>(i_rValue);
}

// A failing check: logs "AssertFail( <message> ) <file>:<line>" at Error under "Assert" when that passes,
// flushes the log, then calls the failing handler and returns; with none installed writes
// "<file>:<line>: Assert failure: <message>" to standard error and ends the process.
void CallAssertFailHandler(char const* i_pMessage, char const* i_pFile, int i_Line);

// A fatal check: logs like CallAssertFailHandler, writes "<file>:<line>: Assert failure: <message>" to
// standard error and ends the process whatever handler is installed. Never returns.
[[noreturn]] void CallAssertFatal(char const* i_pMessage, char const* i_pFile, int i_Line);
} // namespace DebugServices

#define ASSERT_WARN(condition)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            static ::DebugServices::VAssertSite s_ZelAssertSite;                                                       \
            ::DebugServices::CallAssertWarnHandlerLogged(s_ZelAssertSite, "AssertWarn", #condition, __FILE__,          \
                                                         __LINE__);                                                    \
        }                                                                                                              \
    } while (false)

#define VERIFY_WARN(expression)                                                                                        \
    (::DebugServices::VerifyTemplateWarnLogged(                                                                        \
        []() -> ::DebugServices::VAssertSite& {                                                                        \
            static ::DebugServices::VAssertSite s_ZelAssertSite;                                                       \
            return s_ZelAssertSite;                                                                                    \
        },                                                                                                             \
        (expression), #expression, __FILE__, __LINE__))

#define ASSERT_FAIL(condition)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ::DebugServices::CallAssertFailHandler(#condition, __FILE__, __LINE__);                                    \
    } while (false)

#define ASSERT_FATAL(condition)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ::DebugServices::CallAssertFatal(#condition, __FILE__, __LINE__);                                          \
    } while (false)
