/*
 * Routes failed checks to one process-wide atomic hook, or to standard error while that hook is
 * null.
 */
#include "Core/TypesInterface/ZELWarnHook.h"

#include <atomic>
#include <cstdio>

namespace ZEL
{
namespace
{
std::atomic<TWarnHook> s_Hook{nullptr};
} // namespace

TWarnHook SetWarnHook(TWarnHook i_Hook)
{
    return s_Hook.exchange(i_Hook);
}

void CallWarnHook(char const* i_pCondition, char const* i_pFile, int i_Line)
{
    // Loaded once into a local, so a concurrent reset to null cannot fall between test and call.
    if (TWarnHook const hook = s_Hook.load())
    {
        hook(i_pCondition, i_pFile, i_Line);
        return;
    }
    std::fprintf(stderr, "%s:%d: Assert warning: %s\n", i_pFile != nullptr ? i_pFile : "", i_Line,
                 i_pCondition != nullptr ? i_pCondition : "");
    std::fflush(stderr);
}
} // namespace ZEL
