/*
 * Converts output rate codes into sample periods in 135 MHz ticks. Low-g and high-g codes act as
 * dividers, multiplying a base period by code + 1, and unrecognised codes fall back to that base.
 * The merged period picks one enabled output by fixed priority and delegates to these conversions.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOutputPeriod.h"

namespace ZEL
{
namespace
{
constexpr long long s_LowGBasePeriod = 120000; // 1125 Hz at 135 MHz
} // namespace

ITick<135000000> KestrixOutputPeriod(EKestrixOutputRate i_Rate)
{
    switch (i_Rate)
    {
    case EKestrixOutputRate::E562Hz:
    case EKestrixOutputRate::E225Hz:
    case EKestrixOutputRate::E125Hz:
    case EKestrixOutputRate::E102Hz:
        // The enumerator's numeric value is the divider less one, so it must stay equal to the
        // wire code: code 4 gives 120000 * 5 = 600000 ticks, or 225 Hz.
        return ITick<135000000>(s_LowGBasePeriod * (static_cast<long long>(i_Rate) + 1));
    default:
        return ITick<135000000>(s_LowGBasePeriod);
    }
}

ITick<135000000> KestrixOutputPeriod(IKestrixAcquisitionMode const& i_rMode)
{
    return KestrixOutputPeriod(i_rMode.m_OutputRate);
}

ITick<135000000> KestrixHighGOutputPeriod(EKestrixHighGOutputRate i_Rate, bool i_bBase1600Hz)
{
    ITick<135000000> const Base = ITick<135000000>::TickFromHz(i_bBase1600Hz ? 1600.0 : 3200.0);
    switch (i_Rate)
    {
    case EKestrixHighGOutputRate::EBaseHalf:
    case EKestrixHighGOutputRate::EBaseThird:
    case EKestrixHighGOutputRate::EBaseQuarter:
        // For example, a 1600 Hz base is 84375 ticks, and code 3 makes it 337500 ticks, or 400 Hz.
        return ITick<135000000>(Base.Tick() * (static_cast<long long>(i_Rate) + 1));
    default:
        return Base;
    }
}

ITick<135000000> KestrixHighGOutputPeriod(IKestrixAcquisitionMode const& i_rMode)
{
    return KestrixHighGOutputPeriod(i_rMode.m_HighGOutputRate, i_rMode.m_HighGBase1600Hz);
}

ITick<135000000> KestrixMergedOutputPeriod(IKestrixAcquisitionMode const& i_rMode)
{
    using EEnableBit = IKestrixAcquisitionMode::EEnableBit;
    // A quaternion flag without a rate has no period of its own (a rate of 0 is off): the outputs
    // that are enabled besides it decide, as when the flag is clear.
    if (i_rMode.m_EnabledOutputs.IsSet(EEnableBit::EQuaternion) && i_rMode.m_QuaternionRate != 0)
    {
        return ITick<135000000>::TickFromHz(i_rMode.m_QuaternionRate);
    }
    // Tested before high-g, so a mode with both enabled takes the low-g period even where the
    // high-g one is shorter.
    if (i_rMode.m_EnabledOutputs.AnySet(EEnableBit::EAccelerometer | EEnableBit::EGyroscope |
                                        EEnableBit::EMagnetometer))
    {
        return KestrixOutputPeriod(i_rMode.m_OutputRate);
    }
    if (i_rMode.m_EnabledOutputs.IsSet(EEnableBit::EHighG))
    {
        return KestrixHighGOutputPeriod(i_rMode);
    }
    // Code 0 takes the default branch, so a mode with no enabled output still gets a non-zero
    // period of 120000 ticks.
    return KestrixOutputPeriod(EKestrixOutputRate(0));
}
} // namespace ZEL
