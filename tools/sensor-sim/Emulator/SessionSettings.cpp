/*
 * Derives the session group, the stream rates and the acquisition mode from the plain settings.
 * The magnetometer divisor is taken from a freshly built mode, so the sample writer spaces its
 * magnetometer values by the same divisor that the headers report.
 */
#include "tools/sensor-sim/Emulator/SessionSettings.h"

namespace SensorSim
{
std::uint32_t SessionGroupOf(ISessionSettings const& i_rSettings, std::uint32_t i_Serial)
{
    return i_rSettings.m_SessionGroup != 0 ? i_rSettings.m_SessionGroup : i_Serial;
}

double LowGRateHz(ISessionSettings const& i_rSettings)
{
    // Code 4 gives 1125 / 5 = 225 Hz.
    return 1125.0 / (i_rSettings.m_OutputRate + 1);
}

double HighGRateHz(ISessionSettings const& i_rSettings)
{
    // Code 3 gives 800 Hz on the 3200 Hz base and 400 Hz on the 1600 Hz base.
    return (i_rSettings.m_HighGBase1600Hz ? 1600.0 : 3200.0) / (i_rSettings.m_HighGRate + 1);
}

ZEL::IKestrixAcquisitionMode AcquisitionModeOf(ISessionSettings const& i_rSettings)
{
    using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
    ZEL::IKestrixAcquisitionMode mode;
    if (i_rSettings.m_Accelerometer)
    {
        mode.m_EnabledOutputs |= EBit::EAccelerometer;
    }
    if (i_rSettings.m_Gyroscope)
    {
        mode.m_EnabledOutputs |= EBit::EGyroscope;
    }
    if (i_rSettings.m_Magnetometer)
    {
        mode.m_EnabledOutputs |= EBit::EMagnetometer;
    }
    // The quaternion output has no switch of its own: a rate other than 0 turns it on.
    if (i_rSettings.m_QuaternionRate != 0)
    {
        mode.m_EnabledOutputs |= EBit::EQuaternion;
    }
    if (i_rSettings.m_HighG)
    {
        mode.m_EnabledOutputs |= EBit::EHighG;
    }
    mode.m_OutputRate = ZEL::EKestrixOutputRate(i_rSettings.m_OutputRate);
    mode.m_QuaternionRate = i_rSettings.m_QuaternionRate;
    mode.m_HighGOutputRate = ZEL::EKestrixHighGOutputRate(i_rSettings.m_HighGRate);
    mode.m_HighGBase1600Hz = i_rSettings.m_HighGBase1600Hz;
    // Comes last because the divisor is calculated by the mode itself, from the fields set above.
    mode.m_MagnetometerDivisor = mode.CalculateMagnetometerRateDivisor();
    return mode;
}

std::uint8_t MagnetometerDivisorOf(ISessionSettings const& i_rSettings)
{
    return AcquisitionModeOf(i_rSettings).CalculateMagnetometerRateDivisor();
}
} // namespace SensorSim
