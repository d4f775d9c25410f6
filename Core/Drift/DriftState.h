// Drift::VDriftState: a snapshot of a drift filter's session (nominal clock, estimated start, one key frame)
// from which wall time and drift at any sample index or wall time are estimated without the monitor; with
// its estimate VEstimate and the monitor's running counts VDriftStateContext. Plain values: no
// synchronisation.
#pragma once

#include "Core/Drift/DriftKeyFrame.h"
#include "Core/TypesInterface/ZELTypes.h"

namespace Drift
{
struct VDriftState
{
    // Wall and nominal time of one sample index, both counted from the session's start.
    struct VEstimate
    {
        double SampleIndex() const { return m_SampleIndex; }
        double StartTimeInWallSeconds() const { return m_StartTimeInWallSeconds; }
        double ElapsedSessionTimeInWallSeconds() const { return m_ElapsedSessionTimeInWallSeconds; }
        double ElapsedSessionTimeInNominalSeconds() const { return m_ElapsedSessionTimeInNominalSeconds; }
        // Start plus elapsed wall time.
        double WallTimeInSeconds() const { return m_StartTimeInWallSeconds + m_ElapsedSessionTimeInWallSeconds; }
        // Elapsed wall time minus elapsed nominal time.
        double DriftInSeconds() const
        {
            return m_ElapsedSessionTimeInWallSeconds - m_ElapsedSessionTimeInNominalSeconds;
        }

        double m_SampleIndex = 0.0;
        double m_StartTimeInWallSeconds = 0.0;
        double m_ElapsedSessionTimeInWallSeconds = 0.0;
        double m_ElapsedSessionTimeInNominalSeconds = 0.0;
    };

    TUInt32 SessionId() const { return m_SessionId; }
    void NominalSamplePeriod(TUInt32& o_rTicksPerSecond, TUInt32& o_rTicksPerSample) const
    {
        o_rTicksPerSecond = m_TicksPerSecond;
        o_rTicksPerSample = m_TicksPerSample;
    }
    TUInt32 NominalSamplePeriodInTicks() const { return m_TicksPerSample; }
    double NominalSamplePeriodInSeconds() const
    {
        return static_cast<double>(m_TicksPerSample) / static_cast<double>(m_TicksPerSecond);
    }
    double NominalSampleRateInHz() const
    {
        return static_cast<double>(m_TicksPerSecond) / static_cast<double>(m_TicksPerSample);
    }
    double EstimatedSamplePeriodInSeconds() const { return m_Key.m_SamplePeriodInSeconds; }
    double EstimatedSampleRateInHz() const { return 1.0 / m_Key.m_SamplePeriodInSeconds; }
    double EstimatedSessionStartWallTimeInSeconds() const { return m_StartWallTimeInSeconds; }
    double DriftFromPreviousSessionsInSeconds() const { return m_DriftFromPreviousSessionsInSeconds; }

    // Through the key frame: the wall time at i_SampleIndex, less the estimated start.
    VEstimate EstimateAtSampleIndex(double i_SampleIndex) const;
    VEstimate Estimate() const { return EstimateAtSampleIndex(m_SampleIndex); }
    VEstimate EstimateAtKey() const { return EstimateAtSampleIndex(static_cast<double>(m_Key.m_SampleIndex)); }
    VEstimate EstimateAtWallTime(double i_WallTimeInSeconds) const
    {
        return EstimateAtSampleIndex(m_Key.ProjectedSampleIndexAtWallTimeInSeconds(i_WallTimeInSeconds));
    }
    VEstimate EstimateAtWallSecondsIntoSession(double i_Seconds) const
    {
        return EstimateAtWallTime(i_Seconds + m_StartWallTimeInSeconds);
    }

    void UpdateKey(VDriftKeyFrame const& i_rKey) { m_Key = i_rKey; }

    // Every number starts at zero; the key frame at its defaults.
    TUInt32 m_TicksPerSecond = 0;
    TUInt32 m_SessionId = 0; // 0: no session
    TUInt32 m_TicksPerSample = 0;
    double m_StartSampleIndex = 0.0;
    double m_SampleIndex = 0.0;
    double m_StartWallTimeInSeconds = 0.0;
    VDriftKeyFrame m_Key;
    double m_DriftFromPreviousSessionsInSeconds = 0.0; // never set by the monitor
};

struct VDriftStateContext
{
    TInt64 m_FirstSampleIndex = 0;
    TInt64 m_LastSampleIndex = 0;
    double m_FirstWallTimeInSeconds = 0.0;
    double m_LastWallTimeInSeconds = 0.0;
    TUInt64 m_SampleCount = 0;
    TUInt64 m_RejectedCount = 0;
};
} // namespace Drift
