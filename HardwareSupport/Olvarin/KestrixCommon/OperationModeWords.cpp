/*
 * Converts operation modes to and from packed words, one bit field at a time. Reading takes two
 * separate 32-bit words, while writing fills one 64-bit word whose upper half is the telemetry
 * word, so a telemetry bit n on the read side is bit n + 32 on the write side. The positions are
 * spelled out in both directions and must be changed together. Values outside what a field accepts
 * are replaced on the way in and limited on the way out.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/OperationModeWords.h"

#include "HardwareSupport/Olvarin/KestrixCommon/BitFields.h"

#include <algorithm>

namespace KestrixCommon
{
namespace Detail
{
namespace
{
using EEnableBit = ZEL::IKestrixAcquisitionMode::EEnableBit;

ZEL::EKestrixOutputRate RecogniseOutputRate(std::uint8_t i_Code)
{
    // The accepted codes have gaps: 4 passes through, while 5 becomes 0, so callers never see a
    // rate outside this list.
    switch (i_Code)
    {
    case 0:
    case 1:
    case 4:
    case 8:
    case 10:
        return ZEL::EKestrixOutputRate(i_Code);
    default:
        return ZEL::EKestrixOutputRate(0);
    }
}

ZEL::EKestrixHighGOutputRate RecogniseHighGOutputRate(std::uint8_t i_Code)
{
    // The field is four bits wide, so codes 4 to 15 can arrive and are turned into 0.
    return ZEL::EKestrixHighGOutputRate(i_Code <= 3 ? i_Code : 0);
}
} // namespace

ZEL::IKestrixAcquisitionMode ReadAcquisitionMode(std::uint32_t i_Word)
{
    // For example, 0x00C80823 gives the accelerometer and gyroscope (bits 0-1), rate code 4 (bits
    // 3-6), high-G (bit 11) and quaternion rate 100 (bits 17-27).
    ZEL::IKestrixAcquisitionMode Mode;
    std::uint8_t LowGOutputs = 0;
    ReadBitFieldValue<0, 3>(i_Word, LowGOutputs); // EAccelerometer, EGyroscope, EMagnetometer: bits 0-2
    Mode.m_EnabledOutputs = ZEL::IBitFlags<EEnableBit>::CreateFromUnderlyingType(LowGOutputs);

    std::uint8_t RateCode = 0;
    ReadBitFieldValue<3, 4>(i_Word, RateCode);
    Mode.m_OutputRate = RecogniseOutputRate(RateCode);

    bool bHighG = false;
    ReadBitFieldBit<11>(i_Word, bHighG);
    // The high-G flag lies apart from bits 0-2, so it is added after the set has been built from
    // them; the assignment above would overwrite an earlier addition.
    if (bHighG)
    {
        Mode.m_EnabledOutputs |= EEnableBit::EHighG;
    }
    ReadBitFieldBit<12>(i_Word, Mode.m_HighGBase1600Hz);

    std::uint8_t HighGRateCode = 0;
    ReadBitFieldValue<13, 4>(i_Word, HighGRateCode);
    Mode.m_HighGOutputRate = RecogniseHighGOutputRate(HighGRateCode);

    ReadBitFieldValue<17, 11>(i_Word, Mode.m_QuaternionRate);
    if (Mode.m_QuaternionRate != 0)
    {
        Mode.m_EnabledOutputs |= EEnableBit::EQuaternion;
    }
    return Mode;
}

ZEL::IKestrixTelemetryMode ReadTelemetryMode(std::uint32_t i_Word)
{
    ZEL::IKestrixTelemetryMode Mode;
    std::uint8_t Outputs = 0;
    ReadBitFieldValue<0, 8>(i_Word, Outputs);
    ReadBitFieldValue<12, 4>(i_Word, Mode.m_HighGThresholdG);
    ReadBitFieldValue<16, 12>(i_Word, Mode.m_StreamRateHz);
    bool bTelemetryOn = false;
    ReadBitFieldBit<30>(i_Word, bTelemetryOn);
    ReadBitFieldBit<31>(i_Word, Mode.m_Flag);
    // Bit 30 gates the outputs alone: the threshold and stream rate read above are kept even when
    // it is clear.
    Mode.m_Outputs = ZEL::IBitFlags<ZEL::EKestrixOutput>::CreateFromUnderlyingType(bTelemetryOn ? Outputs : 0);
    return Mode;
}

void WriteAcquisitionMode(ZEL::IKestrixAcquisitionMode const& i_rMode, std::uint64_t& io_rWord)
{
    ZEL::IBitFlags<EEnableBit> const& rOutputs = i_rMode.m_EnabledOutputs;
    WriteBitFieldBit<0>(rOutputs.IsSet(EEnableBit::EAccelerometer), io_rWord);
    WriteBitFieldBit<1>(rOutputs.IsSet(EEnableBit::EGyroscope), io_rWord);
    WriteBitFieldBit<2>(rOutputs.IsSet(EEnableBit::EMagnetometer), io_rWord);
    WriteBitFieldValue<3, 4>(static_cast<std::uint8_t>(i_rMode.m_OutputRate), io_rWord);
    WriteBitFieldValue<7, 4>(i_rMode.m_MagnetometerDivisor, io_rWord);
    WriteBitFieldBit<11>(rOutputs.IsSet(EEnableBit::EHighG), io_rWord);
    WriteBitFieldBit<12>(i_rMode.m_HighGBase1600Hz, io_rWord);
    WriteBitFieldValue<13, 4>(static_cast<std::uint8_t>(i_rMode.m_HighGOutputRate), io_rWord);
    // Zero means no quaternion output and must bypass the clamp, which would raise it to 50 and
    // switch the output on. Other rates are limited: 10 becomes 50 and 300 becomes 225.
    std::uint16_t const QuaternionRate =
        i_rMode.m_QuaternionRate == 0
            ? std::uint16_t(0)
            : std::clamp(i_rMode.m_QuaternionRate, ZEL::IKestrixAcquisitionMode::MINIMUM_DMP_RATE_HZ,
                         ZEL::IKestrixAcquisitionMode::MAXIMUM_DMP_RATE_HZ);
    WriteBitFieldValue<17, 11>(QuaternionRate, io_rWord);
    WriteBitFieldValue<28, 4>(0u, io_rWord);
}

void WriteTelemetryMode(ZEL::IKestrixTelemetryMode const& i_rMode, std::uint64_t& io_rWord)
{
    WriteBitFieldValue<32, 8>(i_rMode.m_Outputs.UnderlyingValue(), io_rWord);
    // The cap has to come before the four-bit mask, which on its own would turn a threshold of 20
    // into 4.
    WriteBitFieldValue<44, 4>(
        std::min(i_rMode.m_HighGThresholdG, ZEL::IKestrixTelemetryMode::MAXIMUM_HIGHG_THRESHOLD_G), io_rWord);
    WriteBitFieldValue<48, 12>(std::min(i_rMode.m_StreamRateHz, ZEL::IKestrixTelemetryMode::MAXIMUM_STREAM_RATE_HZ),
                               io_rWord);
    WriteBitFieldBit<62>(!i_rMode.m_Outputs.Empty(), io_rWord);
    WriteBitFieldBit<63>(i_rMode.m_Flag, io_rWord);
}

std::uint64_t WriteOperationMode(ZEL::IKestrixOperationMode const& i_rMode)
{
    std::uint64_t Word = 0;
    WriteAcquisitionMode(i_rMode.m_AcquisitionMode, Word);
    WriteTelemetryMode(i_rMode.m_TelemetryMode, Word);
    return Word;
}
} // namespace Detail
} // namespace KestrixCommon
