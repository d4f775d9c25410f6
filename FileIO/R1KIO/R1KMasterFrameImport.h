// The frame receiver of R1K readers: told each source set's sample count and asked for a place for each
// sample block of a frame. Implemented by the reader's caller; called on the reading thread only.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>

namespace R1KIO
{
    class VMasterFrameImport
    {
    public:
        VMasterFrameImport() = default;
        VMasterFrameImport(VMasterFrameImport const&) = default;
        VMasterFrameImport& operator=(VMasterFrameImport const&) = default;
        virtual ~VMasterFrameImport() = default;

        // The number of sample blocks source set i_Source has in the frame being read; called before its
        // blocks, and only for counts of at most 1023.
        virtual void SetSourceFrameCount(std::size_t i_Source, ZEL::TUInt32 i_Count) = 0;

        // Called once per sample block (indexes from 0 within the set and frame): a buffer of at least
        // i_ByteCount bytes that the block is read into, or null to have the block skipped.
        virtual char* FrameBuffer(std::size_t i_Source, std::size_t i_SampleIndex, ZEL::TUInt32 i_ByteCount) = 0;
    };
}
