// KestrixUsb::Detail::VSampleTimingCacheWriter: appends the timing entries (sample index, 16 MHz tick) of one
// time source to its cache file, dropping an entry whose index repeats the previous one. One user (thread) at
// a time; owned through a unique pointer.
#pragma once

#include "HardwareSupport/Olvarin/KestrixUsb/SessionCacheFormat.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VCacheFileWriter.h"

#include <limits>

namespace KestrixUsb::Detail
{
class VSampleTimingCacheWriter final : public VCacheFileWriter
{
public:
    using VCacheFileWriter::VCacheFileWriter;

    // Writes the entry (u32 index, i64 tick); true without writing when its index equals the last entry's.
    // False when the file is not open, an earlier operation failed or this write fails (see Result()).
    bool WriteSampleTiming(TSampleTimingEntry const& i_rEntry)
    {
        if (!IsOpen())
        {
            return false;
        }
        if (i_rEntry.first == m_LastEntry.first)
        {
            return true;
        }
        if (!WriteValue(i_rEntry))
        {
            return false;
        }
        m_LastEntry = i_rEntry;
        return true;
    }

private:
    TSampleTimingEntry m_LastEntry{std::numeric_limits<TUInt32>::max(), ZEL::ITick<16000000>::Max()};
};
} // namespace KestrixUsb::Detail
