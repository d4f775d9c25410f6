// The thinning of a preview cache to at most about a thousand points, in SI
// units and sorted by time. Pure functions apart from logging; any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "src/ImuUsbDownloader/ImuPreviewSample.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace IMU
{
    // Points a preview keeps at most before the stride grows.
    inline constexpr std::uint32_t s_PreviewPointLimit = 1000;

    // Every how many cached samples one is kept: 1 up to 1000 samples, else
    // count / 1000 + 1.
    std::uint32_t PreviewStride(std::uint32_t i_CacheSampleCount);

    // Fraction of a transfer done: 0 when nothing is announced, else clamped to 0..1.
    float TransferFraction(std::int32_t i_Transferred, std::int32_t i_Total);

    // Reads the cached samples in file order through i_rNext (false at the
    // end) and keeps every stride-th from the first: time in microseconds of
    // the 16 MHz tick (truncated), accelerometer magnitude in m/s². A negative
    // magnitude takes the last kept one (one standard gravity before any) and
    // is logged at Error under "ImuDevice" with the serial and the uuid text.
    // Sorted by time, ascending.
    std::vector<ImuPreviewSample> ThinPreviewSamples(std::uint32_t i_CacheSampleCount,
                                                     std::function<bool(ZEL::IKestrixPreviewSample&)> const& i_rNext,
                                                     std::uint32_t i_Serial, std::string const& i_rUuid);
}
