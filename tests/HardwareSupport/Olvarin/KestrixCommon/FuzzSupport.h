// Shared pieces of the sensor protocol's fuzz targets. One thread.
#pragma once

#include "Core/DebugServices/Assert.h"

#include <cstdlib>

namespace KestrixCommonFuzz
{
// Failed warning checks are expected on malformed input; keep them off the fuzzer's output.
class VSilentAssertHandler : public IAssertHandler
{
public:
    void HandleAssert(char const*, char const*, int) override {}
};

inline void SilenceChecks()
{
    static VSilentAssertHandler s_Handler;
    static bool const s_bInstalled = (DebugServices::SetAssertWarnHandler(&s_Handler), true);
    (void)s_bInstalled;
}

// A broken invariant: ends the run so the fuzzer keeps the input.
inline void Require(bool i_bCondition)
{
    if (!i_bCondition)
    {
        std::abort();
    }
}
} // namespace KestrixCommonFuzz
