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

// A beacon entry's stamp: its frame at its delivery tick.
VStamp StampOf(ZEL::IKestrixHardSyncTimeEntry const& i_rEntry)
{
    return {i_rEntry.m_BeaconSyncFrameNumber, i_rEntry.m_BeaconDeliveryTime.Tick()};
}

// The entries on the beacons' line (VSequenceScreen).
std::vector<ZEL::IKestrixHardSyncTimeEntry> UsableEntries(std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries,
                                                          VCancelPoll* io_pCancel)
{
    return InSequence(i_rEntries, &StampOf, io_pCancel);
}

// The frames and the delivery seconds from each entry to the one half the list further on (two entries at least):
// spans long enough for a beacon's latency to count little, each of which a corrupt entry spoils only when it is
// at one of its ends.
std::vector<std::pair<double, double>> HalfSpans(std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries)
{
    std::size_t const Half = i_rEntries.size() / 2;
    std::vector<std::pair<double, double>> spans;
    spans.reserve(i_rEntries.size() - Half);
    for (std::size_t i = 0; i + Half < i_rEntries.size(); ++i)
    {
        ZEL::IKestrixHardSyncTimeEntry const& rFrom = i_rEntries[i];
        ZEL::IKestrixHardSyncTimeEntry const& rTo = i_rEntries[i + Half];
        spans.emplace_back(static_cast<double>(rTo.m_BeaconSyncFrameNumber) -
                               static_cast<double>(rFrom.m_BeaconSyncFrameNumber),
                           rTo.m_BeaconDeliveryTime.ToSeconds() - rFrom.m_BeaconDeliveryTime.ToSeconds());
    }
    return spans;
}

// Whether the beacons came at the rate: at least half of the half spans last their frames at the rate within
// 1000 ppm (far beyond a clock's drift) and two frames (a beacon's latency at each end).
bool AtRate(std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries, double i_Rate)
{
    std::vector<std::pair<double, double>> const Spans = HalfSpans(i_rEntries);
    std::size_t const Agreeing =
        static_cast<std::size_t>(std::count_if(Spans.begin(), Spans.end(), [i_Rate](auto const& i_rSpan) {
            return std::fabs(i_rSpan.second - i_rSpan.first / i_Rate) <= (1e-3 * i_rSpan.first + 2.0) / i_Rate;
        }));
    return 2 * Agreeing >= Spans.size();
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
                                      TUInt32 i_BeaconRateInHz, VCancelPoll* io_pCancel)
{
    o_rMap.clear();
    if (i_BeaconRateInHz == 0)
        return false;
    VCancelPoll neverCancelled;
    VCancelPoll& rCancel = io_pCancel != nullptr ? *io_pCancel : neverCancelled;
    std::vector<ZEL::IKestrixHardSyncTimeEntry> const entries = UsableEntries(i_rEntries, &rCancel);
    if (rCancel.Stopped() || entries.size() < 2 || !AtRate(entries, static_cast<double>(i_BeaconRateInHz)))
        return false;
    std::size_t const m = entries.size();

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
        if (rCancel.Stop())
        {
            o_rMap.clear();
            return false;
        }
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

std::optional<double> MeasuredBeaconRate(std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries,
                                         VCancelPoll* io_pCancel)
{
    std::vector<ZEL::IKestrixHardSyncTimeEntry> const entries = UsableEntries(i_rEntries, io_pCancel);
    if (entries.size() < 2 || (io_pCancel != nullptr && io_pCancel->Stopped()))
        return std::nullopt;
    std::vector<double> rates;
    for (auto const& [frames, seconds] : HalfSpans(entries))
        rates.push_back(frames / seconds);
    auto const Middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
    std::nth_element(rates.begin(), Middle, rates.end());
    return *Middle;
}
} // namespace KestrixDownload
