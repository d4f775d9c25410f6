/*
 * Turns a sensor's recorded samples into evenly spaced output samples by blending neighbouring
 * source samples. The constructor takes the filtered time map from the reader; each Resample
 * overload builds a clock and passes it to Run, which gives every selected time group its own
 * retimer. For each output instant a retimer names a source index and a fraction, the group reads
 * forward to that index, and the blended sample goes to the writers. Samples are read only
 * forward, so an index must not go back.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"

#include "HardwareSupport/Olvarin/KestrixDownload/QuaternionSlerp.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SampleRetimer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace KestrixDownload
{
namespace
{
using TFlags = ZEL::IBitFlags<ZEL::EKestrixOutput>;

// The masks 0x1F, 0x60 and 0x80 share no bit and together cover all eight outputs, so each
// selected output is interpolated once per instant. Flags of 0x21, for instance, give two groups,
// 0x01 and 0x20.
constexpr std::array<TFlags, 3> s_TimeGroups{ZEL::KESTRIX_LOWG_RATE_OUTPUTS, ZEL::KESTRIX_MAGNETOMETER_RATE_OUTPUTS,
                                             TFlags(ZEL::EKestrixOutput::EHighGAccelerometer)};

// One time group's retimer, with the index of the group's source sample that A holds.
struct VGroup
{
    VSampleRetimer m_Retimer;
    TFlags m_Flags;
    // Starts at 0 because Run's first two reads put source sample 0 in a and 1 in b; b stays one
    // sample ahead of this index.
    TUInt32 m_Position = 0;
};

// Copies the outputs of i_Flags from one sample to another.
void FillFrom(VKestrixSample const& i_rSource, TFlags i_Flags, VKestrixSample& io_rTarget)
{
    (i_Flags & ZEL::KESTRIX_VECTOR_OUTPUTS).ForEachFlag([&](ZEL::EKestrixOutput i_Output) {
        io_rTarget.SetVector(i_Output, i_rSource.Vector(i_Output));
    });
    (i_Flags & ZEL::KESTRIX_QUATERNION_OUTPUTS).ForEachFlag([&](ZEL::EKestrixOutput i_Output) {
        io_rTarget.SetQuaternion(i_Output, i_rSource.Quaternion(i_Output));
    });
}

// b t + (1 - t) a, in double, rounded to float.
float LinearlyInterpolate(float i_A, float i_B, double i_T)
{
    // For a = 2, b = 4 and t = 0.25 this is 1 + 1.5 = 2.5.
    return static_cast<float>(static_cast<double>(i_B) * i_T + (1.0 - i_T) * static_cast<double>(i_A));
}

// At a for t = 0 and at b for t = 1, along the short arc.
ZEL::TKestrixQuaternion SphericallyInterpolate(ZEL::TKestrixQuaternion const& i_rA, ZEL::TKestrixQuaternion const& i_rB,
                                               double i_T)
{
    vnl_quaternion<double> const a(i_rA[0], i_rA[1], i_rA[2], i_rA[3]);
    vnl_quaternion<double> const b(i_rB[0], i_rB[1], i_rB[2], i_rB[3]);
    // b goes first because it is the end point for t = 1; swapping the two would run the arc
    // backwards.
    vnl_quaternion<double> const result = tmv_slerp(b, a, i_T);
    return {static_cast<float>(result.x()), static_cast<float>(result.y()), static_cast<float>(result.z()),
            static_cast<float>(result.r())};
}

// Fills the outputs of i_Flags of the output sample at fraction t between a and b.
void Interpolate(VKestrixSample const& i_rA, VKestrixSample const& i_rB, double i_T, TFlags i_Flags,
                 VKestrixSample& io_rOut)
{
    (i_Flags & ZEL::KESTRIX_VECTOR_OUTPUTS).ForEachFlag([&](ZEL::EKestrixOutput i_Output) {
        ZEL::TKestrixVector const& a = i_rA.Vector(i_Output);
        ZEL::TKestrixVector const& b = i_rB.Vector(i_Output);
        io_rOut.SetVector(i_Output, {LinearlyInterpolate(a[0], b[0], i_T), LinearlyInterpolate(a[1], b[1], i_T),
                                     LinearlyInterpolate(a[2], b[2], i_T)});
    });
    (i_Flags & ZEL::KESTRIX_QUATERNION_OUTPUTS).ForEachFlag([&](ZEL::EKestrixOutput i_Output) {
        io_rOut.SetQuaternion(i_Output, SphericallyInterpolate(i_rA.Quaternion(i_Output), i_rB.Quaternion(i_Output), i_T));
    });
}

// The map's points in order, leaving out each whose sensor time does not increase on the last one kept (or is
// not finite).
TKestrixTimeMap IncreasingPoints(TKestrixTimeMap const& i_rMap)
{
    TKestrixTimeMap kept;
    kept.reserve(i_rMap.size());
    for (auto const& point : i_rMap)
    {
        // Compares with the last point kept, not with the one before it in the map: sensor times
        // 1, 3, 2, 3, 4 keep 1, 3, 4. A point whose second value is not finite is dropped too.
        if (std::isfinite(point.first) && std::isfinite(point.second) &&
            (kept.empty() || point.first > kept.back().first))
            kept.push_back(point);
    }
    return kept;
}
} // namespace

VKestrixResample::VKestrixResample(IKestrixDataReader& io_rReader, TWriters& io_rWriters, TFlags i_OutputFlags)
    : m_OutputFlags(i_OutputFlags), m_rReader(io_rReader), m_rWriters(io_rWriters)
{
    TKestrixTimeMap map;
    m_rReader.FillTimeMap(map);
    m_TimeMap = IncreasingPoints(map);
}

bool VKestrixResample::Resample(ZEL::ITick<135000000> i_Period, double i_StartInSeconds)
{
    std::optional<VOutputClock> const clock = VOutputClock::FromPeriod(i_Period, i_StartInSeconds);
    return clock && Run(*clock);
}

bool VKestrixResample::Resample(TUInt64 i_RateInHz, double i_StartInSeconds)
{
    std::optional<VOutputClock> const clock = VOutputClock::FromRate(i_RateInHz, i_StartInSeconds);
    return clock && Run(*clock);
}

bool VKestrixResample::FilledSpan(double& o_rFirst, double& o_rLast)
{
    std::optional<VOutputClock> const clock = VOutputClock::FromRate(1, 0.0);
    bool any = false;
    // Infinite bounds are neutral for the max and min below: group spans 1 to 10 and 2 to 8 give 2
    // to 8. They stay infinite when no output is selected, so use them only after a true return.
    o_rFirst = -std::numeric_limits<double>::infinity();
    o_rLast = std::numeric_limits<double>::infinity();
    for (TFlags const& mask : s_TimeGroups)
    {
        TFlags const flags = m_OutputFlags & mask;
        if (flags.Empty())
            continue;
        double first = 0.0;
        double last = 0.0;
        if (m_TimeMap.size() < 2 ||
            !VSampleRetimer(m_TimeMap, *clock, m_rReader.TimeRecordSource(flags)).FilledSpan(first, last))
            return false;
        any = true;
        o_rFirst = std::max(o_rFirst, first);
        o_rLast = std::min(o_rLast, last);
    }
    return any;
}

bool VKestrixResample::Run(VOutputClock const& i_rClock)
{
    if (m_TimeMap.size() < 2 || !std::isfinite(i_rClock.InstantInSeconds(0)))
        return false;
    std::vector<VGroup> groups;
    groups.reserve(s_TimeGroups.size());
    for (TFlags const& mask : s_TimeGroups)
    {
        TFlags const flags = m_OutputFlags & mask;
        if (!flags.Empty())
            groups.push_back(VGroup{VSampleRetimer(m_TimeMap, i_rClock, m_rReader.TimeRecordSource(flags)), flags, 0});
    }
    if (groups.empty())
        return false;

    VKestrixSample a;
    VKestrixSample b;
    // Both reads take all selected outputs, so every group starts from samples 0 and 1, as its
    // position of 0 assumes. Later reads are made group by group, each at its own pace.
    if (!m_rReader.UpdateSample(m_OutputFlags, a) || !m_rReader.UpdateSample(m_OutputFlags, b))
        return false;
    VKestrixSample out;
    for (TUInt64 k = 0;; ++k)
    {
        bool failed = false;
        for (VGroup& group : groups)
        {
            TUInt32 index = 0;
            double fraction = 0.0;
            // One group running out ends the output for all; out may be partly filled by then but
            // is not written.
            if (!group.m_Retimer.NextSample(k, index, fraction))
                return true;
            if (index != group.m_Position)
            {
                // b moves to a because the reader has already delivered that sample. Going from
                // position 0 to index 3, a takes sample 1 from b, then reads 2 and 3, and b reads
                // 4.
                FillFrom(b, group.m_Flags, a);
                ++group.m_Position;
                while (!failed && group.m_Position < index)
                {
                    failed = !m_rReader.UpdateSample(group.m_Flags, a);
                    if (!failed)
                        ++group.m_Position;
                }
                if (!failed)
                    failed = !m_rReader.UpdateSample(group.m_Flags, b);
            }
            if (failed)
                return true;
            Interpolate(a, b, fraction, group.m_Flags, out);
        }
        bool accepted = true;
        // The write stands before && so that it still runs after an earlier writer refused.
        for (std::unique_ptr<IKestrixDataWriter> const& writer : m_rWriters)
            accepted = writer->WriteSample(m_OutputFlags, out) && accepted;
        if (!accepted)
            return false;
    }
}
} // namespace KestrixDownload
