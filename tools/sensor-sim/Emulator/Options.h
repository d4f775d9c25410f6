// The emulator's command line and control file. The control file takes the options marked "live" below, one per line
// as "name=value" or "name value" (a flag alone means on; "#" starts a comment), and is applied when the emulator
// gets SIGUSR1. Pure functions: any thread.
#pragma once

#include "tools/sensor-sim/Emulator/RuntimeSettings.h"
#include "tools/sensor-sim/Emulator/SensorIdentity.h"
#include "tools/sensor-sim/Emulator/SessionSettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SensorSim
{
struct IEmulatorOptions
{
    std::string m_Directory; // the bus: --dir, else the environment's USBSIM_DIR
    ISensorIdentity m_Identity = MakeSensorIdentity(1);
    ISessionSettings m_Settings;
    std::uint32_t m_SessionCount = 2;
    std::string m_Tag; // empty: "Session <n>"
    std::int32_t m_MaximumSessions = 64;
    std::string m_StatePath;
    std::string m_ControlPath;
    IRuntimeSettings m_Runtime;
    bool m_Help = false;
};

// Parses the arguments after the program name into o_rOptions (which starts from its defaults). Returns an empty text
// on success, else what is wrong.
std::string ParseCommandLine(std::vector<std::string> const& i_rArguments, IEmulatorOptions& o_rOptions);

// Applies the text of a control file to the live settings. Returns an empty text on success, else what is wrong
// (the lines before the bad one stay applied).
std::string ApplyControlText(std::string const& i_rText, IRuntimeSettings& io_rRuntime);

// The option summary printed by --help.
std::string UsageText();
} // namespace SensorSim
