// ZEL::EKestrixOutput: the sensor's sample outputs, one bit each; sets of
// outputs are ZEL::IBitFlags<ZEL::EKestrixOutput> (one byte). Constant data:
// any thread.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "Core/TypesInterface/ZELEnum.h"

#include <cstdint>

namespace ZEL
{
enum class EKestrixOutput : std::uint8_t
{
    EAccelerometer = 0x01,          // low-g accelerometer
    EGyroscope = 0x02,              // gyroscope (uncalibrated)
    EGyroscopeBias = 0x04,          // gyroscope bias
    ESixAxisQuaternion = 0x08,      // six-axis orientation quaternion
    ENineAxisQuaternion = 0x10,     // nine-axis orientation quaternion
    EMagnetometer = 0x20,           // uncalibrated magnetometer
    ECalibratedMagnetometer = 0x40, // calibrated magnetometer
    EHighGAccelerometer = 0x80,     // high-g accelerometer
};

ZEL_BIT_FLAG_OPERATORS(EKestrixOutput)

// Named sets of outputs.
// Outputs held as three-component vectors: 1, 2, 4, 32, 64, 128.
inline constexpr IBitFlags<EKestrixOutput> KESTRIX_VECTOR_OUTPUTS{std::uint8_t(0xE7)};
// Outputs held as quaternions: 8, 16.
inline constexpr IBitFlags<EKestrixOutput> KESTRIX_QUATERNION_OUTPUTS{std::uint8_t(0x18)};
// Outputs timed by the low-g clock: 1, 2, 4, 8, 16.
inline constexpr IBitFlags<EKestrixOutput> KESTRIX_LOWG_RATE_OUTPUTS{std::uint8_t(0x1F)};
// Outputs timed by the magnetometer clock: 32, 64. The high-g accelerometer is timed on its own.
inline constexpr IBitFlags<EKestrixOutput> KESTRIX_MAGNETOMETER_RATE_OUTPUTS{std::uint8_t(0x60)};

namespace Detail
{
// The outputs in ascending order; no names.
template <>
struct IEnum<EKestrixOutput> : IEnumFromTable<EKestrixOutput>
{
    static constexpr IEnumTable<EKestrixOutput, 8> s_Table{
        "EKestrixOutput",
        "",
        {{
            EKestrixOutput::EAccelerometer,
            EKestrixOutput::EGyroscope,
            EKestrixOutput::EGyroscopeBias,
            EKestrixOutput::ESixAxisQuaternion,
            EKestrixOutput::ENineAxisQuaternion,
            EKestrixOutput::EMagnetometer,
            EKestrixOutput::ECalibratedMagnetometer,
            EKestrixOutput::EHighGAccelerometer,
        }},
        {},
        {},
        8,
    };
};
} // namespace Detail
} // namespace ZEL
