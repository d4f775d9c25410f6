// ZEL::IKestrixDeviceStatus, the reply to GET_DEVICE_STATUS, and the session
// status it carries. Plain values: no synchronisation.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOperationMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

namespace ZEL
{
// What the sensor is recording now.
struct IKestrixSessionStatus
{
    IKestrixUuid m_SessionId{};
    EKestrixSessionState m_State = EKestrixSessionState(0);
    EKestrixSyncMode m_SyncMode = EKestrixSyncMode::EOff;
    IKestrixOperationMode m_OperationMode;
    EKestrixDevicePosition m_Position = EKestrixDevicePosition(0);

    // True when the state is 1, 2 or 128: a session is being recorded.
    bool IsActive() const
    {
        std::uint8_t const State = static_cast<std::uint8_t>(m_State);
        return State == 1 || State == 2 || State == 128;
    }
};

// 31 bytes on the wire: status byte, battery and storage percentages, session
// status (see KestrixCommon::MarshalDeviceStatusPayload).
struct IKestrixDeviceStatus
{
    IBitFlags<EKestrixBitFlags> m_Flags;
    float m_BatteryRemaining = 0.0f; // fraction 0 to 1
    float m_StorageUsed = 0.0f;      // fraction 0 to 1
    IKestrixSessionStatus m_Session;
};
} // namespace ZEL
