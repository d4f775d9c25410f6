// IMU::RecordingSpec: one recording stored on a sensor as the rest of the
// service receives it (storage lists, download items, session files). A plain
// value; any thread.
#pragma once

#include "src/ImuUsbDownloader/ImuDeviceSessionItem.h"

#include <cstdint>
#include <string>

namespace IMU
{
    struct RecordingSpec
    {
        // 0-based position of the session in the sensor's session list.
        std::int32_t m_RecordingIndex = 0;
        std::uint32_t m_SerialNumber = 0;
        std::string m_SerialNumberString;
        EDataStorageMode m_StorageMode = 0;
        // Canonical lower-case 8-4-4-4-12 text of the session uuid.
        std::string m_Uuid;
        std::int64_t m_StartMicrosecs = 0;
        std::int64_t m_EndMicrosecs = 0;
        std::int32_t m_RecordCount = 0;
        // The second 32-bit value after the session times, carried unchanged.
        std::int32_t m_SessionValue = 0;
        std::string m_Tag;
        // 1 or 2: the sensor reports this session's times in microseconds.
        std::uint8_t m_TimeFormat = 0;
    };
}
