/*
 * Describes the record layouts as a format type plus its items in order, each with a tag and a
 * byte size. Function-local statics build them at first use, so callers in other static
 * initialisers do not depend on initialisation order.
 */
#include "FileIO/R1KIO/R1KDataFormats.h"

#include "FileIO/R1KIO/R1KLayout.h"
#include "FileIO/RnKIO/RnKLayout.h"

namespace R1KIO
{
    RnKIO::VDataFormatInfo const& SourceSetsFormat()
    {
        static RnKIO::VDataFormatInfo const s_Format(ANALOGUEHEADER_SOURCE_SETS_FORMAT,
                                                     {{ANALOGUE_SOURCE_SETS, RnKIO::DYNAMIC_SIZE}});
        return s_Format;
    }

    RnKIO::VDataFormatInfo const& SourceSetFormat()
    {
        // Item order is part of the description. The sizes 4 and 8 are fixed byte counts; the
        // other items vary in length.
        static RnKIO::VDataFormatInfo const s_Format(ANALOGUEHEADER_SOURCE_SET_FORMAT,
                                                     {{ANALOGUE_SOURCE_SET_ID, 4},
                                                      {ANALOGUE_SOURCE_SET_NAME, RnKIO::DYNAMIC_SIZE},
                                                      {ANALOGUE_SOURCE_SET_FAMILY, RnKIO::DYNAMIC_SIZE},
                                                      {ANALOGUE_SOURCE_SET_FRAME_OFFSET, 8},
                                                      {ANALOGUE_SOURCE_SET_FRAME_PERIOD, 8},
                                                      {ANALOGUE_SOURCE_SET_SAMPLE_PERIOD, 8},
                                                      {ANALOGUE_SOURCE_DATA, RnKIO::DYNAMIC_SIZE}});
        return s_Format;
    }

    RnKIO::VDataFormatInfo const& SourceFormat()
    {
        static RnKIO::VDataFormatInfo const s_Format(ANALOGUEHEADER_SOURCE_FORMAT, {{ANALOGUE_SOURCE_ID, 4}});
        return s_Format;
    }

    RnKIO::VDataFormatInfo const& SourceFrameFormat()
    {
        // The tag is also the first item of SourceSetFormat, where it has 4 bytes; here its size
        // is dynamic, so a tag means nothing without its format.
        static RnKIO::VDataFormatInfo const s_Format(SOURCE_FRAME_FORMAT,
                                                     {{ANALOGUE_SOURCE_SET_ID, RnKIO::DYNAMIC_SIZE}});
        return s_Format;
    }
}
