// The R1K file writer behind the R1KIO::VR1KExport facade: the header block with its source sets,
// one frame per WriteFrame, and (through RnKIO::VExporter) the index at close. One thread at a time.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"
#include "FileIO/R1KIO/R1KMasterFrameExport.h"
#include "FileIO/R1KIO/R1KSourceInfo.h"
#include "FileIO/R1KIO/R1KSourceInfoHeader.h"
#include "FileIO/RnKIO/RnKExporter.h"

#include <string>
#include <tuple>
#include <vector>

namespace R1KIO
{
    class VR1KExportImpl : public RnKIO::VExporter
    {
    public:
        // Frames of up to this many bytes are assembled without allocating.
        static constexpr std::size_t FRAME_BUFFER_RESERVE = 0x400000;

        VR1KExportImpl(std::string i_Filename, ZEL::ITick135MHz i_FramePeriod, std::vector< VSourceInfo > i_Sources);
        ~VR1KExportImpl() override;

        // Assembles one frame in memory from i_rMasterFrame (every source set in order), appends it in one
        // write and indexes it under i_FrameNumber. False when the writer already failed or the file is
        // not open (nothing written), or when assembling or writing this frame or its index entry fails: the
        // frame is then not appended whole or not indexed, and the writer stays failed, so Close reports failure.
        bool WriteFrame(ZEL::TUInt32 i_FrameNumber, VMasterFrameExport const& i_rMasterFrame);

    protected:
        bool WriteHeaderBlock() override;

    private:
        bool WriteHeaderFields();
        // Builds the frame at the start of m_FrameBuffer; o_rFrameBytes is its length.
        bool AssembleFrame(ZEL::TUInt32 i_FrameNumber, VMasterFrameExport const& i_rMasterFrame,
                           std::size_t& o_rFrameBytes);

        std::vector< VSourceInfo > m_Sources;
        std::vector< char > m_FrameBuffer;
        // Where the next frame starts: read once after the header, then advanced by each frame written
        // (the stream's own position query costs a system call per frame).
        ZEL::TUInt64 m_NextFramePosition = 0;
        std::tuple< VSourceInfoHeader > m_CustomHeaders;
        std::tuple< VDataHolderSourceFrame > m_DataHolders;
    };
}
