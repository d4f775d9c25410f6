/*
 * Adds up running time over several Start and Stop pairs. Completed stretches are summed as
 * integer host ticks, and a stretch still open is added when the timer is read, so reading doesn't
 * stop it. Conversion to a time unit happens last, on the total.
 */
#include "Utils/UtilsTiming/VTimer.h"

#include "Utils/UtilsTiming/WallTimer.h"

#include <ostream>

namespace UtilsTiming
{
VTimer::VTimer(bool i_bStart)
{
    if (i_bStart)
        Start();
}

void VTimer::Start()
{
    if (m_bRunning)
        return;
    m_bRunning = true;
    m_StartTime = WallTimer::Native();
}

void VTimer::Stop()
{
    if (m_bRunning)
        m_Elapsed += WallTimer::Native() - m_StartTime;
    m_bRunning = false;
}

// m_StartTime may keep its old value, since it is read only while running and Start sets it anew.
void VTimer::Reset()
{
    m_Elapsed = 0;
    m_bRunning = false;
}

void VTimer::Restart()
{
    Reset();
    Start();
}

TUInt64 VTimer::Native() const
{
    return m_bRunning ? m_Elapsed + (WallTimer::Native() - m_StartTime) : m_Elapsed;
}

double VTimer::Seconds() const
{
    return NativeToSeconds(Native());
}
double VTimer::MSec() const
{
    return NativeToMilliseconds(Native());
}
double VTimer::USec() const
{
    return NativeToMicroseconds(Native());
}
double VTimer::NSec() const
{
    return NativeToNanoseconds(Native());
}

std::ostream& operator<<(std::ostream& io_rStream, VTimer const& i_rTimer)
{
    return io_rStream << "Timer : " << i_rTimer.MSec() << "ms";
}
} // namespace UtilsTiming
