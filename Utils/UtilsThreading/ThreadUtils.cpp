/*
 * Implements sleeping, absolute deadlines and thread ids with the standard library, Boost's xtime
 * and a Linux system call, keeping no state of its own.
 */
#include "Utils/UtilsThreading/ThreadUtils.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace UtilsThreading
{
void SetThreadPriority(EThreadPriority) {}
void SetThreadPriority(EThreadPriority, unsigned int) {}

void Sleep(unsigned int i_Milliseconds)
{
    if (i_Milliseconds != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(i_Milliseconds));
}

boost::xtime DelayAsXtime(unsigned int i_Milliseconds)
{
    constexpr boost::xtime::xtime_nsec_t s_NanosecondsPerSecond = 1000000000;
    boost::xtime time;
    boost::xtime_get(&time, boost::TIME_UTC_);
    time.sec += i_Milliseconds / 1000u;
    time.nsec += static_cast<boost::xtime::xtime_nsec_t>(i_Milliseconds % 1000u) * 1000000;
    // One carry is enough, as both summands are below a second: 700000000 ns plus 1500 ms gives 1
    // s and 1200000000 ns, then 2 s and 200000000 ns.
    if (time.nsec >= s_NanosecondsPerSecond)
    {
        time.sec += 1;
        time.nsec -= s_NanosecondsPerSecond;
    }
    return time;
}

TInt64 ThreadId()
{
    return static_cast<TInt64>(::syscall(SYS_gettid));
}
} // namespace UtilsThreading
