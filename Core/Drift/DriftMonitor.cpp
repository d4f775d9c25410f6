/*
 * Turns pairs of sample index and wall time into a running estimate of a stream's wall time and
 * sample period, and answers queries from it. An observation passes the checks, is predicted
 * forward from the current key in one of three ways, is blended with the measured time, and
 * becomes the new m_State.m_Key. That key then adjusts the session's start time or, once the first
 * key frame is stored, may be appended to m_KeyFrames. Queries copy m_State and swap in the stored
 * frame that fits better. A session must be started before observations or queries are accepted,
 * and methods named Locked expect m_Mutex to be held.
 */
#include "Core/Drift/DriftMonitor.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

namespace Drift
{
namespace
{
using Detail::VMatrix;

// Starting ceiling for the start-time estimate: only a spread below it can replace the start time,
// and each accepted spread then becomes the new ceiling.
constexpr double s_InitialUncertainty = 1e9;
// Steps stay below 2^32 so that the count fits the TUInt32 the predictors take and the 32 step
// terms cover every bit of it.
constexpr TUInt64 s_StepLimit = TUInt64{1} << 32;
constexpr double s_TwoTo63 = 9223372036854775808.0;

// A value's order against a key frame's wall time, and against its sample index.
struct VTimeCompare
{
    // Value gives the templates below one way to read either key, so the same search serves wall
    // times and sample indices.
    static double Value(VDriftKeyFrame const& i_rFrame) { return i_rFrame.m_WallTimeInSeconds; }
    // The argument order, frame then value, is the one std::lower_bound calls its comparison with.
    bool operator()(VDriftKeyFrame const& i_rFrame, double i_Value) const { return Value(i_rFrame) < i_Value; }
};
struct VIndexCompare
{
    static TInt64 Value(VDriftKeyFrame const& i_rFrame) { return i_rFrame.m_SampleIndex; }
    bool operator()(VDriftKeyFrame const& i_rFrame, TInt64 i_Value) const { return Value(i_rFrame) < i_Value; }
};

// A sample index given as a double that rounds into the 64-bit range.
bool IsIndexInRange(double i_Index)
{
    // NaN fails both comparisons and is refused. Both bounds are exclusive, so -2^63 is refused
    // too although TInt64 could hold it.
    return i_Index > -s_TwoTo63 && i_Index < s_TwoTo63;
}

// Rounded half away from zero; the value is in range.
TInt64 RoundIndex(double i_Index)
{
    double const rounded = std::round(i_Index);
    // Converting a double of 2^63 or more to TInt64 is undefined behaviour, hence the clamp.
    // Otherwise 2.5 gives 3 and -2.5 gives -3.
    return rounded >= s_TwoTo63 ? std::numeric_limits<TInt64>::max() : static_cast<TInt64>(rounded);
}

// The differences of values in double; the index differences of signed 64-bit values in double, without
// overflowing the integer type.
double Difference(double i_A, double i_B)
{
    return i_A - i_B;
}
double Difference(TInt64 i_A, TInt64 i_B)
{
    // Each index is converted before subtracting. Beyond 2^53 a double no longer holds every
    // integer, so 2^53 + 1 minus 2^53 comes out as 0.
    return static_cast<double>(i_A) - static_cast<double>(i_B);
}

// Writes the elements in row order, separated by commas and without row breaks, so a 2 by 2 matrix
// prints as four values.
template <typename TStream, std::size_t R, std::size_t C>
void PrintValues(TStream& io_rStream, VMatrix<R, C> const& i_rMatrix)
{
    for (std::size_t i = 0; i < R * C; ++i)
        io_rStream << (i == 0 ? "" : ", ") << i_rMatrix[i];
}
} // namespace

VDriftMonitor::VDriftMonitor(std::string i_Name, VMonitorParameters const& i_rParameters)
    : m_Name(std::move(i_Name)), m_Parameters(i_rParameters)
{
    // Matrices start at zero, so setting the diagonal is enough. This is the only place m_Identity
    // is written, and resets leave it alone.
    m_Identity(0, 0) = 1.0;
    m_Identity(1, 1) = 1.0;
}

VDriftMonitor::~VDriftMonitor() = default;

void VDriftMonitor::Reset(VMonitorParameters const& i_rParameters)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Parameters = i_rParameters;
    // LockedReset is used because std::mutex is not recursive: calling Reset() here would lock the
    // same mutex twice on one thread.
    LockedReset();
}

void VDriftMonitor::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    LockedReset();
}

// The cleared state has session id 0, which is what makes later observations and queries fail. The
// filter's matrices can stay stale because the next session start rewrites them before they are
// used.
void VDriftMonitor::LockedReset()
{
    m_State = VDriftState();
    m_StateContext = VDriftStateContext();
    m_KeyFrames.clear();
}

VDriftMonitor::VMonitorParameters VDriftMonitor::Parameters() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Parameters;
}

std::string VDriftMonitor::Name() const
{
    // m_Name is const after construction, so it is read without the mutex.
    return m_Name;
}

TUInt32 VDriftMonitor::SessionId() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State.m_SessionId;
}

bool VDriftMonitor::InitialiseSession(TUInt32 i_SessionId, TUInt32 i_TicksPerSecond, TUInt32 i_TicksPerSample,
                                      double i_StartSampleIndex, TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return LockedInitialiseSession(i_SessionId, i_TicksPerSecond, i_TicksPerSample, i_StartSampleIndex,
                                   i_SampleIndex, i_WallTimeInSeconds);
}

bool VDriftMonitor::AddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    // Tested before locking because it needs no shared state, and so that an override of
    // LockedAddSample is not handed a non-finite time from here.
    if (!std::isfinite(i_WallTimeInSeconds))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return LockedAddSample(i_SessionId, i_SampleIndex, i_WallTimeInSeconds);
}

bool VDriftMonitor::InitialiseSessionOrAddSample(TUInt32 i_SessionId, TUInt32 i_TicksPerSecond,
                                                 TUInt32 i_TicksPerSample, double i_StartSampleIndex,
                                                 TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    if (!std::isfinite(i_WallTimeInSeconds) || !std::isfinite(i_StartSampleIndex))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // With no session open the stored id is 0, so a call with id 0 takes this branch and
    // LockedAddSample refuses it.
    if (i_SessionId == m_State.m_SessionId)
        return LockedAddSample(i_SessionId, i_SampleIndex, i_WallTimeInSeconds);
    return LockedInitialiseSession(i_SessionId, i_TicksPerSecond, i_TicksPerSample, i_StartSampleIndex,
                                   i_SampleIndex, i_WallTimeInSeconds);
}

bool VDriftMonitor::AutoSessionAddSample(TUInt32 i_TicksPerSecond, TUInt32 i_TicksPerSample,
                                         double i_StartSampleIndex, TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    if (!std::isfinite(i_WallTimeInSeconds) || !std::isfinite(i_StartSampleIndex))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A changed rate or period, or an index that does not advance, is taken as a new stream. For
    // example, after index 500 an observation at 500 or 20 opens a new session instead of being
    // rejected.
    if (m_State.m_SessionId != 0 && m_State.m_TicksPerSecond == i_TicksPerSecond &&
        m_State.m_TicksPerSample == i_TicksPerSample && i_SampleIndex > m_StateContext.m_LastSampleIndex)
        return LockedAddSample(m_State.m_SessionId, i_SampleIndex, i_WallTimeInSeconds);
    // After a reset the ids start again from 1. From the largest TUInt32 the id wraps to 0, which
    // LockedInitialiseSession refuses, so no session is open until the next call raises it to 1.
    ++m_State.m_SessionId;
    return LockedInitialiseSession(m_State.m_SessionId, i_TicksPerSecond, i_TicksPerSample, i_StartSampleIndex,
                                   i_SampleIndex, i_WallTimeInSeconds);
}

// Seeds the filter from one observation and the nominal period. Every check comes before the first
// write, so a refused start leaves the filter as it was.
bool VDriftMonitor::LockedInitialiseSession(TUInt32 i_SessionId, TUInt32 i_TicksPerSecond,
                                            TUInt32 i_TicksPerSample, double i_StartSampleIndex,
                                            TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    if (i_SessionId == 0 || i_TicksPerSecond == 0 || i_TicksPerSample == 0 || !std::isfinite(i_StartSampleIndex) ||
        !std::isfinite(i_WallTimeInSeconds))
        return false;

    // Seconds per sample: 480 ticks per sample at 48000 ticks per second give 0.01.
    double const period = static_cast<double>(i_TicksPerSample) / static_cast<double>(i_TicksPerSecond);
    m_State.m_TicksPerSecond = i_TicksPerSecond;
    m_State.m_SessionId = i_SessionId;
    m_State.m_TicksPerSample = i_TicksPerSample;
    m_State.m_StartSampleIndex = i_StartSampleIndex;
    // Projects back from the first observation at the nominal period. With period 0.01, start
    // index 0, and index 100 seen at 50.0 s, the start is 50.0 - 0.01 * 100 = 49.0 s.
    m_State.m_StartWallTimeInSeconds =
        i_WallTimeInSeconds - period * (static_cast<double>(i_SampleIndex) - i_StartSampleIndex);

    m_StateContext = VDriftStateContext();
    m_StateContext.m_FirstSampleIndex = i_SampleIndex;
    m_StateContext.m_LastSampleIndex = i_SampleIndex;
    m_StateContext.m_FirstWallTimeInSeconds = i_WallTimeInSeconds;
    m_StateContext.m_LastWallTimeInSeconds = i_WallTimeInSeconds;
    m_StateContext.m_SampleCount = 1;

    m_MinUncertaintyToUpdateStartTime = s_InitialUncertainty;

    m_StateVector[0] = i_WallTimeInSeconds;
    m_StateVector[1] = period;
    // The two estimates start uncorrelated: variance 1 for the wall time and the configured
    // variance for the period.
    m_Covariance = VMatrix<2, 2>();
    m_Covariance(0, 0) = 1.0;
    m_Covariance(1, 1) = m_Parameters.InitialPeriodVariance;
    m_PredictedSampleIndex = i_SampleIndex;
    m_PredictedStateVector = m_StateVector;
    m_PredictedCovariance = m_Covariance;

    // The observation model picks the wall time out of the state vector; the period is never
    // measured directly and is corrected only through its covariance with the wall time.
    m_ObservationModel(0, 0) = 1.0;
    m_ObservationModel(0, 1) = 0.0;
    m_ObservationModelTransposed = Transpose(m_ObservationModel);
    m_MeasurementNoise(0, 0) = m_Parameters.MeasurementNoise;

    VMatrix<2, 2> transition = m_Identity;
    // One sample adds one period to the wall time and leaves the period unchanged. The filter
    // counts time in samples, so this element is 1 and not the period.
    transition(0, 1) = 1.0;
    VMatrix<2, 1> noiseGain;
    // The gain times its own transpose gives the 2 by 2 noise of a single sample. A period of 0.01
    // makes the gain 0.00005 and 0.01.
    noiseGain[0] = period * period * 0.5;
    noiseGain[1] = period;
    BuildStepPowers(transition, noiseGain * Transpose(noiseGain) * m_Parameters.ProcessNoise);

    m_State.m_Key = VDriftKeyFrame(i_SampleIndex, i_WallTimeInSeconds, period);
    // Frames of the former session must go: their indices may lie after the new ones and would
    // break the ascending order the searches rely on.
    m_KeyFrames.clear();
    // Called last, so that an override finds the new session's state and context complete.
    LockedOnNewSession();
    return true;
}

// Builds each entry by doubling the one before: the model is squared, and the noise of the first
// half is carried through the second half before that half's own noise is added. The (0, 1)
// element of the model is therefore 1, 2, 4, 8 and so on, the number of samples the entry spans.
void VDriftMonitor::BuildStepPowers(VMatrix<2, 2> const& i_rSystemModel, VMatrix<2, 2> const& i_rProcessNoise)
{
    m_PowerTerms.resize(32);
    m_PowerTerms[0] = VStepTerms{i_rSystemModel, Transpose(i_rSystemModel), i_rProcessNoise};
    for (std::size_t k = 1; k < m_PowerTerms.size(); ++k)
    {
        VStepTerms const& previous = m_PowerTerms[k - 1];
        VStepTerms& term = m_PowerTerms[k];
        term.m_SystemModel = previous.m_SystemModel * previous.m_SystemModel;
        term.m_SystemModelTransposed = Transpose(term.m_SystemModel);
        term.m_ProcessNoise =
            previous.m_SystemModel * previous.m_ProcessNoise * previous.m_SystemModelTransposed + previous.m_ProcessNoise;
    }
}

bool VDriftMonitor::LockedWithinStepOfKey(TInt64 i_SampleIndex) const
{
    TInt64 const keyIndex = m_State.m_Key.m_SampleIndex;
    // The signed comparison comes first, so the unsigned subtraction gives the true distance even
    // where a signed one would overflow. Key -5 and index 3 give 8.
    return i_SampleIndex > keyIndex &&
           static_cast<TUInt64>(i_SampleIndex) - static_cast<TUInt64>(keyIndex) < s_StepLimit;
}

// Runs one filter cycle. The distance from the key is taken once at the top, because assimilation
// replaces the key that the reference names.
bool VDriftMonitor::LockedAddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds)
{
    VDriftKeyFrame const& key = m_State.m_Key;
    if (i_SessionId == 0 || i_SessionId != m_State.m_SessionId || !LockedWithinStepOfKey(i_SampleIndex) ||
        !std::isfinite(i_WallTimeInSeconds))
        return false;
    TUInt64 const steps = static_cast<TUInt64>(i_SampleIndex) - static_cast<TUInt64>(key.m_SampleIndex);

    double const nominalPeriod = m_State.NominalSamplePeriodInSeconds();
    double const elapsedSamples = static_cast<double>(steps);
    // A jump forward far beyond the nominal time is treated as a pause in the stream. With a
    // period of 0.01, 5 steps and a factor of 100, the limit is 0.05 * 100 = 5 s after the key.
    if (i_WallTimeInSeconds - key.m_WallTimeInSeconds > nominalPeriod * elapsedSamples * m_Parameters.GapFactor)
    {
        // Moves the old wall time so that predicting forward lands on the new observation. The
        // residual is then about zero and the learned period survives the gap; its variance is
        // kept, while its correlation with the wall time is dropped.
        m_StateVector[0] = i_WallTimeInSeconds - elapsedSamples * key.m_SamplePeriodInSeconds;
        m_Covariance(0, 0) = 1.0;
        m_Covariance(0, 1) = 0.0;
        m_Covariance(1, 0) = 0.0;
        // Lets the next start-time estimate be accepted afresh, as the earlier spread was reached
        // before the jump.
        m_MinUncertaintyToUpdateStartTime = s_InitialUncertainty;
    }

    TUInt32 const count = static_cast<TUInt32>(steps);
    switch (m_Parameters.PredictMode)
    {
    case 0: LockedPredictFast(count); break;
    case 1: LockedPredictSlow(count); break;
    default: LockedPredictFudged(count); break;
    }
    // Assimilation must come first since it writes the key the next two calls read. The start-time
    // step precedes the key-frame step because it stores the first frame.
    LockedAssimilateMeasurement(i_WallTimeInSeconds);
    LockedUpdateSessionStartTimeEstimate();
    LockedUpdateKeyFrames();

    // Updated last: the start-time step above still sees the wall time of the previous
    // observation.
    m_StateContext.m_LastSampleIndex = i_SampleIndex;
    m_StateContext.m_LastWallTimeInSeconds = i_WallTimeInSeconds;
    ++m_StateContext.m_SampleCount;
    return true;
}

void VDriftMonitor::LockedOnNewSession() {}

// Composes the prediction from the set bits of the step count, in at most 32 rounds. Five steps
// are binary 101, so the entries for 1 and 4 samples are applied; the result equals five single
// steps apart from rounding.
void VDriftMonitor::LockedPredictFast(TUInt32 i_Steps)
{
    VMatrix<2, 1> x = m_StateVector;
    VMatrix<2, 2> p = m_Covariance;
    for (std::size_t k = 0; k < 32; ++k)
    {
        if ((i_Steps >> k) & 1u)
        {
            VStepTerms const& term = m_PowerTerms[k];
            x = term.m_SystemModel * x;
            p = term.m_SystemModel * p * term.m_SystemModelTransposed + term.m_ProcessNoise;
        }
    }
    m_PredictedStateVector = x;
    m_PredictedCovariance = p;
    m_PredictedSampleIndex = m_State.m_Key.m_SampleIndex + static_cast<TInt64>(i_Steps);
}

// Applies the single-sample entry once per step, so the time spent under the mutex grows with the
// distance from the key.
void VDriftMonitor::LockedPredictSlow(TUInt32 i_Steps)
{
    VMatrix<2, 1> x = m_StateVector;
    VMatrix<2, 2> p = m_Covariance;
    VStepTerms const& term = m_PowerTerms[0];
    for (TUInt32 step = 0; step < i_Steps; ++step)
    {
        x = term.m_SystemModel * x;
        p = term.m_SystemModel * p * term.m_SystemModelTransposed + term.m_ProcessNoise;
    }
    m_PredictedStateVector = x;
    m_PredictedCovariance = p;
    m_PredictedSampleIndex = m_State.m_Key.m_SampleIndex + static_cast<TInt64>(i_Steps);
}

// Covers the whole distance as one long step, with noise computed from the full span instead of
// accumulated per sample.
void VDriftMonitor::LockedPredictFudged(TUInt32 i_Steps)
{
    double const steps = static_cast<double>(i_Steps);
    double const span = m_State.NominalSamplePeriodInSeconds() * steps;
    // This overwrites the single-sample entry in place, so StaticSessionInfo then shows the values
    // of the latest step. Only the elements that depend on the step length are rewritten.
    VStepTerms& term = m_PowerTerms[0];
    term.m_SystemModel(0, 1) = steps;
    term.m_SystemModelTransposed(1, 0) = steps;
    VMatrix<2, 1> noiseGain;
    noiseGain[0] = span * span * 0.5;
    noiseGain[1] = span;
    term.m_ProcessNoise = noiseGain * Transpose(noiseGain) * m_Parameters.ProcessNoise;
    LockedPredictSlow(1);
    // LockedPredictSlow(1) has set the index one past the key, so it is corrected to the real
    // distance here.
    m_PredictedSampleIndex = m_State.m_Key.m_SampleIndex + static_cast<TInt64>(i_Steps);
}

// The Kalman update: the gain weighs the prediction's variance against the measurement noise. A
// predicted wall-time variance of 1 with noise 0.0001 gives a gain of about 0.9999, so the
// estimate nearly adopts the observation; a small variance keeps it near the prediction.
void VDriftMonitor::LockedAssimilateMeasurement(double i_WallTimeInSeconds)
{
    VMatrix<1, 1> residual;
    residual(0, 0) = i_WallTimeInSeconds;
    residual = residual - m_ObservationModel * m_PredictedStateVector;
    VMatrix<1, 1> const innovation =
        m_ObservationModel * m_PredictedCovariance * m_ObservationModelTransposed + m_MeasurementNoise;
    VMatrix<2, 1> const gain = m_PredictedCovariance * m_ObservationModelTransposed * Inverse(innovation)(0, 0);
    m_StateVector = m_PredictedStateVector + gain * residual;
    m_Covariance = (m_Identity - gain * m_ObservationModel) * m_PredictedCovariance;
    // The key holds the filtered wall time, not the observed one, at the index the predictor set.
    m_State.m_Key = VDriftKeyFrame(m_PredictedSampleIndex, m_StateVector[0], m_StateVector[1]);
}

void VDriftMonitor::LockedUpdateSessionStartTimeEstimate()
{
    // The first stored frame ends the refinement, and the start time stays fixed for the rest of
    // the session.
    if (!m_KeyFrames.empty())
        return;
    // The span ends at the previous observation. With a limit of 90 s and observations at 0, 40,
    // 80, 120 and 160 s, the one at 120 still refines (80 < 90) and the one at 160 stores the
    // first frame.
    if (m_StateContext.m_LastWallTimeInSeconds - m_StateContext.m_FirstWallTimeInSeconds <
        static_cast<double>(m_Parameters.StartTimeRefinementInSeconds))
    {
        VDriftKeyFrame const& key = m_State.m_Key;
        VMatrix<2, 2> toStart = m_PowerTerms[0].m_SystemModel;
        toStart(0, 1) = static_cast<double>(key.m_SampleIndex);
        VMatrix<2, 2> const spread = toStart * m_Covariance * Transpose(toStart);
        double const uncertainty = spread(0, 0) + spread(1, 1);
        if (m_MinUncertaintyToUpdateStartTime > uncertainty)
        {
            m_State.m_StartWallTimeInSeconds =
                key.m_WallTimeInSeconds -
                (static_cast<double>(key.m_SampleIndex) - m_State.m_StartSampleIndex) * key.m_SamplePeriodInSeconds;
            m_MinUncertaintyToUpdateStartTime = uncertainty;
        }
    }
    else
    {
        m_KeyFrames.push_back(m_State.m_Key);
    }
}

// Stores the current key only when the newest frame no longer predicts it within the threshold, so
// a steady clock adds no frames. A frame just stored by the start-time step projects onto itself
// and is not stored twice.
void VDriftMonitor::LockedUpdateKeyFrames()
{
    if (m_KeyFrames.empty())
        return;
    VDriftKeyFrame const& key = m_State.m_Key;
    double const projected =
        m_KeyFrames.back().ProjectedWallTimeInSecondsAtSampleIndex(static_cast<double>(key.m_SampleIndex));
    if (std::fabs(key.m_WallTimeInSeconds - projected) > m_Parameters.KeyFrameThresholdInSeconds)
    {
        // The oldest frame makes room for the new one. A capacity of 0 behaves like 1, since one
        // frame is still pushed after the removal.
        if (m_KeyFrames.size() >= m_Parameters.MaxKeyFrames)
            m_KeyFrames.pop_front(); // the list is not empty here
        m_KeyFrames.push_back(key);
    }
}

// Queries.

template <typename TCompare, typename TValue>
std::size_t VDriftMonitor::LockedNearestKeyFrame(TValue i_Value) const
{
    auto found = std::lower_bound(m_KeyFrames.begin(), m_KeyFrames.end(), i_Value, TCompare());
    // A value beyond the last frame is compared with that frame; stepping back is valid because
    // the list is not empty.
    if (found == m_KeyFrames.end())
        --found;
    if (found != m_KeyFrames.begin())
    {
        auto const before = std::prev(found);
        // The strict comparison gives ties to the later frame: between 100 and 200, the value 149
        // picks 100 and 150 picks 200.
        if (Difference(i_Value, TCompare::Value(*before)) < Difference(TCompare::Value(*found), i_Value))
            found = before;
    }
    return static_cast<std::size_t>(found - m_KeyFrames.begin());
}

// Session fields come from the present state in every case; only the key is replaced by a stored
// frame.
template <typename TCompare, typename TValue>
bool VDriftMonitor::LockedClosestState(TValue i_Value, VDriftState& o_rState) const
{
    if (m_State.m_SessionId == 0)
        return false;
    o_rState = m_State;
    if (m_KeyFrames.empty())
        return true;
    TValue const newest = TCompare::Value(m_KeyFrames.back());
    TValue const current = TCompare::Value(m_State.m_Key);
    // Past the newest frame the current key competes too and wins ties. With the newest frame at
    // 1000 and the key at 2000, 1500 uses the key and 1499 uses a stored frame.
    if (i_Value > newest &&
        (i_Value >= current || Difference(current, i_Value) <= Difference(i_Value, newest)))
        return true;
    o_rState.m_Key = m_KeyFrames[LockedNearestKeyFrame<TCompare>(i_Value)];
    return true;
}

bool VDriftMonitor::DriftState(VDriftState& o_rState) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_State.m_SessionId == 0)
        return false;
    o_rState = m_State;
    o_rState.m_SampleIndex = static_cast<double>(m_StateContext.m_LastSampleIndex);
    return true;
}

bool VDriftMonitor::DriftState(VDriftState& o_rState, VDriftStateContext& o_rContext) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_State.m_SessionId == 0)
        return false;
    o_rState = m_State;
    o_rState.m_SampleIndex = static_cast<double>(m_StateContext.m_LastSampleIndex);
    o_rContext = m_StateContext;
    return true;
}

bool VDriftMonitor::DriftStateAtSampleIndex(double i_SampleIndex, VDriftState& o_rState) const
{
    if (!IsIndexInRange(i_SampleIndex))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Filled locally first, so the caller's output keeps its value when no session is open.
    VDriftState state;
    if (!LockedClosestState<VIndexCompare>(RoundIndex(i_SampleIndex), state))
        return false;
    // Rounding served only to choose the key; the fractional index asked for is returned.
    state.m_SampleIndex = i_SampleIndex;
    o_rState = state;
    return true;
}

bool VDriftMonitor::DriftStateAtWallTimeInSeconds(double i_WallTimeInSeconds, VDriftState& o_rState) const
{
    // NaN compares false with everything and would defeat the binary search.
    if (std::isnan(i_WallTimeInSeconds))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    VDriftState state;
    if (!LockedClosestState<VTimeCompare>(i_WallTimeInSeconds, state))
        return false;
    state.m_SampleIndex = state.m_Key.ProjectedSampleIndexAtWallTimeInSeconds(i_WallTimeInSeconds);
    o_rState = state;
    return true;
}

bool VDriftMonitor::DriftStateAtSecondsIntoSession(double i_Seconds, VDriftState& o_rState) const
{
    if (std::isnan(i_Seconds))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The start time can move during refinement, so the same offset may map to another wall time
    // later.
    double const wallTime = m_State.m_StartWallTimeInSeconds + i_Seconds;
    VDriftState state;
    if (!LockedClosestState<VTimeCompare>(wallTime, state))
        return false;
    state.m_SampleIndex = state.m_Key.ProjectedSampleIndexAtWallTimeInSeconds(wallTime);
    o_rState = state;
    return true;
}

bool VDriftMonitor::DriftStateForSampleIndexRange(double i_FirstSampleIndex, double i_LastSampleIndex,
                                                  VDriftState& o_rFirstState, VDriftState& o_rLastState,
                                                  std::vector<VDriftKeyFrame>& o_rKeyFrames) const
{
    o_rKeyFrames.clear();
    if (!IsIndexInRange(i_FirstSampleIndex) || !IsIndexInRange(i_LastSampleIndex))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    TInt64 const first = RoundIndex(i_FirstSampleIndex);
    TInt64 const last = RoundIndex(i_LastSampleIndex);
    VDriftState firstState;
    VDriftState lastState;
    if (!LockedClosestState<VIndexCompare>(first, firstState) || !LockedClosestState<VIndexCompare>(last, lastState))
        return false;
    firstState.m_SampleIndex = i_FirstSampleIndex;
    lastState.m_SampleIndex = i_LastSampleIndex;
    o_rFirstState = firstState;
    o_rLastState = lastState;

    if (!m_KeyFrames.empty())
    {
        auto const firstPosition = LockedNearestKeyFrame<VIndexCompare>(first);
        auto const lastPosition = LockedNearestKeyFrame<VIndexCompare>(last);
        // Signed positions let the end drop to -1 when a range lies before the first frame, which
        // leaves it empty.
        TInt64 p1 = static_cast<TInt64>(firstPosition);
        TInt64 p2 = static_cast<TInt64>(lastPosition);
        // Trims end frames that are outside the range or within one sample of its edge. Frames at
        // 100, 200 and 300 with the range 100 to 300 leave only 200.
        if (Difference(m_KeyFrames[firstPosition].m_SampleIndex, first) <= 1.0)
            ++p1;
        if (Difference(m_KeyFrames[lastPosition].m_SampleIndex, last) >= -1.0)
            --p2;
        if (p1 <= p2)
            o_rKeyFrames.assign(m_KeyFrames.begin() + p1, m_KeyFrames.begin() + p2 + 1);
    }
    return true;
}

TInt32 VDriftMonitor::KeyFrameInfo(TInt64& o_rFirstSampleIndex, TInt64& o_rLastSampleIndex,
                                   double& o_rDriftInSeconds) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_KeyFrames.empty())
    {
        o_rFirstSampleIndex = 0;
        o_rLastSampleIndex = 0;
        o_rDriftInSeconds = 0.0;
        return 0;
    }
    double const lastIndex = static_cast<double>(m_StateContext.m_LastSampleIndex);
    o_rFirstSampleIndex = m_KeyFrames.front().m_SampleIndex;
    o_rLastSampleIndex = m_KeyFrames.back().m_SampleIndex;
    // Positive when the newest stored frame projects a later time than the current key does, both
    // taken at the last observed index.
    o_rDriftInSeconds = m_KeyFrames.back().ProjectedWallTimeInSecondsAtSampleIndex(lastIndex) -
                        m_State.m_Key.ProjectedWallTimeInSecondsAtSampleIndex(lastIndex);
    return static_cast<TInt32>(m_KeyFrames.size());
}

std::string VDriftMonitor::StaticSessionInfo() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The terms do not exist before the first session, so a zero entry stands in for them.
    VStepTerms const term = m_PowerTerms.empty() ? VStepTerms() : m_PowerTerms[0];
    std::ostringstream text;
    text << "NominalSampleRateInTicks = " << m_State.m_TicksPerSample << "\n";
    text << "ObservationModel = ";
    PrintValues(text, m_ObservationModel);
    text << "\nSystemModel = ";
    PrintValues(text, term.m_SystemModel);
    text << "\nMeasurementNoise = " << m_MeasurementNoise(0, 0) << "\n";
    text << "ProcessNoise = ";
    PrintValues(text, term.m_ProcessNoise);
    text << "\nMinUncertaintyToUpdateStartTime = " << m_MinUncertaintyToUpdateStartTime << "\n";
    return text.str();
}
} // namespace Drift
