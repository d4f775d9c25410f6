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
} // namespace ZEL
