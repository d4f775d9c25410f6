// The value FACTORY_REBOOT must carry before the emulated sensor obeys it: the
// product's own constant. Constant data: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/FactoryRebootGuard.h"

#include <cstdint>

namespace SensorSim
{
inline constexpr std::uint32_t REBOOT_GUARD = KestrixCommon::s_FactoryRebootGuard;
} // namespace SensorSim
