/*
 * Opens, closes, positions and transfers on raw descriptors. Both transfer directions run through
 * one loop, Transfer, which is handed ::read or ::write and treats them differently only when a
 * call moves nothing. The positioned variants chain SetPos and that loop, so they move the
 * descriptor's own offset and are not one atomic step.
 */
#include "Utils/UtilsIO/Fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace UtilsIO::Fd
{
namespace
{
// The largest count handed to one call (Linux transfers at most about 2 GiB per call anyway).
constexpr std::size_t MaximumCallCount = std::size_t(1) << 30;

// The loop shared by Read and Write: TCall(descriptor, byte pointer, count) is read or write.
template <class TByte, class TCall>
TInt32 Transfer(int i_Fd, TByte* i_pBytes, std::size_t i_Count, TUInt64* o_pDone, TCall i_Call, bool i_bReading)
{
    if (o_pDone != nullptr)
    {
        *o_pDone = 0;
    }
    // Refused before the loop, so no byte has moved and o_pDone stays 0.
    if (i_Count > static_cast<std::size_t>(std::numeric_limits<ssize_t>::max()))
    {
        errno = ERANGE;
        return -1;
    }
    std::size_t Done = 0;
    // A count of 0 succeeds without a system call. For 2.5 GiB the calls ask for 1 GiB, 1 GiB and
    // 0.5 GiB when none falls short.
    while (Done < i_Count)
    {
        ssize_t const Count = i_Call(i_Fd, i_pBytes + Done, std::min(i_Count - Done, MaximumCallCount));
        if (Count < 0)
        {
            // The signal came before any byte moved, so Done still holds and the same range is
            // asked for again.
            if (errno == EINTR)
            {
                continue;
            }
            return -1;
        }
        if (Count == 0)
        {
            // A read at the end sets no errno of its own, so one is supplied; a write leaves errno
            // as it was.
            if (i_bReading)
            {
                errno = EIO;
            }
            return 1;
        }
        Done += static_cast<std::size_t>(Count);
        if (o_pDone != nullptr)
        {
            *o_pDone += static_cast<TUInt64>(Count);
        }
    }
    return 0;
}
} // namespace

TInt32 Open(char const* i_pPath, int i_Flags, unsigned i_Mode)
{
    // O_TMPFILE contains the O_DIRECTORY bit, so a plain directory open also gets the mode, which
    // open then ignores.
    if ((i_Flags & (O_CREAT | O_TMPFILE)) != 0 && i_Mode == 0)
    {
        i_Mode = 0666;
    }
    return ::open(i_pPath, i_Flags, static_cast<mode_t>(i_Mode));
}

TInt32 Close(int i_Fd)
{
    return ::close(i_Fd);
}

TInt32 Read(int i_Fd, void* o_pBuffer, std::size_t i_Count, TUInt64* o_pDone)
{
    return Transfer(i_Fd, static_cast<unsigned char*>(o_pBuffer), i_Count, o_pDone, &::read, true);
}

TInt32 Write(int i_Fd, void const* i_pBuffer, std::size_t i_Count, TUInt64* o_pDone)
{
    return Transfer(i_Fd, static_cast<unsigned char const*>(i_pBuffer), i_Count, o_pDone, &::write, false);
}

TInt32 GetPos(int i_Fd, TInt64& o_rPosition)
{
    // A failed Open's -1 comes straight back, with errno still telling why the open failed.
    if (i_Fd < 0)
    {
        return i_Fd;
    }
    off_t const Position = ::lseek(i_Fd, 0, SEEK_CUR);
    if (Position < 0)
    {
        return -1;
    }
    o_rPosition = static_cast<TInt64>(Position);
    return 0;
}

TInt32 SetPos(int i_Fd, TInt64 i_Offset, int i_Whence)
{
    if (i_Fd < 0)
    {
        return i_Fd;
    }
    // The new offset is reduced to 0, since a TInt32 could not hold a position beyond 2 GiB.
    return ::lseek(i_Fd, static_cast<off_t>(i_Offset), i_Whence) < 0 ? -1 : 0;
}

TInt32 MoveAndRead(int i_Fd, TInt64 i_Offset, void* o_pBuffer, std::size_t i_Count, TUInt64* o_pDone)
{
    // Cleared here too, because a failed SetPos returns before Read could do it.
    if (o_pDone != nullptr)
    {
        *o_pDone = 0;
    }
    TInt32 const Result = SetPos(i_Fd, i_Offset, SEEK_SET);
    return Result == 0 ? Read(i_Fd, o_pBuffer, i_Count, o_pDone) : Result;
}

TInt32 MoveAndWrite(int i_Fd, TInt64 i_Offset, void const* i_pBuffer, std::size_t i_Count, TUInt64* o_pDone)
{
    if (o_pDone != nullptr)
    {
        *o_pDone = 0;
    }
    TInt32 const Result = SetPos(i_Fd, i_Offset, SEEK_SET);
    return Result == 0 ? Write(i_Fd, i_pBuffer, i_Count, o_pDone) : Result;
}
} // namespace UtilsIO::Fd
