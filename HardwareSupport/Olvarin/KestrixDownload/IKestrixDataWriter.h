// KestrixDownload::IKestrixDataWriter: a sink of resampled samples. The resampler calls one sink from one
// thread; implementations say whether any other thread may.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"
#include "HardwareSupport/Olvarin/KestrixDownload/VKestrixSample.h"

namespace KestrixDownload
{
class IKestrixDataWriter
{
public:
    IKestrixDataWriter() = default;
    IKestrixDataWriter(IKestrixDataWriter const&) = delete;
    IKestrixDataWriter& operator=(IKestrixDataWriter const&) = delete;
    virtual ~IKestrixDataWriter() = default;

    // The outputs this sink wants.
    virtual ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const = 0;
    // Takes one resampled sample holding the given outputs; false stops the resampling.
    virtual bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs,
                             VKestrixSample const& i_rSample) = 0;
};
} // namespace KestrixDownload
