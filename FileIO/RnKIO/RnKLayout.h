// Sizes and markers of the RnK container layout, shared by its writers and readers.
// Constants only; usable from any thread. The layout itself is described in docs/FileIO/RnK-R1K.md.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <limits>

namespace RnKIO
{
    // Entry size of an item whose entries each start with their own u32 length (which counts itself).
    inline constexpr ZEL::TUInt32 DYNAMIC_SIZE = 0xFFFFFFFFu;

    // Bytes of a header field (u16 id, u32 content size) in front of its content.
    inline constexpr ZEL::TUInt64 HEADER_FIELD_BYTES = 6;
    // Bytes of a data delimiter (u16 type, i32 skip length, u32 value) in front of its block.
    inline constexpr ZEL::TUInt64 DATA_DELIMITER_BYTES = 10;
    // Bytes of the length in front of a dynamic-size entry (an RnK string included).
    inline constexpr ZEL::TUInt64 DYNAMIC_LENGTH_BYTES = 4;
    // Bytes of one index-table entry with 64-bit positions: u32 frame number, u64 position.
    inline constexpr ZEL::TUInt64 INDEX_ENTRY_BYTES = 12;

    // The position placeholder a writer leaves until the position is known; readers take it for
    // "never filled in" (an index table that was not written, for instance).
    inline constexpr ZEL::TUInt64 UNSET_POSITION = std::numeric_limits< ZEL::TUInt64 >::max();
}
