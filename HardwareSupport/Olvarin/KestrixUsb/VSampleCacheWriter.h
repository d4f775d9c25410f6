// KestrixUsb::Detail::VSampleCacheWriter: appends the values of one output (or the hard-sync events, or the
// preview samples) to a cache file and counts them. One user (thread) at a time; owned through a unique pointer.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VCacheFileWriter.h"

namespace KestrixUsb::Detail
{
class VSampleCacheWriter final : public VCacheFileWriter
{
public:
    using VCacheFileWriter::VCacheFileWriter;

    // Appends the value's binary form and counts it; false, counting nothing, when the file is not open,
    // an earlier operation failed or this write fails (see Result()).
    template <typename TValue>
    bool WriteSample(TValue const& i_rValue)
    {
        if (!WriteValue(i_rValue))
        {
            return false;
        }
        ++m_SampleCount;
        return true;
    }

    // The values accepted so far, buffered ones included (Result() tells whether they all reached the file).
    TUInt32 SampleCount() const { return m_SampleCount; }

private:
    TUInt32 m_SampleCount = 0;
};
} // namespace KestrixUsb::Detail
