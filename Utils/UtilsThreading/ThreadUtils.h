// Per-thread hooks that threads call as they start: naming the calling thread and setting its priority.
// Each acts on the calling thread only.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace DebugServices
{
// Names the calling thread; the name is cut to the 15 bytes the kernel keeps (at a character boundary).
// Returns false when the name is null or the system refuses it.
bool SetThreadName(char const* i_pName);
// The same; the number is not part of the name (callers put any number into the name themselves).
bool SetThreadName(char const* i_pName, unsigned int i_Number);
} // namespace DebugServices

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
