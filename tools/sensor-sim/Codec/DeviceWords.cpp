/*
 * Packs modes into 32-bit words and unpacks them again, using Field to place a value and Bits to
 * take one out. The offsets and widths in an encoder and its decoder have to be changed together.
 * Two facts are not stored as plain flags: quaternion output follows from a non-zero rate, and the
 * telemetry outputs count only while bit 30 is set.
 */
#include "tools/sensor-sim/Codec/DeviceWords.h"

namespace SensorSim
{
namespace
{
// Cuts the value to i_Width bits and then shifts it, so an oversized value loses its high bits
// instead of disturbing its neighbours: 17 in a 4-bit field becomes 1. i_Width must be below 32,
// as a 32-bit shift of 1u is undefined.
std::uint32_t Field(std::uint32_t i_Value, unsigned i_Offset, unsigned i_Width)
{
    return (i_Value & ((1u << i_Width) - 1u)) << i_Offset;
}

// The counterpart of Field, with the same limit on i_Width.
std::uint32_t Bits(std::uint32_t i_Word, unsigned i_Offset, unsigned i_Width)
{
    return (i_Word >> i_Offset) & ((1u << i_Width) - 1u);
}
} // namespace

std::uint32_t EncodeAcquisitionWord(ZEL::IKestrixAcquisitionMode const& i_rMode)
{
    using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
    auto const Flag = [&](EBit i_Bit, unsigned i_Offset) {
        return i_rMode.m_EnabledOutputs.IsSet(i_Bit) ? (1u << i_Offset) : 0u;
    };
    return Flag(EBit::EAccelerometer, 0) | Flag(EBit::EGyroscope, 1) | Flag(EBit::EMagnetometer, 2) |
           Field(static_cast<std::uint32_t>(i_rMode.m_OutputRate), 3, 4) |
           Field(i_rMode.m_MagnetometerDivisor, 7, 4) | Flag(EBit::EHighG, 11) |
           (i_rMode.m_HighGBase1600Hz ? (1u << 12) : 0u) |
           Field(static_cast<std::uint32_t>(i_rMode.m_HighGOutputRate), 13, 4) |
           Field(i_rMode.m_QuaternionRate, 17, 11);
}

ZEL::IKestrixAcquisitionMode DecodeAcquisitionWord(std::uint32_t i_Word)
{
    using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
    ZEL::IKestrixAcquisitionMode mode;
    // Bits 0-2 are used directly as enable bits, which needs the accelerometer, gyroscope and
    // magnetometer to have the values 1, 2 and 4 in EEnableBit. High-g sits elsewhere in the word
    // and is mapped by name. Thus 0x81B gives accelerometer, gyroscope and high-g, with rate code
    // 3.
    std::uint32_t const Flags = Bits(i_Word, 0, 3) | (Bits(i_Word, 11, 1) != 0 ? std::uint32_t(EBit::EHighG) : 0u);
    mode.m_EnabledOutputs = ZEL::IBitFlags<EBit>(static_cast<std::uint8_t>(Flags));
    mode.m_OutputRate = ZEL::EKestrixOutputRate(Bits(i_Word, 3, 4));
    mode.m_MagnetometerDivisor = static_cast<std::uint8_t>(Bits(i_Word, 7, 4));
    mode.m_HighGBase1600Hz = Bits(i_Word, 12, 1) != 0;
    mode.m_HighGOutputRate = ZEL::EKestrixHighGOutputRate(Bits(i_Word, 13, 4));
    mode.m_QuaternionRate = static_cast<std::uint16_t>(Bits(i_Word, 17, 11));
    // The word has no quaternion flag, so the flag is restored from the rate.
    if (mode.m_QuaternionRate != 0)
    {
        mode.m_EnabledOutputs |= EBit::EQuaternion;
    }
    return mode;
}

std::uint32_t EncodeTelemetryWord(ZEL::IKestrixTelemetryMode const& i_rMode)
{
    // Outputs 0x05 at a stream rate of 100 (0x64), with threshold 0 and the flag clear, give
    // 0x40640005; the leading 4 is bit 30.
    return Field(i_rMode.m_Outputs.UnderlyingValue(), 0, 8) | Field(i_rMode.m_HighGThresholdG, 12, 4) |
           Field(i_rMode.m_StreamRateHz, 16, 12) | (i_rMode.m_Outputs.Empty() ? 0u : (1u << 30)) |
           (i_rMode.m_Flag ? (1u << 31) : 0u);
}

ZEL::IKestrixTelemetryMode DecodeTelemetryWord(std::uint32_t i_Word)
{
    ZEL::IKestrixTelemetryMode mode;
    // With bit 30 clear m_Outputs keeps its default, while threshold, rate and flag are still
    // decoded.
    if (Bits(i_Word, 30, 1) != 0)
    {
        mode.m_Outputs = ZEL::IBitFlags<ZEL::EKestrixOutput>(static_cast<std::uint8_t>(Bits(i_Word, 0, 8)));
    }
    mode.m_HighGThresholdG = static_cast<std::uint16_t>(Bits(i_Word, 12, 4));
    mode.m_StreamRateHz = static_cast<std::uint16_t>(Bits(i_Word, 16, 12));
    mode.m_Flag = Bits(i_Word, 31, 1) != 0;
    return mode;
}

std::uint32_t EncodeSyncWord(ZEL::EKestrixSyncMode i_Mode, std::uint32_t i_Value)
{
    return Field(static_cast<std::uint32_t>(i_Mode), 0, 3) | Field(i_Value, 3, 29);
}
} // namespace SensorSim
