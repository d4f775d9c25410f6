// ZEL::IKestrixSessionInfo: one session stored on the sensor, the payload of
// NOTIFY_SESSION_LIST (55 bytes on the wire). A plain value: no
// synchronisation.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <cstdint>

namespace ZEL
{
struct IKestrixSessionInfo
{
    static constexpr std::size_t s_WireSize = 55;

    std::int32_t m_HeaderValue = 0; // carried as received
    IKestrixUuid m_SessionId{};
    IKestrixAcquisitionMode m_AcquisitionMode;
    ITick<16000000> m_StartTick{0};
    ITick<16000000> m_EndTick{0};
    std::int32_t m_RecordCount = 0;
    std::int32_t m_TrailingValue = 0; // carried as received
    EKestrixDevicePosition m_Position = EKestrixDevicePosition(0);
    // 1 or 2: a session of the older firmware, whose wire times are
    // microseconds (converted to ticks on reading).
    std::uint8_t m_TimeFormat = 0;
};
} // namespace ZEL
