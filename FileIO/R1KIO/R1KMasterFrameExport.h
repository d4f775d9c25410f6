// The frame supplier of the R1K writer: hands over, per source set, the sample blocks of one master
// frame. Called on the writer's thread, within WriteFrame only.
#pragma once

#include <cstddef>

namespace R1KIO
{
    class VMasterFrameExport
    {
    public:
        VMasterFrameExport() = default;
        VMasterFrameExport(VMasterFrameExport const&) = default;
        VMasterFrameExport& operator=(VMasterFrameExport const&) = default;
        virtual ~VMasterFrameExport() = default;

        // True with the number of sample blocks source set i_Source has in this master frame; false when
        // it has none to give (the set is then written with no blocks).
        virtual bool SourceFrameCount(std::size_t i_Source, std::size_t& o_rCount) const = 0;

        // True with the address and length of block i_Index of source set i_Source; the bytes stay valid
        // until the call returns to the writer. An empty block has length 0 (the address is not read).
        // On failure the writer stores an empty block, whatever the outputs hold.
        virtual bool Frame(std::size_t i_Source, std::size_t i_Index, char const*& o_rpBuffer,
                           std::size_t& o_rByteCount) const = 0;
    };
}
