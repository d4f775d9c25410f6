// The value FACTORY_REBOOT must carry before the emulated sensor obeys it. Constant data: any thread.
#pragma once

#include <cstdint>

namespace SensorSim
{
inline constexpr std::uint32_t REBOOT_GUARD = 0xB007B007;
} // namespace SensorSim
