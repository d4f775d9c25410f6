// Constants of the R1K data file: its version, header field ids, delimiter and data-format types, and
// item tags. Shared by the writer and the readers; constants only, any thread.
// The layout itself is described in docs/FileIO/RnK-R1K.md.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace R1KIO
{
    // The file version, the i32 that starts the file.
    inline constexpr ZEL::TInt32 CurrentR1KFileID = 2;
    // The lowest file version whose index table stores 64-bit positions (version 1 stores u32 positions).
    inline constexpr int FIRST_VERSION_WITH_64BIT_INDEX = 2;
    // A reserved tag in place of the version: the four letters "RSVD" read as a little-endian i32. Readers
    // refuse such a file without an error text.
    inline constexpr ZEL::TInt32 RESERVED_FILE_TAG = 'R' | ('S' << 8) | ('V' << 16) | ('D' << 24);

    // Header field ids, in the order the header block holds them (the source-info header, id 0, last).
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_COUNT = 170;
    inline constexpr ZEL::TUInt16 FRAME_COUNT = 252;
    inline constexpr ZEL::TUInt16 FRAME_PERIOD = 255;
    inline constexpr ZEL::TUInt16 DATA_FORMAT_COUNT = 3580;
    inline constexpr ZEL::TUInt16 DATA_FORMAT = 223;
    inline constexpr ZEL::TUInt16 INDEX_TABLE_OFFSET = 16;
    inline constexpr ZEL::TUInt16 START_OF_DATA_OFFSET = 208;
    inline constexpr ZEL::TUInt16 SOURCE_INFO_HEADER = 0;

    // Delimiter types within a frame.
    inline constexpr ZEL::TUInt16 FRAME_FIELD = 0xFFFF;               // a frame; value: frame number
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_FIELD = 0xAAAA; // one source set; value: its index
    inline constexpr ZEL::TUInt16 SOURCE_FRAME_FORMAT = 0xDFAA;       // a set's samples; value: sample count

    // Data-format types of the source-info header.
    inline constexpr ZEL::TUInt16 ANALOGUEHEADER_SOURCE_SETS_FORMAT = 0xAFAC;
    inline constexpr ZEL::TUInt16 ANALOGUEHEADER_SOURCE_SET_FORMAT = 0xAFAB;
    inline constexpr ZEL::TUInt16 ANALOGUEHEADER_SOURCE_FORMAT = 0xAFAA;

    // Item tags.
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SETS = 0x0A0A;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_ID = 0xAA00; // also the tag of a sample entry
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_FAMILY = 0xAA01;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_NAME = 0xAA02;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_DATA = 0xAA03;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_ID = 0xAA05;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_FRAME_OFFSET = 0xAA50;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_FRAME_PERIOD = 0xAA51;
    inline constexpr ZEL::TUInt16 ANALOGUE_SOURCE_SET_SAMPLE_PERIOD = 0xAA52;

    // Bytes in front of a sample block's bytes within its entry: u32 entry length, u32 byte count.
    inline constexpr ZEL::TUInt64 SAMPLE_ENTRY_HEADER_BYTES = 8;
    // The most channels a reader accepts for one source set.
    inline constexpr ZEL::TUInt32 MAX_CHANNELS_PER_SOURCE = 8192;
    // The largest sample count of a block that a reader passes on to its frame receiver.
    inline constexpr ZEL::TUInt32 MAX_REPORTED_SAMPLE_COUNT = 1023;
}
