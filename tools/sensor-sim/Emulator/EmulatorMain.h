// The emulator's process: loads the stored sessions, plugs the sensor into the bus and serves it until SIGTERM or
// SIGINT (which unplug it and end with 0), applies the control file on SIGUSR1, and carries out reboots, bootloader
// entry and the vanish fault. Call from the main thread only.
#pragma once

#include "tools/sensor-sim/Emulator/Options.h"

#include <cstdint>

namespace SensorSim
{
// Milliseconds a rebooting sensor stays off the bus.
constexpr int REBOOT_OFF_BUS_MILLISECONDS = 1000;

// Runs the emulator; returns the process's exit status: 0 after a signal, a bootloader entry or the vanish fault,
// 1 when the sensor cannot be plugged in, 2 when the state file cannot be read or written.
int RunEmulator(IEmulatorOptions const& i_rOptions, std::uint32_t i_RebootGuard);

// The socket path of a sensor: "<dir>/sensor-<serial>.sock".
std::string SocketPathOf(IEmulatorOptions const& i_rOptions);
} // namespace SensorSim
