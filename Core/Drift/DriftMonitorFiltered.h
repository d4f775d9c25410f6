// Drift::VDriftMonitorFiltered: a drift monitor that screens its observations before they reach the Kalman
// filter. Each observation is held until the next one arrives; the held one is then dropped when the two came
// closer together than a minimum interval (it was delivered late) or, while the lateness test is armed, when it
// lies later than the filter's estimate by more than a threshold. A sliding window of recent lateness results
// arms the test (a full window without a late result) and disarms it (late results reaching a share of it).
// Thread-safe, as the base monitor: every public operation holds the monitor's mutex.
#pragma once

#include "Core/Drift/DriftMonitor.h"

#include <vector>

namespace Drift
{
class VDriftMonitorFiltered : public VDriftMonitor
{
public:
    struct VFilterParameters
    {
        TUInt32 WindowSize;                // recent lateness results kept; 0 leaves the lateness test disarmed
        double MaxLateFraction;            // share of late results in a full window that disarms the test
        double LatenessThresholdInSeconds; // how far the held observation may lie after the estimate
        double MinIntervalFactor;          // minimum interval between observations, in nominal sample periods
    };

    VDriftMonitorFiltered(std::string i_Name, VMonitorParameters const& i_rParameters,
                          VFilterParameters const& i_rFilterParameters);
    ~VDriftMonitorFiltered() override;

    using VDriftMonitor::AddSample;
    // One observation of the open session, screened as described above. False, changing nothing, for a zero
    // or other session id, an index not after the held one or 2^32 samples or more after the filter's key
    // frame (the filter would refuse it), or a non-finite wall time. o_rRejected tells
    // whether this call dropped the held observation (false whenever the call returns false).
    bool AddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds, bool& o_rRejected);

    VFilterParameters FilterParameters() const;

protected:
    bool LockedAddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds) override;
    void LockedOnNewSession() override;

private:
    // Whether the held observation lies later than the estimate, recorded in the window; arms or disarms the
    // test once the window is full.
    bool LockedTestLateness(TInt64 i_HeldIndex, double i_HeldWallTime);

    VFilterParameters const m_FilterParameters;
    bool m_bLatenessTestArmed = false;
    std::vector<bool> m_LateWindow;
    TUInt64 m_WindowPosition = 0; // the oldest entry once the ring is full
    TUInt64 m_WindowCount = 0;    // entries filled so far, up to WindowSize
    TUInt32 m_LateCount = 0;      // late results among the filled entries
};
} // namespace Drift
