// Who the emulated sensor is and where it sits on the simulated bus, all derived from its serial number unless an
// option overrides a field. A plain value: no synchronisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SensorSim
{
// The USB ids of the sensor.
constexpr std::uint16_t SENSOR_VENDOR_ID = 0x3156;
constexpr std::uint16_t SENSOR_PRODUCT_ID = 0x0001;

// Serial numbers run from 1 to MAXIMUM_SERIAL, so that the derived serials fit their 32-bit fields.
constexpr std::uint32_t MAXIMUM_SERIAL = 99999999;

struct ISensorIdentity
{
    std::uint32_t m_Serial = 1;
    std::string m_SerialText;          // "SN" and the serial, at least 6 digits
    std::int32_t m_BoardSerial = 0;    // 100000000 + serial
    std::int32_t m_AssemblySerial = 0; // 300000000 + serial
    std::uint64_t m_DeviceAddress = 0; // Bluetooth address: 0xF00000000000 + serial
    std::int32_t m_HardwareRevision = 3;
    std::string m_Firmware = "10.2.3-sim";
    std::uint16_t m_VendorId = SENSOR_VENDOR_ID;
    std::uint16_t m_ProductId = SENSOR_PRODUCT_ID;
    std::uint16_t m_BcdDevice = 0x1002; // BCD of the firmware's major and minor number
    std::uint8_t m_Bus = 1;
    std::vector<std::uint8_t> m_Ports; // root first, 1 to 7 numbers of 1..255
};

// The identity of the sensor with this serial (1..MAXIMUM_SERIAL) and the default firmware.
ISensorIdentity MakeSensorIdentity(std::uint32_t i_Serial);

// The default port path of a serial: its digits in base 255, most significant first, each plus 1. Distinct serials
// get distinct paths, so two emulators on one bus never share a place.
std::vector<std::uint8_t> DefaultPortPath(std::uint32_t i_Serial);

// bcdDevice for a firmware text "major.minor...": major and minor (each below 100) as two BCD bytes; 0x0100 when the
// text does not start that way.
std::uint16_t BcdDeviceOfFirmware(std::string const& i_rFirmware);
} // namespace SensorSim
