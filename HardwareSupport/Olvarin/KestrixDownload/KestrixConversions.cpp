/*
 * Turns raw sensor integers into SI values by fixed scale factors. The vector converters apply
 * their factor to each component, and KestrixConvertVector picks one of them by output kind. The
 * quaternion takes a longer path in double precision: scale the vector part, rebuild the scalar
 * part, rotate into the body's axes, then fix the sign.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"

#include <algorithm>
#include <cmath>

namespace ZEL
{
namespace
{
constexpr TFloat32 s_AccelerometerScale = 0.00048828125F; // 2^-11
constexpr TFloat32 s_StandardGravity = 9.80665F;
constexpr TFloat32 s_GyroscopeScale = 0.001065F;
constexpr TFloat32 s_MagnetometerScale = 0.15F;       // microtesla per count
constexpr TFloat32 s_FixedPoint16Scale = 1.52587890625e-05F; // 2^-16
constexpr TFloat32 s_MicroteslaPerTesla = 1000000.0F;
constexpr TFloat32 s_HighGCountsPerG = 20.5F;
constexpr TFloat64 s_Q30Scale = 9.313225746154785e-10; // 2^-30

// The fixed rotation from the chip's axes to the body's, x, y, z, w: the identity.
constexpr TKestrixQuaternion ChipToBodyRotation{0.0F, 0.0F, 0.0F, 1.0F};

// Applies i_Fn to the three components after widening them to single precision. That is exact for
// 16-bit input; 32-bit input beyond 2^24 in magnitude is rounded.
template <class TRaw, class Fn>
TKestrixVector Each(std::array<TRaw, 3> const& i_rRaw, Fn i_Fn)
{
    return {i_Fn(static_cast<TFloat32>(i_rRaw[0])), i_Fn(static_cast<TFloat32>(i_rRaw[1])),
            i_Fn(static_cast<TFloat32>(i_rRaw[2]))};
}
} // namespace

TFloat32 KestrixConvertAccelerometer(TInt16 i_Raw)
{
    // A raw 2048 gives 2048 / 2048 = 1 g, which is 9.80665 m/s^2.
    return static_cast<TFloat32>(i_Raw) * s_AccelerometerScale * s_StandardGravity;
}

TKestrixVector KestrixConvertAccelerometer(TKestrixRawVector16 const& i_rRaw)
{
    return {KestrixConvertAccelerometer(i_rRaw[0]), KestrixConvertAccelerometer(i_rRaw[1]),
            KestrixConvertAccelerometer(i_rRaw[2])};
}

TKestrixVector KestrixConvertGyroscope(TKestrixRawVector16 const& i_rRaw)
{
    return Each(i_rRaw, [](TFloat32 i_Value) { return i_Value * s_GyroscopeScale; });
}

TKestrixVector KestrixConvertMagnetometer(TKestrixRawVector16 const& i_rRaw)
{
    // A raw 100 is 15 microtesla, returned as 0.000015 tesla.
    return Each(i_rRaw, [](TFloat32 i_Value) { return i_Value * s_MagnetometerScale / s_MicroteslaPerTesla; });
}

TKestrixVector KestrixConvertMagnetometer(TKestrixRawVector32 const& i_rRaw)
{
    // A raw 65536 is 1 microtesla, returned as 0.000001 tesla.
    return Each(i_rRaw, [](TFloat32 i_Value) { return i_Value * s_FixedPoint16Scale / s_MicroteslaPerTesla; });
}

TKestrixVector KestrixConvertHighG(TKestrixRawVector16 const& i_rRaw)
{
    // A raw 41 gives 41 / 20.5 = 2 g, about 19.613 m/s^2.
    return Each(i_rRaw, [](TFloat32 i_Value) { return i_Value / s_HighGCountsPerG * s_StandardGravity; });
}

TKestrixQuaternion KestrixConvertQuaternion(TKestrixRawVector32 const& i_rRaw)
{
    // Double precision holds every 32-bit raw value exactly, where single precision would drop low
    // bits. A raw 2^30 becomes 1.0.
    TFloat64 const qx = static_cast<TFloat64>(i_rRaw[0]) * s_Q30Scale;
    TFloat64 const qy = static_cast<TFloat64>(i_rRaw[1]) * s_Q30Scale;
    TFloat64 const qz = static_cast<TFloat64>(i_rRaw[2]) * s_Q30Scale;
    // A unit quaternion's squares sum to 1, so a vector part (0.6, 0, 0) gives w = 0.8. The max
    // keeps a vector part slightly too long from making the square root NaN.
    TFloat64 const qw = std::sqrt(std::max(0.0, 1.0 - qx * qx - qy * qy - qz * qz));

    TFloat64 const cx = ChipToBodyRotation[0];
    TFloat64 const cy = ChipToBodyRotation[1];
    TFloat64 const cz = ChipToBodyRotation[2];
    TFloat64 const cw = ChipToBodyRotation[3];
    // The quaternion product of the sample and the chip-to-body rotation, in that order; the
    // product does not commute. With the identity it returns the sample unchanged.
    TKestrixQuaternion result{
        static_cast<TFloat32>(qx * cw + qw * cx + qy * cz - qz * cy),
        static_cast<TFloat32>(qw * cy - qx * cz + qy * cw + qz * cx),
        static_cast<TFloat32>(qw * cz + qx * cy - qy * cx + qz * cw),
        static_cast<TFloat32>(qw * cw - qx * cx - qy * cy - qz * cz),
    };
    // A quaternion and its negation describe the same rotation, so flipping all four components
    // keeps the orientation while making w non-negative.
    if (result[3] < 0.0F)
    {
        for (TFloat32& rComponent : result)
            rComponent = -rComponent;
    }
    return result;
}

TKestrixVector KestrixConvertVector(EKestrixOutput i_Output, TKestrixRawVector16 const& i_rRaw)
{
    switch (i_Output)
    {
    case EKestrixOutput::EAccelerometer:
        return KestrixConvertAccelerometer(i_rRaw);
    case EKestrixOutput::EGyroscope:
    case EKestrixOutput::EGyroscopeBias:
        return KestrixConvertGyroscope(i_rRaw);
    case EKestrixOutput::EMagnetometer:
        return KestrixConvertMagnetometer(i_rRaw);
    case EKestrixOutput::EHighGAccelerometer:
        return KestrixConvertHighG(i_rRaw);
    default:
        return {0.0F, 0.0F, 0.0F};
    }
}
} // namespace ZEL
