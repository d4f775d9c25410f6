// VAssertHandlerToAbort: a check handler that writes the failed check to standard error and aborts the
// process. Any thread.
#pragma once

#include "Core/DebugServices/AssertHandler.h"

class VAssertHandlerToAbort : public IAssertHandler
{
public:
    // Writes "<file>(<line>): error assert failure: <message>" and a line end, then aborts. Never returns.
    [[noreturn]] void HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line) override;
};
