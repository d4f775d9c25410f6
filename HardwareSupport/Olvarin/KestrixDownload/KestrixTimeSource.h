// ZEL::EKestrixTimeSource: the timing record streams of a recording, each of
// which times a group of outputs (hard sync times none). Constant data: any
// thread.
#pragma once

#include "Core/TypesInterface/ZELEnum.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"

#include <cstdint>

namespace ZEL
{
enum class EKestrixTimeSource : std::uint32_t
{
    ELowG = 0,
    EMagnetometer = 1,
    EHighG = 2,
    EHardSync = 3,
};

// The timing record stream of an output: the magnetometers (32, 64) run on the magnetometer clock, the
// high-g accelerometer (128) on its own, every other output on the low-g clock.
constexpr EKestrixTimeSource KestrixOutputTimeSource(EKestrixOutput i_Output)
{
    if (i_Output == EKestrixOutput::EMagnetometer || i_Output == EKestrixOutput::ECalibratedMagnetometer)
        return EKestrixTimeSource::EMagnetometer;
    if (i_Output == EKestrixOutput::EHighGAccelerometer)
        return EKestrixTimeSource::EHighG;
    return EKestrixTimeSource::ELowG;
}

namespace Detail
{
// The time sources in ascending order; no names.
template <>
struct IEnum<EKestrixTimeSource> : IEnumFromTable<EKestrixTimeSource>
{
    static constexpr IEnumTable<EKestrixTimeSource, 4> s_Table{
        "EKestrixTimeSource",
        "",
        {{
            EKestrixTimeSource::ELowG,
            EKestrixTimeSource::EMagnetometer,
            EKestrixTimeSource::EHighG,
            EKestrixTimeSource::EHardSync,
        }},
        {},
        {},
        4,
    };
};
} // namespace Detail
} // namespace ZEL
