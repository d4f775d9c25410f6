#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"

#include "Core/Drift/DriftMonitor.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SequenceScreen.h"

#include <algorithm>
#include <cmath>

namespace KestrixDownload
{
namespace
{
constexpr TUInt64 s_RunInLimit = 1000;
constexpr TUInt32 s_SessionId = 1;

// Observations further than 5 us from the estimate are rejected after the first 25 samples of a session,
// at most ten in a row.
class VDriftMonitorSimpleFilter : public Drift::VDriftMonitor
{
public:
    VDriftMonitorSimpleFilter() : VDriftMonitor("", DriftParameters()) {}

private:
    static VMonitorParameters DriftParameters()
    {
        VMonitorParameters parameters;
        parameters.ProcessNoise = 1e-8;
        parameters.InitialPeriodVariance = 1e-6;
        parameters.KeyFrameThresholdInSeconds = 1e-7;
        return parameters;
    }

    bool LockedAddSample(TUInt32 i_SessionId, TInt64 i_SampleIndex, double i_WallTimeInSeconds) override
    {
        Drift::VDriftState const& state = LockedState();
        if (i_SessionId == 0 || i_SessionId != state.m_SessionId || i_SampleIndex <= state.m_Key.m_SampleIndex)
            return false;
        if (static_cast<double>(i_SampleIndex) - state.m_StartSampleIndex > 25.0 && m_RejectedInARow <= 9)
        {
            Drift::VDriftState estimate = state;
            estimate.m_SampleIndex = static_cast<double>(i_SampleIndex);
            if (std::fabs(estimate.Estimate().WallTimeInSeconds() - i_WallTimeInSeconds) > 5e-6)
            {
                ++m_RejectedInARow;
                return true;
            }
        }
        m_RejectedInARow = 0;
        return VDriftMonitor::LockedAddSample(i_SessionId, i_SampleIndex, i_WallTimeInSeconds);
    }

    TInt32 m_RejectedInARow = 0;
};

// Whether an entry may follow an earlier one: its frame number and delivery time both increase, and neither runs
// more than a second (and 1000 ppm of the time that passed, far beyond any clock's drift) ahead of the other.
bool Follows(ZEL::IKestrixHardSyncTimeEntry const& i_rEarlier, ZEL::IKestrixHardSyncTimeEntry const& i_rLater,
             double i_Rate)
{
    TInt64 const frames = static_cast<TInt64>(i_rLater.m_BeaconSyncFrameNumber) - i_rEarlier.m_BeaconSyncFrameNumber;
    double const seconds = i_rLater.m_BeaconDeliveryTime.ToSeconds() - i_rEarlier.m_BeaconDeliveryTime.ToSeconds();
    double const tolerance = 1.0 + 1e-3 * seconds;
    return frames > 0 && seconds > 0.0 && std::fabs(static_cast<double>(frames) / i_Rate - seconds) <= tolerance;
}

// The filter's wall-time estimate at the sample index.
double EstimatedWallTime(Drift::VDriftMonitor const& i_rMonitor, TInt64 i_SampleIndex)
{
    Drift::VDriftState state;
    i_rMonitor.DriftStateAtSampleIndex(static_cast<double>(i_SampleIndex), state);
    return state.Estimate().WallTimeInSeconds();
}
} // namespace

void BuildTimeMapFromDriftWaypoints(TKestrixTimeMap& o_rMap, double i_Start, double i_Offset, double i_End,
                                    std::vector<std::pair<double, double>> const& i_rWaypoints)
{
    o_rMap.clear();
    o_rMap.reserve(i_rWaypoints.size());
    double const span = i_End - i_Offset;
    for (auto const& [fraction, ratio] : i_rWaypoints)
        o_rMap.emplace_back(fraction * span / ratio + i_Start, fraction * span + i_Offset);
}

bool BuildTimeMapFromBeaconFrameTimes(TKestrixTimeMap& o_rMap, std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries,
                                      TUInt32 i_BeaconRateInHz)
{
    o_rMap.clear();
    if (i_BeaconRateInHz == 0)
        return false;
    double const rate = static_cast<double>(i_BeaconRateInHz);
    auto const follows = [rate](auto const& i_rEarlier, auto const& i_rLater) {
        return Follows(i_rEarlier, i_rLater, rate);
    };
    // An entry repeating the frame number or the delivery time of the one before it cannot tell which of the two
    // is wrong; any other that cannot follow goes against it.
    std::vector<ZEL::IKestrixHardSyncTimeEntry> const entries =
        InSequence(i_rEntries, follows, [&follows](auto const& i_rEarlier, auto const& i_rLater) {
            return !follows(i_rEarlier, i_rLater) &&
                   i_rLater.m_BeaconSyncFrameNumber != i_rEarlier.m_BeaconSyncFrameNumber &&
                   i_rLater.m_BeaconDeliveryTime != i_rEarlier.m_BeaconDeliveryTime;
        });
    std::size_t const m = entries.size();
    if (m < 2)
        return false;

    auto seconds = [&](std::size_t i_Index) { return entries[i_Index].m_BeaconDeliveryTime.ToSeconds(); };
    auto frameStep = [&](std::size_t i_To) {
        return static_cast<TInt64>(entries[i_To].m_BeaconSyncFrameNumber) - entries[i_To - 1].m_BeaconSyncFrameNumber;
    };
    VDriftMonitorSimpleFilter forward;
    VDriftMonitorSimpleFilter backward;
    auto observe = [&](Drift::VDriftMonitor& io_rMonitor, TInt64 i_Index, double i_Wall) {
        io_rMonitor.InitialiseSessionOrAddSample(s_SessionId, i_BeaconRateInHz, 1, 0.0, i_Index, i_Wall);
    };

    // Run-in: the entries mirrored about the first (forwards) and the last (backwards, in negated time).
    std::size_t const n = static_cast<std::size_t>(std::min<TUInt64>(m - 1, s_RunInLimit));
    double const first = seconds(0);
    double const last = seconds(m - 1);
    TInt64 forwardIndex = 0;
    TInt64 backwardIndex = 0;
    for (std::size_t k = n; k >= 1; --k)
    {
        observe(forward, forwardIndex, 2.0 * first - seconds(k));
        forwardIndex += frameStep(k);
        observe(backward, backwardIndex, seconds(m - 1 - k) - 2.0 * last);
        backwardIndex += frameStep(m - k);
    }

    o_rMap.assign(m, {0.0, 0.0});
    for (std::size_t i = 0; i < m; ++i)
    {
        o_rMap[i].second = static_cast<double>(entries[i].m_BeaconSyncFrameNumber) / i_BeaconRateInHz;
        observe(forward, forwardIndex, seconds(i));
        observe(backward, backwardIndex, -seconds(m - 1 - i));
        o_rMap[i].first += 0.5 * EstimatedWallTime(forward, forwardIndex);
        o_rMap[m - 1 - i].first -= 0.5 * EstimatedWallTime(backward, backwardIndex);
        if (i + 1 < m)
        {
            forwardIndex += frameStep(i + 1);
            backwardIndex += frameStep(m - 1 - i);
        }
    }
    return true;
}
} // namespace KestrixDownload
