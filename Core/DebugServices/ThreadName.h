// Naming the calling thread, so that the threads of the log's records, debuggers and `top -H` show what each
// thread is for. Acts on the calling thread only.
#pragma once

namespace DebugServices
{
// Names the calling thread; the name is cut to the 15 bytes the kernel keeps (at a character boundary).
// Returns false when the name is null or the system refuses it.
bool SetThreadName(char const* i_pName);
// The same; the number is not part of the name (callers put any number into the name themselves).
bool SetThreadName(char const* i_pName, unsigned int i_Number);
} // namespace DebugServices
