// ZEL::IKestrixAcquisitionMode: which outputs the sensor records and at what
// rates (one 32-bit word on the wire). A plain value: no synchronisation.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"

#include <cstdint>

namespace ZEL
{
struct IKestrixAcquisitionMode
{
    // The enabled sensor outputs.
    enum EEnableBit : std::uint8_t
    {
        EAccelerometer = 1,
        EGyroscope = 2,
        EMagnetometer = 4,
        EQuaternion = 8, // learnt by the sensor from a non-zero quaternion rate; never written
        EHighG = 16,
    };

    // The range a non-zero quaternion rate is clamped to when written.
    static constexpr std::uint16_t MINIMUM_DMP_RATE_HZ = 50;
    static constexpr std::uint16_t MAXIMUM_DMP_RATE_HZ = 225;

    IBitFlags<EEnableBit> m_EnabledOutputs;
    EKestrixOutputRate m_OutputRate = EKestrixOutputRate(0);
    std::uint8_t m_MagnetometerDivisor = 0; // as written to the sensor; reading leaves it 0
    std::uint16_t m_QuaternionRate = 0;     // Hz; 0 is off
    EKestrixHighGOutputRate m_HighGOutputRate = EKestrixHighGOutputRate(0);
    bool m_HighGBase1600Hz = false; // high-g base rate 1600 Hz instead of 3200 Hz

    // Low-g samples per magnetometer sample minus one, by output rate code
    // 0 to 9: 9, 4, 3, 2, 1, 1, 1, 1, 1, 0; 0 above 9.
    std::uint8_t CalculateMagnetometerRateDivisor() const;
};

ZEL_BIT_FLAG_OPERATORS(IKestrixAcquisitionMode::EEnableBit)
} // namespace ZEL
