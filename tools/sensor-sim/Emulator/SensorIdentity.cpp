/*
 * Derives a whole sensor identity from a serial number by fixed arithmetic, so the same serial
 * gives the same sensor on each run. MakeSensorIdentity fills the fields and uses the other two
 * functions for the port path and the bcdDevice.
 */
#include "tools/sensor-sim/Emulator/SensorIdentity.h"

#include <algorithm>
#include <cstdio>

namespace SensorSim
{
ISensorIdentity MakeSensorIdentity(std::uint32_t i_Serial)
{
    ISensorIdentity identity;
    identity.m_Serial = i_Serial;
    char text[16];
    std::snprintf(text, sizeof(text), "SN%06u", static_cast<unsigned>(i_Serial));
    identity.m_SerialText = text;
    identity.m_BoardSerial = static_cast<std::int32_t>(100000000 + i_Serial);
    identity.m_AssemblySerial = static_cast<std::int32_t>(300000000 + i_Serial);
    identity.m_DeviceAddress = 0xF00000000000ULL + i_Serial;
    identity.m_BcdDevice = BcdDeviceOfFirmware(identity.m_Firmware);
    identity.m_Ports = DefaultPortPath(i_Serial);
    return identity;
}

std::vector<std::uint8_t> DefaultPortPath(std::uint32_t i_Serial)
{
    std::vector<std::uint8_t> ports;
    std::uint32_t rest = i_Serial;
    do
    {
        // Serial 1 gives {2}; serial 255 yields 1, then 2, which the reverse turns into {2, 1}.
        // The loop runs at least once, so the path is not empty even for 0.
        ports.push_back(static_cast<std::uint8_t>(rest % 255 + 1));
        rest /= 255;
    } while (rest != 0);
    std::reverse(ports.begin(), ports.end());
    return ports;
}

std::uint16_t BcdDeviceOfFirmware(std::string const& i_rFirmware)
{
    unsigned major = 0;
    unsigned minor = 0;
    int consumed = 0;
    // The digit test is needed because %u also accepts leading blanks and a sign. "10.2.3-sim"
    // reads 10 and 2 and becomes 0x1002.
    if (std::sscanf(i_rFirmware.c_str(), "%u.%u%n", &major, &minor, &consumed) != 2 || consumed == 0 || major > 99 ||
        minor > 99 || i_rFirmware[0] < '0' || i_rFirmware[0] > '9')
    {
        return 0x0100;
    }
    auto const Bcd = [](unsigned i_Value) { return static_cast<std::uint16_t>(((i_Value / 10) << 4) | (i_Value % 10)); };
    return static_cast<std::uint16_t>((Bcd(major) << 8) | Bcd(minor));
}
} // namespace SensorSim
