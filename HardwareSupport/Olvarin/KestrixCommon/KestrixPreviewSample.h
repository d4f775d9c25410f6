// ZEL::IKestrixPreviewSample: one sample of a session preview (10 bytes in its
// serialised form, as written to the preview cache file). A plain value: no
// synchronisation.
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELTick.h"

#include <cstdint>

namespace ZEL
{
struct IKestrixPreviewSample
{
    ITick<16000000> m_Tick{0};
    std::int16_t m_AccelerometerMagnitude = 0; // raw accelerometer units
};

template <>
struct Introspection<IKestrixPreviewSample>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("KestrixPreviewSample", "A sample of session preview data.");
        io_rAdapter.AddMember("Tick", &IKestrixPreviewSample::m_Tick,
                              "The tick of the preview sample. \\note The preview records only contain start and "
                              "end ticks, we generate the tick per sample by interpolating between the two record "
                              "ticks for the current sample index.");
        io_rAdapter.AddMember("AccelerometerMagnitude", &IKestrixPreviewSample::m_AccelerometerMagnitude,
                              "The magnitude of the accelerometer of the preview sample in the raw accelerometer "
                              "units. To convert to SI units see ZEL::KestrixConvertAccelerometer.");
    }
};
} // namespace ZEL
