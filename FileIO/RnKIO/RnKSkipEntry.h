// Skipping the entries of a data record on the read side: one entry per item format, a fixed-size entry
// by its entry size, a dynamic-size entry by the u32 length that starts it (and counts itself).
// Templates over any input stream with Read, GetPosition and SetPosition; one thread per stream.
#pragma once

#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/RnKIO/RnKLayout.h"
#include "FileIO/RnKIO/RnKRecords.h"

#include <vector>

namespace RnKIO
{
    // Moves the stream past one entry of i_rItemFormat. False when the position or a dynamic entry's
    // length cannot be read, the length is below 4 (malformed), or the move fails.
    template < typename TStream >
    bool SkipEntry(TStream& io_rStream, VDataItemFormat const& i_rItemFormat)
    {
        ZEL::TUInt64 Start = 0;
        if (!io_rStream.GetPosition(Start))
        {
            return false;
        }
        ZEL::TUInt32 Length = i_rItemFormat.m_EntrySize;
        if (Length == DYNAMIC_SIZE)
        {
            if (!ZEL::IO::Read(io_rStream, Length) || Length < DYNAMIC_LENGTH_BYTES)
            {
                return false;
            }
        }
        return io_rStream.SetPosition(Start + Length);
    }

    // SkipEntry for each item format in order; false at the first failure.
    template < typename TStream >
    bool SkipEntries(TStream& io_rStream, std::vector< VDataItemFormat > const& i_rItemFormats)
    {
        for (VDataItemFormat const& rItemFormat : i_rItemFormats)
        {
            if (!SkipEntry(io_rStream, rItemFormat))
            {
                return false;
            }
        }
        return true;
    }
}
