/*
 * Turns cached preview samples into a short series in SI units. PreviewStride picks the step from
 * the announced count; ThinPreviewSamples reads the source to its end, converts each sample it
 * keeps and sorts the result by time. TransferFraction stands apart and only computes a ratio.
 */
#include "src/ImuUsbDownloader/PreviewThinning.h"

#include "Core/DebugServices/Log.h"
#include "src/ImuUsbDownloader/ImuDeviceSessionItem.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"

#include <algorithm>

namespace IMU
{
    std::uint32_t PreviewStride(std::uint32_t i_CacheSampleCount)
    {
        // The added 1 rounds the stride up, which keeps the result within the limit: 1001 samples
        // give stride 2 and 501 points, 2500 give 3 and 834.
        return i_CacheSampleCount <= s_PreviewPointLimit ? 1 : i_CacheSampleCount / s_PreviewPointLimit + 1;
    }

    float TransferFraction(std::int32_t i_Transferred, std::int32_t i_Total)
    {
        if (i_Total <= 0)
        {
            return 0.0f;
        }
        float const Fraction = static_cast<float>(i_Transferred) / static_cast<float>(i_Total);
        return std::clamp(Fraction, 0.0f, 1.0f);
    }

    std::vector<ImuPreviewSample> ThinPreviewSamples(std::uint32_t i_CacheSampleCount,
                                                     std::function<bool(ZEL::IKestrixPreviewSample&)> const& i_rNext,
                                                     std::uint32_t i_Serial, std::string const& i_rUuid)
    {
        std::uint32_t const Stride = PreviewStride(i_CacheSampleCount);
        std::vector<ImuPreviewSample> Samples;
        Samples.reserve(std::min(i_CacheSampleCount, s_PreviewPointLimit));
        ZEL::IKestrixPreviewSample Cached;
        // The source decides the end; the announced count only sets the stride and the reserved
        // memory.
        for (std::uint64_t Number = 0; i_rNext(Cached); ++Number)
        {
            if (Number % Stride != 0)
            {
                continue;
            }
            ImuPreviewSample Sample;
            if (Cached.m_AccelerometerMagnitude >= 0)
            {
                Sample.m_Value = ZEL::KestrixConvertAccelerometer(Cached.m_AccelerometerMagnitude);
            }
            else
            {
                LOG_STREAM("ImuDevice", Error) << i_Serial << " : Negative AccelerometerMagnitude "
                                               << Cached.m_AccelerometerMagnitude << " in session " << i_rUuid;
                // The last kept value is the previous one in file order, as sorting comes later.
                Sample.m_Value = Samples.empty() ? ZEL::KestrixConvertAccelerometer(2048) : Samples.back().m_Value;
            }
            Sample.m_TimeMicrosecs = TicksToMicroseconds(Cached.m_Tick);
            Samples.push_back(Sample);
        }
        // Truncation can give two ticks the same microsecond, as 16 and 31 both give 1; a stable
        // sort keeps those in file order.
        std::stable_sort(Samples.begin(), Samples.end(), [](ImuPreviewSample const& i_rA, ImuPreviewSample const& i_rB) {
            return i_rA.m_TimeMicrosecs < i_rB.m_TimeMicrosecs;
        });
        return Samples;
    }
}
