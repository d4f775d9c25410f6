// The warning path of the checks made by this folder's value types (the tick conversions), which sit below
// the check layer. DebugServices installs its ASSERT_WARN path (handler, rate-limited "Asserts" record) as it
// starts; before that, or in a program without it, a failed check is written to standard error. Any thread.
//
//   ZEL_WARN_UNLESS(i_Divisor != 0);
#pragma once

namespace ZEL
{
using TWarnHook = void (*)(char const* i_pCondition, char const* i_pFile, int i_Line);

// Installs the warning path (null restores the standard-error default); returns the previous hook.
TWarnHook SetWarnHook(TWarnHook i_Hook);

// Reports a failed check to the installed hook and returns.
void CallWarnHook(char const* i_pCondition, char const* i_pFile, int i_Line);
} // namespace ZEL

#define ZEL_WARN_UNLESS(condition)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ::ZEL::CallWarnHook(#condition, __FILE__, __LINE__);                                                       \
    } while (false)
