// sensor-sim: one emulated sensor on the simulated USB bus. See docs/usb-simulation.md and --help.
#include "tools/sensor-sim/Emulator/EmulatorMain.h"
#include "tools/sensor-sim/Emulator/RebootGuard.h"

#include <cstdio>

int main(int argc, char** argv)
{
    SensorSim::IEmulatorOptions options;
    // Skips argv[0], the program name.
    std::string const Error = SensorSim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options);
    // Help is tested before the error, so a command line that sets both prints the usage and
    // returns 0. Usage goes to stdout, while errors go to stderr with exit code 2.
    if (options.m_Help)
    {
        std::fputs(SensorSim::UsageText().c_str(), stdout);
        return 0;
    }
    if (!Error.empty())
    {
        std::fprintf(stderr, "sensor-sim: %s (sensor-sim --help lists the options)\n", Error.c_str());
        return 2;
    }
    return SensorSim::RunEmulator(options, SensorSim::REBOOT_GUARD);
}
