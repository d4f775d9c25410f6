/*
 * A failed check prints its place and condition, null texts as empty, before abort ends the
 * process without running destructors.
 */
#include "Core/DebugHandlers/AssertHandlerToAbort.h"

#include <cstdio>
#include <cstdlib>

void VAssertHandlerToAbort::HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line)
{
    std::fprintf(stderr, "%s(%d): error assert failure: %s\n", i_pFile != nullptr ? i_pFile : "",
                 i_Line, i_pMessage != nullptr ? i_pMessage : "");
    std::abort();
}
