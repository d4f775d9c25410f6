// UtilsTiming::VTimer: a stopwatch on the wall timer that adds up the time it has run. Not
// synchronised: one thread at a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <iosfwd>

namespace UtilsTiming
{
class VTimer
{
public:
    // Elapsed 0; running from now when i_bStart.
    explicit VTimer(bool i_bStart = false);

    // Starts when not running; a running timer keeps its start.
    void Start();
    // Adds the time since the start to the elapsed time when running; then not running.
    void Stop();
    // Elapsed 0, not running.
    void Reset();
    // Reset, then Start.
    void Restart();

    // The elapsed time, plus the time since the start while running, in host ticks.
    TUInt64 Native() const;
    double Seconds() const;
    double MSec() const;
    double USec() const;
    double NSec() const;

private:
    TUInt64 m_StartTime = 0;
    TUInt64 m_Elapsed = 0;
    bool m_bRunning = false;
};

// "Timer : <milliseconds>ms".
std::ostream& operator<<(std::ostream& io_rStream, VTimer const& i_rTimer);
} // namespace UtilsTiming
