// IMU::ImuPreviewSample: one point of a session preview. A plain value; any thread.
#pragma once

#include <cstdint>

namespace IMU
{
    struct ImuPreviewSample
    {
        std::int64_t m_TimeMicrosecs = 0;
        // Accelerometer magnitude in m/s².
        float m_Value = 0.0f;
    };
}
