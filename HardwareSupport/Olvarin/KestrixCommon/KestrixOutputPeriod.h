// Output periods (135 MHz ticks) of an acquisition setting. Pure functions:
// any thread.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"

namespace ZEL
{
// The low-g period: 120000 ticks (1125 Hz) times code + 1 for the recognised
// codes 1, 4, 8 and 10; the base period for every other code.
ITick<135000000> KestrixOutputPeriod(EKestrixOutputRate i_Rate);
ITick<135000000> KestrixOutputPeriod(IKestrixAcquisitionMode const& i_rMode);

// The high-g period: the period of 1600 Hz (i_bBase1600Hz) or 3200 Hz, times
// code + 1 for the codes 1 to 3; the base period for every other code.
ITick<135000000> KestrixHighGOutputPeriod(EKestrixHighGOutputRate i_Rate, bool i_bBase1600Hz);
ITick<135000000> KestrixHighGOutputPeriod(IKestrixAcquisitionMode const& i_rMode);

// The period at which a record's samples are spaced: the quaternion rate's
// when quaternions are enabled with a rate above 0, else the low-g period when
// any low-g output is, else the high-g period when high-g is, else the 1125 Hz
// base period. A quaternion rate of 0 means quaternions are off (1/0 Hz is no
// period), so a mode with the quaternion flag and rate 0 is spaced by its
// other outputs, as if the flag were clear.
ITick<135000000> KestrixMergedOutputPeriod(IKestrixAcquisitionMode const& i_rMode);
} // namespace ZEL
