// UtilsIO::Fd: loops around the POSIX descriptor calls that complete partial transfers and repeat calls
// interrupted by a signal. Results are 0 done, -1 error (errno tells), 1 end of data, or the descriptor
// itself when it is negative. Stateless: any thread, one thread per descriptor.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>

namespace UtilsIO::Fd
{
// The POSIX open; a creating open with mode 0 uses 0666 (the umask still applies).
TInt32 Open(char const* i_pPath, int i_Flags, unsigned i_Mode = 0);
// The POSIX close.
TInt32 Close(int i_Fd);

// Transfers exactly i_Count bytes, in calls of a bounded size, repeating interrupted ones. o_pDone (may be
// null) starts at 0 and accumulates the bytes transferred. A count above the signed range: ERANGE and -1.
// Read: a read that finds the end first sets EIO and returns 1. Write: a write that takes nothing returns 1.
TInt32 Read(int i_Fd, void* o_pBuffer, std::size_t i_Count, TUInt64* o_pDone = nullptr);
TInt32 Write(int i_Fd, void const* i_pBuffer, std::size_t i_Count, TUInt64* o_pDone = nullptr);

// Stores the current position; -1 when it cannot be told (a pipe).
TInt32 GetPos(int i_Fd, TInt64& o_rPosition);
// Moves the position (SEEK_SET, SEEK_CUR, SEEK_END); -1 when the seek fails.
TInt32 SetPos(int i_Fd, TInt64 i_Offset, int i_Whence);
// SetPos from the start, then, only when it succeeded, Read or Write.
TInt32 MoveAndRead(int i_Fd, TInt64 i_Offset, void* o_pBuffer, std::size_t i_Count, TUInt64* o_pDone = nullptr);
TInt32 MoveAndWrite(int i_Fd, TInt64 i_Offset, void const* i_pBuffer, std::size_t i_Count,
                    TUInt64* o_pDone = nullptr);
} // namespace UtilsIO::Fd
