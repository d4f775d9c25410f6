// IMU::ImuDeviceSessionItem: one session stored on a sensor as its session
// list reported it, with the tag read for it. A plain value; the owner guards it.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionInfo.h"

#include <cstdint>
#include <string>

namespace IMU
{
    // How a session's samples are stored; 0 (nine axes) is the only mode in use.
    using EDataStorageMode = std::uint8_t;

    struct ImuDeviceSessionItem
    {
        ZEL::IKestrixSessionInfo m_SessionInfo;
        std::string m_Tag;
        EDataStorageMode m_StorageMode = 0;

        // The session's start and end in microseconds of the sensor clock,
        // truncated toward zero (exact integer arithmetic on the ticks).
        std::int64_t StartMicrosecs() const;
        std::int64_t EndMicrosecs() const;
    };

    // Microseconds of a 16 MHz tick count, truncated toward zero.
    std::int64_t TicksToMicroseconds(ZEL::ITick<16000000> i_Tick);
}
