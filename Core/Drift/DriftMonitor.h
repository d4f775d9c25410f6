// Drift::VDriftMonitor: follows a sampled stream's clock against a wall clock. Fed observations (sample index,
// wall time) of a stream of known nominal period, it estimates with a two-state Kalman filter (wall time,
// sample period) the stream's wall time and true period, refines the session's start time over the first
// StartTimeRefinementInSeconds of wall time and then keeps a bounded list of key frames (snapshots taken when
// the estimate departs from the last one's projection), through which queries find the estimate that best
// describes a past sample index or wall time.
// Thread-safe: one mutex serialises every operation; derived monitors' LockedAddSample and LockedOnNewSession
// run under it.
#pragma once

#include "Core/Drift/DriftMatrix.h"
#include "Core/Drift/DriftState.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Drift
{
class VDriftMonitor
{
public:
    struct VMonitorParameters
    {
        double ProcessNoise = 1e-24;             // scale q of the process noise
        double InitialPeriodVariance = 1.0;      // variance of the period at session start
        double MeasurementNoise = 1e-4;          // variance of one wall-time observation (s^2)
        double KeyFrameThresholdInSeconds = 0.005; // departure that makes a new key frame
        TUInt32 StartTimeRefinementInSeconds = 90; // wall-time span of the start-time refinement
        TUInt64 MaxKeyFrames = 10000;            // capacity of the key-frame list
        double GapFactor = 100.0;                // multiple of the nominal elapsed time that counts as a gap
        TInt32 PredictMode = 0;                  // 0 fast, 1 slow, any other value fudged
    };

    // The transition and accumulated process noise over 2^k samples.
    struct VStepTerms
    {
        Detail::VMatrix<2, 2> m_SystemModel;
        Detail::VMatrix<2, 2> m_SystemModelTransposed;
        Detail::VMatrix<2, 2> m_ProcessNoise;
    };

    // No session until one starts.
    VDriftMonitor(std::string i_Name, VMonitorParameters const& i_rParameters);
    virtual ~VDriftMonitor();
    VDriftMonitor(VDriftMonitor const&) = delete;
    VDriftMonitor& operator=(VDriftMonitor const&) = delete;

    // Stores the parameters and resets, under one hold of the mutex.
    virtual void Reset(VMonitorParameters const& i_rParameters);
    // Ends the session: a zero state and context, no key frame. Matrices and step terms are kept.
    virtual void Reset();

    VMonitorParameters Parameters() const;
    std::string Name() const;
    TUInt32 SessionId() const;

    // Starts a session with the nominal period i_TicksPerSample / i_TicksPerSecond and its first observation.
    // False, changing nothing, for a zero id, rate or period, or a non-finite start index or wall time.
    bool InitialiseSession(TUInt32 i_SessionId, TUInt32 i_TicksPerSecond, TUInt32 i_TicksPerSample,
                           double i_StartSampleIndex, TInt64 i_SampleIndex, double i_WallTimeInSeconds);
    // One observation of the open session. False, changing nothing, for a zero or other session id, an
    // index not after the current key frame or 2^32 samples or more after it, or a non-finite wall time.
    bool AddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds);
    // AddSample when i_SessionId is the open session's, else InitialiseSession.
    bool InitialiseSessionOrAddSample(TUInt32 i_SessionId, TUInt32 i_TicksPerSecond, TUInt32 i_TicksPerSample,
                                      double i_StartSampleIndex, TInt64 i_SampleIndex, double i_WallTimeInSeconds);
    // AddSample to the open session when its rate and period match and the index is after the last one seen;
    // otherwise raises the session id by one (kept even when the start fails) and starts that session.
    // Non-finite arguments are refused first, changing nothing.
    bool AutoSessionAddSample(TUInt32 i_TicksPerSecond, TUInt32 i_TicksPerSample, double i_StartSampleIndex,
                              TInt64 i_SampleIndex, double i_WallTimeInSeconds);

    // Queries: false with outputs untouched when no session is open (or an argument is NaN or beyond the
    // 64-bit index range).
    // The state at the last observed sample index.
    bool DriftState(VDriftState& o_rState) const;
    bool DriftState(VDriftState& o_rState, VDriftStateContext& o_rContext) const;
    // The state whose key frame best describes the index (rounded half away from zero), at that index.
    bool DriftStateAtSampleIndex(double i_SampleIndex, VDriftState& o_rState) const;
    // The state whose key frame best describes the wall time, at the key's projected index for it.
    bool DriftStateAtWallTimeInSeconds(double i_WallTimeInSeconds, VDriftState& o_rState) const;
    // As DriftStateAtWallTimeInSeconds, the time counted from the estimated session start.
    bool DriftStateAtSecondsIntoSession(double i_Seconds, VDriftState& o_rState) const;
    // The states at both ends, and the stored key frames strictly inside the range: the frame nearest an end
    // is left out unless it lies more than one sample inside. The vector is cleared first, always.
    bool DriftStateForSampleIndexRange(double i_FirstSampleIndex, double i_LastSampleIndex,
                                       VDriftState& o_rFirstState, VDriftState& o_rLastState,
                                       std::vector<VDriftKeyFrame>& o_rKeyFrames) const;
    // The number of stored key frames, the oldest and newest indices and the drift between the newest frame
    // and the current key at the last observed index; all 0 with no stored frame.
    TInt32 KeyFrameInfo(TInt64& o_rFirstSampleIndex, TInt64& o_rLastSampleIndex, double& o_rDriftInSeconds) const;
    // Six lines describing the filter's models (zeros before the first session).
    std::string StaticSessionInfo() const;

protected:
    // The observation, with m_Mutex held. Derived filters may screen observations and pass them on here.
    virtual bool LockedAddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds);
    // Called at the end of every session start, with m_Mutex held.
    virtual void LockedOnNewSession();

    // The monitor's state, with m_Mutex held.
    VDriftState const& LockedState() const { return m_State; }
    // The session's running counts, with m_Mutex held; a screening filter keeps its held observation there.
    VDriftStateContext& LockedContext() { return m_StateContext; }
    // Whether the index lies after the current key frame by less than 2^32 samples, the step LockedAddSample
    // takes, with m_Mutex held.
    bool LockedWithinStepOfKey(TInt64 i_SampleIndex) const;

    mutable std::mutex m_Mutex;

private:
    bool LockedInitialiseSession(TUInt32 i_SessionId, TUInt32 i_TicksPerSecond, TUInt32 i_TicksPerSample,
                                 double i_StartSampleIndex, TInt64 i_SampleIndex, double i_WallTimeInSeconds);
    void LockedReset();
    void BuildStepPowers(Detail::VMatrix<2, 2> const& i_rSystemModel, Detail::VMatrix<2, 2> const& i_rProcessNoise);
    void LockedPredictFast(TUInt32 i_Steps);
    void LockedPredictSlow(TUInt32 i_Steps);
    void LockedPredictFudged(TUInt32 i_Steps);
    void LockedAssimilateMeasurement(double i_WallTimeInSeconds);
    void LockedUpdateSessionStartTimeEstimate();
    void LockedUpdateKeyFrames();
    // The state with the stored key frame (or the current key) that best describes the value; false without
    // a session. TValue is the key frame's wall time (double) or sample index (TInt64).
    template <typename TCompare, typename TValue>
    bool LockedClosestState(TValue i_Value, VDriftState& o_rState) const;
    // The position of the stored frame nearest the value (ties to the later frame); the list is not empty.
    template <typename TCompare, typename TValue>
    std::size_t LockedNearestKeyFrame(TValue i_Value) const;

    VDriftState m_State;
    VDriftStateContext m_StateContext;
    std::string const m_Name;
    VMonitorParameters m_Parameters;
    double m_MinUncertaintyToUpdateStartTime = 0.0;
    Detail::VMatrix<2, 2> m_Identity;
    Detail::VMatrix<2, 1> m_StateVector;
    Detail::VMatrix<2, 2> m_Covariance;
    TInt64 m_PredictedSampleIndex = 0;
    Detail::VMatrix<2, 1> m_PredictedStateVector;
    Detail::VMatrix<2, 2> m_PredictedCovariance;
    Detail::VMatrix<1, 2> m_ObservationModel;
    Detail::VMatrix<2, 1> m_ObservationModelTransposed;
    Detail::VMatrix<1, 1> m_MeasurementNoise;
    std::vector<VStepTerms> m_PowerTerms;
    std::deque<VDriftKeyFrame> m_KeyFrames;
};
} // namespace Drift
