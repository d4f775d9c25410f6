/*
 * Turns a sample index into an estimate using only the snapshot's own fields.
 */
#include "Core/Drift/DriftState.h"

namespace Drift
{
VDriftState::VEstimate VDriftState::EstimateAtSampleIndex(double i_SampleIndex) const
{
    VEstimate estimate;
    estimate.m_SampleIndex = i_SampleIndex;
    estimate.m_StartTimeInWallSeconds = m_StartWallTimeInSeconds;
    // WallTimeInSeconds() adds the start back, which restores the key frame's projection up to
    // rounding.
    estimate.m_ElapsedSessionTimeInWallSeconds =
        m_Key.ProjectedWallTimeInSecondsAtSampleIndex(i_SampleIndex) - m_StartWallTimeInSeconds;
    estimate.m_ElapsedSessionTimeInNominalSeconds = NominalSamplePeriodInSeconds() * (i_SampleIndex - m_StartSampleIndex);
    return estimate;
}
} // namespace Drift
