// Per-thread hooks that threads call as they start: setting the calling thread's priority. Each acts on the
// calling thread only.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace UtilsThreading
{
// Thread priorities that thread pools and postal services pass through; only the default exists.
enum class EThreadPriority : TInt32
{
    Default = 0,
};

// Threads run at the system's default priority: both forms do nothing.
void SetThreadPriority(EThreadPriority i_Priority);
void SetThreadPriority(EThreadPriority i_Priority, unsigned int i_Number);
} // namespace UtilsThreading
