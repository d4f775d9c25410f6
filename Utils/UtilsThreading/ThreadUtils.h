// Small threading helpers: the calling thread's priority, sleeping, deadlines for Boost.Thread's timed waits, the
// kernel's id of the calling thread, and the thread count of pools that run alone on the caller's thread. Each
// acts on the calling thread only; any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <boost/thread/xtime.hpp>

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

// Sleeps the calling thread that many milliseconds; 0 returns at once.
void Sleep(unsigned int i_Milliseconds);

// The UTC time that many milliseconds from now, for Boost.Thread's waits that take an xtime. The nanoseconds
// are always below one second (whole seconds are carried).
boost::xtime DelayAsXtime(unsigned int i_Milliseconds);

// The kernel's id of the calling thread (what /proc/self/task lists).
TInt64 ThreadId();

// 1 becomes 0, every other count stays: a pool of one thread runs no thread of its own.
constexpr unsigned int MapOneToZero(unsigned int i_Count)
{
    return i_Count == 1 ? 0 : i_Count;
}
} // namespace UtilsThreading
