// What may change while the emulator runs (from the command line at start, then from the control file): the status
// the sensor reports, the faults it injects and its streaming speed. A plain value: no synchronisation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace SensorSim
{
struct ILiveStatus
{
    int m_BatteryPercent = 80;
    std::optional<int> m_StoragePercent; // none: 2 percent per stored session, at most 100
    bool m_Logging = false;
    bool m_Bluetooth = true; // Bluetooth switched on (BLUETOOTH_ENABLE changes it too)
};

// Faults on demand. Commands are keyed by their message type number.
struct IFaults
{
    std::optional<std::uint64_t> m_VanishAfterRecords;  // leave the bus after this many streamed records
    std::set<std::uint8_t> m_NoReply;                   // never answer these commands
    std::set<std::uint8_t> m_LoseReply;                 // carry these commands out, but send no answer
    std::map<std::uint8_t, std::uint32_t> m_ErrorFor;   // answer these with an error response of this code
    std::set<std::uint8_t> m_Malformed;                 // answer these with a burst of malformed packets
    std::set<std::uint8_t> m_WrongId;                   // answer these with the message id + 1
    bool m_NoZeroLengthPacket = false;                  // no ZLP after a packet whose size is a multiple of 64
};

struct IRuntimeSettings
{
    ILiveStatus m_Status;
    IFaults m_Faults;
    std::uint64_t m_ThrottleBytesPerSecond = 0; // 0: as fast as the host takes the data
};
} // namespace SensorSim
