// The small enumerations carried in the sensor's records, each stored in 8
// bits. Values the system does not name are carried as received. Constant
// data: any thread.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"

#include <cstdint>

namespace ZEL
{
// The three forms of the set-sync-mode command; 3 bits in the status byte and the sync word.
enum class EKestrixSyncMode : std::uint8_t
{
    EOff = 0,
    ESimple = 1,
    EHard = 2,
};

// The sensor's session state; 1, 2 and 128 mean a session is being recorded
// (IKestrixSessionStatus::IsActive), other values are carried as received.
enum class EKestrixSessionState : std::uint8_t
{
};

// Where the sensor is worn, carried as received; the system itself writes only 0.
enum class EKestrixDevicePosition : std::uint8_t
{
};

// The kind of a streamed record. The 6x types come from the older firmware
// generation: microsecond times and no sync word.
enum class EKestrixRecordType : std::uint8_t
{
    EOther6x = 6,     // carries no samples of the kinds below
    ELowG6x = 7,      // low-g samples
    EHighG6x = 8,     // high-g accelerometer samples
    EPreview6x = 11,  // preview samples
    EOther = 20,      // carries no samples of the kinds below
    ELowG = 21,       // low-g samples: accelerometer, gyroscope, interleaved magnetometer
    EHighG = 22,      // high-g accelerometer samples
    EQuaternion = 23, // quaternion samples
    EPreview = 24,    // preview samples: one accelerometer magnitude each
    EHardSync = 25,   // hard-sync beacon events
};

// True for the record types of the older firmware generation: 6, 7, 8 and 11.
constexpr bool IsKestrixFirmware6x(EKestrixRecordType i_Type)
{
    switch (i_Type)
    {
    case EKestrixRecordType::EOther6x:
    case EKestrixRecordType::ELowG6x:
    case EKestrixRecordType::EHighG6x:
    case EKestrixRecordType::EPreview6x:
        return true;
    default:
        return false;
    }
}

// The low-g output rate code (4 bits on the wire); the recognised codes.
enum class EKestrixOutputRate : std::uint8_t
{
    E1125Hz = 0,
    E562Hz = 1,
    E225Hz = 4,
    E125Hz = 8,
    E102Hz = 10,
};

// The high-g output rate code (4 bits on the wire): the base rate divided by code + 1.
enum class EKestrixHighGOutputRate : std::uint8_t
{
    EBase = 0,
    EBaseHalf = 1,
    EBaseThird = 2,
    EBaseQuarter = 3,
};

// The target of a reboot command.
enum class EKestrixRebootType : std::uint8_t
{
    EApplication = 1, // restart into the application
    EBootloader = 2,  // restart into the bootloader
};

// The two status flags of the device status (bits 3 and 4 of its status
// byte), carried as received.
enum class EKestrixBitFlags : std::uint8_t
{
    EStatusFlag0 = 1,
    EStatusFlag1 = 2,
};

ZEL_BIT_FLAG_OPERATORS(EKestrixBitFlags)
} // namespace ZEL
