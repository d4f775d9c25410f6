/*
 * Converts a stored session's start and end from 16 MHz sensor ticks to whole microseconds, both
 * through one helper so that they round alike.
 */
#include "src/ImuUsbDownloader/ImuDeviceSessionItem.h"

namespace IMU
{
    std::int64_t TicksToMicroseconds(ZEL::ITick<16000000> i_Tick)
    {
        // 16 ticks make one microsecond, so 40 ticks (2.5 microseconds) give 2.
        constexpr std::int64_t s_TicksPerMicrosecond = 16000000 / 1000000;
        static_assert(16000000 % 1000000 == 0, "whole ticks per microsecond");
        // Integer division truncates toward zero, as the conversion must.
        return static_cast<std::int64_t>(i_Tick.Tick()) / s_TicksPerMicrosecond;
    }

    std::int64_t ImuDeviceSessionItem::StartMicrosecs() const
    {
        return TicksToMicroseconds(m_SessionInfo.m_StartTick);
    }

    std::int64_t ImuDeviceSessionItem::EndMicrosecs() const
    {
        return TicksToMicroseconds(m_SessionInfo.m_EndTick);
    }
}
