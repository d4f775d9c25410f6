/*
 * Runs the filter one observation behind its input: the newest one waits in the shared context's
 * last-sample fields, and the next accepted one decides whether it goes on to the base monitor or
 * is counted as rejected. AddSample takes the mutex and learns the outcome by comparing the
 * rejection count before and after LockedAddSample. A new session resets the lateness window, so
 * the test must be armed afresh.
 */
#include "Core/Drift/DriftMonitorFiltered.h"

#include <cmath>

namespace Drift
{
// The ring gets its full length here and is not resized later, so it stays in step with the const
// WindowSize.
VDriftMonitorFiltered::VDriftMonitorFiltered(std::string i_Name, VMonitorParameters const& i_rParameters,
                                             VFilterParameters const& i_rFilterParameters)
    : VDriftMonitor(std::move(i_Name), i_rParameters), m_FilterParameters(i_rFilterParameters),
      m_LateWindow(i_rFilterParameters.WindowSize, false)
{
}

VDriftMonitorFiltered::~VDriftMonitorFiltered() = default;

VDriftMonitorFiltered::VFilterParameters VDriftMonitorFiltered::FilterParameters() const
{
    return m_FilterParameters;
}

bool VDriftMonitorFiltered::AddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds,
                                      bool& o_rRejected)
{
    o_rRejected = false;
    if (!std::isfinite(i_WallTimeInSeconds))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    TUInt64 const rejectedBefore = LockedContext().m_RejectedCount;
    bool const added = LockedAddSample(i_SessionId, i_SampleIndex, i_WallTimeInSeconds);
    o_rRejected = LockedContext().m_RejectedCount > rejectedBefore;
    return added;
}

bool VDriftMonitorFiltered::LockedAddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    VDriftStateContext& context = LockedContext();
    TInt64 const heldIndex = context.m_LastSampleIndex;
    double const heldWallTime = context.m_LastWallTimeInSeconds;
    // An index the filter would refuse once it is passed on (2^32 samples or more past the key frame) is
    // refused now: held, it would be dropped silently and every later observation after it.
    if (i_SessionId == 0 || i_SessionId != LockedState().m_SessionId || i_SampleIndex <= heldIndex ||
        !LockedWithinStepOfKey(i_SampleIndex) || !std::isfinite(i_WallTimeInSeconds))
        return false;

    // The observation that started the session initialised the filter: it is only replaced.
    if (heldIndex != context.m_FirstSampleIndex)
    {
        // With a 0.01 s period and a factor of 0.5 the minimum is 0.005 s, so a gap of 0.004 s, or
        // a negative one, drops the held observation. Such a drop skips the lateness test and
        // leaves no entry in the window.
        double const interval = i_WallTimeInSeconds - heldWallTime;
        double const minimum = LockedState().NominalSamplePeriodInSeconds() * m_FilterParameters.MinIntervalFactor;
        bool drop = minimum > interval;
        if (!drop)
            drop = LockedTestLateness(heldIndex, heldWallTime);
        if (drop)
            ++context.m_RejectedCount;
        else
            VDriftMonitor::LockedAddSample(i_SessionId, heldIndex, heldWallTime);
    }
    context.m_LastSampleIndex = i_SampleIndex;
    context.m_LastWallTimeInSeconds = i_WallTimeInSeconds;
    return true;
}

// With WindowSize 4 and MaxLateFraction 0.5, four calls fill the ring, the fifth arms the test and
// the sixth is the first compared with the estimate; two late entries then disarm it. While
// disarmed, results are recorded as not late, so the late ones slide out and the test rearms.
bool VDriftMonitorFiltered::LockedTestLateness(TInt64 i_HeldIndex, double i_HeldWallTime)
{
    TUInt64 const size = m_FilterParameters.WindowSize;
    if (size == 0)
        return false;
    bool late = false;
    if (m_bLatenessTestArmed)
    {
        double const estimate =
            LockedState().EstimateAtSampleIndex(static_cast<double>(i_HeldIndex)).WallTimeInSeconds();
        late = i_HeldWallTime - estimate > m_FilterParameters.LatenessThresholdInSeconds;
    }
    if (m_WindowCount == size)
    {
        std::size_t const oldest = static_cast<std::size_t>(m_WindowPosition);
        m_LateCount -= m_LateWindow[oldest] ? 1u : 0u;
        m_LateCount += late ? 1u : 0u;
        m_LateWindow[oldest] = late;
        m_WindowPosition = (m_WindowPosition + 1) % size;
        if (m_LateCount == 0)
            m_bLatenessTestArmed = true;
        else if (static_cast<double>(m_LateCount) >= static_cast<double>(size) * m_FilterParameters.MaxLateFraction)
            m_bLatenessTestArmed = false;
    }
    else
    {
        m_LateCount += late ? 1u : 0u;
        m_LateWindow[static_cast<std::size_t>((m_WindowCount + m_WindowPosition) % size)] = late;
        ++m_WindowCount;
    }
    return late;
}

// Old flags may stay in m_LateWindow: with the count back at 0, each slot is overwritten before it
// is read.
void VDriftMonitorFiltered::LockedOnNewSession()
{
    m_bLatenessTestArmed = false;
    m_WindowPosition = 0;
    m_WindowCount = 0;
    m_LateCount = 0;
}
} // namespace Drift
