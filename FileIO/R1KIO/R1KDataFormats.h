// The four data formats an R1K file declares, each built once (thread-safe) and kept for the process.
#pragma once

#include "FileIO/RnKIO/RnKRecords.h"

namespace R1KIO
{
    // 0xAFAC: (0x0A0A, dynamic).
    RnKIO::VDataFormatInfo const& SourceSetsFormat();
    // 0xAFAB: (0xAA00, 4), (0xAA02, dynamic), (0xAA01, dynamic), (0xAA50, 8), (0xAA51, 8), (0xAA52, 8),
    // (0xAA03, dynamic).
    RnKIO::VDataFormatInfo const& SourceSetFormat();
    // 0xAFAA: (0xAA05, 4).
    RnKIO::VDataFormatInfo const& SourceFormat();
    // 0xDFAA: (0xAA00, dynamic), one entry per sample block.
    RnKIO::VDataFormatInfo const& SourceFrameFormat();
}
