// ZEL::IKestrixTelemetryMode: what the sensor streams live (one 32-bit word on
// the wire). A plain value: no synchronisation.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"

#include <cstdint>

namespace ZEL
{
struct IKestrixTelemetryMode
{
    // Caps applied when the word is written.
    static constexpr std::uint16_t MAXIMUM_HIGHG_THRESHOLD_G = 16;
    static constexpr std::uint16_t MAXIMUM_STREAM_RATE_HZ = 562;

    IBitFlags<EKestrixOutput> m_Outputs; // outputs streamed as telemetry
    std::uint16_t m_HighGThresholdG = 0;
    std::uint16_t m_StreamRateHz = 0;
    bool m_Flag = false; // a further telemetry flag, carried as received
};
} // namespace ZEL
