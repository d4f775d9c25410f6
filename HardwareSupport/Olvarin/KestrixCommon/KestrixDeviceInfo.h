// ZEL::IKestrixDeviceInfo: the sensor's identity, the reply to
// GET_DEVICE_INFO (72 bytes on the wire). A plain value: no synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZEL
{
struct IKestrixDeviceInfo
{
    // The wire sizes of the record and of its two fixed text arrays.
    static constexpr std::size_t s_WireSize = 72;
    static constexpr std::size_t s_FirmwareVersionSize = 40;
    static constexpr std::size_t s_SerialNumberSize = 12;

    std::uint64_t m_DeviceAddress = 0; // Bluetooth device address
    std::int32_t m_HardwareRevision = 0;
    std::string m_FirmwareVersion; // text before the first NUL of its array
    std::int32_t m_AssemblySerialNumber = 0;
    std::int32_t m_BoardSerialNumber = 0;
    std::string m_SerialNumber; // text before the first NUL of its array
};

// The low 48 bits of a device address as six upper-case hexadecimal pairs, most significant first, joined by ":"
// (always 17 characters, e.g. "F0:00:00:00:30:39"); the upper 16 bits are ignored.
std::string KestrixAddressToString(std::uint64_t i_Address);
} // namespace ZEL
