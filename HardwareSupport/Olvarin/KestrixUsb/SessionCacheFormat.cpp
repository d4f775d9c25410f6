/*
 * Maps sensor outputs and time sources to the suffixes of their cache files, and picks the output
 * whose samples a time source's entries index. The mappings are fixed switches without state. A
 * missing answer is a null suffix or an empty optional, so callers must test the result before
 * they use it.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/SessionCacheFormat.h"

namespace KestrixUsb
{
char const* CacheFileSuffix(ZEL::EKestrixOutput i_Output)
{
    switch (i_Output)
    {
    case ZEL::EKestrixOutput::EAccelerometer:
        return ".lowg-accel.bin";
    case ZEL::EKestrixOutput::EGyroscope:
        return ".lowg-gyro-uncal.bin";
    case ZEL::EKestrixOutput::EGyroscopeBias:
        return ".lowg-gyro-bias.bin";
    case ZEL::EKestrixOutput::ESixAxisQuaternion:
        return ".lowg-quat6.bin";
    case ZEL::EKestrixOutput::ENineAxisQuaternion:
        return ".lowg-quat9.bin";
    case ZEL::EKestrixOutput::EMagnetometer:
        return ".lowg-mag-uncal.bin";
    case ZEL::EKestrixOutput::ECalibratedMagnetometer:
        return ".lowg-mag-cal.bin";
    case ZEL::EKestrixOutput::EHighGAccelerometer:
        return ".highg.bin";
    }
    // Reached by a value that equals none of the cases, for example two output bits combined.
    return nullptr;
}

char const* CacheFileSuffix(ZEL::EKestrixTimeSource i_Source)
{
    switch (i_Source)
    {
    case ZEL::EKestrixTimeSource::ELowG:
        return ".lowg-timing.bin";
    case ZEL::EKestrixTimeSource::EMagnetometer:
        return ".mag-timing.bin";
    case ZEL::EKestrixTimeSource::EHighG:
        return ".highg-timing.bin";
    case ZEL::EKestrixTimeSource::EHardSync:
        return ".hardsync-timing.bin";
    }
    return nullptr;
}

std::optional<ZEL::EKestrixOutput> OutputForTimeSource(ZEL::EKestrixTimeSource i_Source,
                                                       ZEL::IKestrixAcquisitionMode const& i_rMode)
{
    using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
    auto const& Enabled = i_rMode.m_EnabledOutputs;
    switch (i_Source)
    {
    case ZEL::EKestrixTimeSource::ELowG:
        // The order of the three checks decides which file the low-g indices refer to. With
        // gyroscope and quaternions enabled but no accelerometer, the gyroscope is chosen; writer
        // and reader of the timing file must agree on this.
        if (Enabled.IsSet(EBit::EAccelerometer))
        {
            return ZEL::EKestrixOutput::EAccelerometer;
        }
        if (Enabled.IsSet(EBit::EGyroscope))
        {
            return ZEL::EKestrixOutput::EGyroscope;
        }
        if (Enabled.IsSet(EBit::EQuaternion))
        {
            // A single enable bit covers the quaternions here, and the nine-axis output serves as
            // the reference, not the six-axis one.
            return ZEL::EKestrixOutput::ENineAxisQuaternion;
        }
        return std::nullopt;
    case ZEL::EKestrixTimeSource::EMagnetometer:
        // Quaternions alone are enough: the reference is then still the uncalibrated magnetometer
        // output, even with the magnetometer bit clear.
        if (Enabled.IsSet(EBit::EMagnetometer) || Enabled.IsSet(EBit::EQuaternion))
        {
            return ZEL::EKestrixOutput::EMagnetometer;
        }
        return std::nullopt;
    case ZEL::EKestrixTimeSource::EHighG:
        if (Enabled.IsSet(EBit::EHighG))
        {
            return ZEL::EKestrixOutput::EHighGAccelerometer;
        }
        return std::nullopt;
    // Leaves the switch to share the empty result with unknown sources.
    case ZEL::EKestrixTimeSource::EHardSync:
        break;
    }
    return std::nullopt;
}
} // namespace KestrixUsb
