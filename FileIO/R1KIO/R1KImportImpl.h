// The R1K file reader behind the R1KIO::VR1KImport facade: checks the version and reads the header
// block in the order the writer emits it, then delivers any frame, sample by sample, to a receiver.
// One thread at a time; the receiver is called on that thread.
#pragma once

#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/R1KIO/R1KSourceInfo.h"
#include "FileIO/R1KIO/R1KSourceInfoHeader.h"
#include "FileIO/RnKIO/RnKImporter.h"

#include <vector>

namespace R1KIO
{
    class VR1KImportImpl : public RnKIO::VImporter
    {
    public:
        // The argument has no effect.
        explicit VR1KImportImpl(unsigned i_Unused);
        ~VR1KImportImpl() override;

        unsigned NumberOfSourceSets() const { return m_NumberOfSourceSets; }
        // Replaces o_rSources with the source sets of the header.
        void Sources(std::vector< VSourceInfo >& o_rSources) const;

        // Reads the frame at table index i_Index into io_rReceiver. False with "There is no frame index
        // <i> in the file." outside the table, "Could not read frame." for a missing or malformed frame
        // delimiter, "Frame in index was not present." when the delimiter's number differs from the
        // index; false with no text when a source set fails.
        bool ReadFrameByIndex(unsigned i_Index, VMasterFrameImport& io_rReceiver);
        // The same by frame number; a number not in the index returns false with no text.
        bool ReadFrame(unsigned i_FrameNumber, VMasterFrameImport& io_rReceiver);

    protected:
        bool ReadHeaderBlock(bool i_bRebuildIndexTable) override;
        void ResetFileState() override;

    private:
        // One frame's bytes, read from the file with one call, as a stream in file positions: reads stop
        // at the end of the bytes (as at the end of a file), a move may go anywhere from the first byte on.
        class VFrameStream
        {
        public:
            VFrameStream(std::vector< char > const& i_rBytes, ZEL::TUInt64 i_Start) : m_rBytes(i_rBytes), m_Start(i_Start) {}
            // Exactly i_Count bytes (0 is refused, as by the file); a short read moves to the end.
            bool Read(void* o_pBuffer, std::size_t i_Count);
            bool GetPosition(ZEL::TUInt64& o_rPosition) const;
            bool SetPosition(ZEL::TUInt64 i_Position);

        private:
            std::vector< char > const& m_rBytes;
            ZEL::TUInt64 m_Start;
            ZEL::TUInt64 m_Offset = 0;
        };

        // Reads the header fields 4 to 12 (up to the first frame) while io_rbOk holds.
        void ReadHeaderFields(bool& io_rbOk);
        bool ReadSourceSet(VFrameStream& io_rStream, unsigned i_SourceSet);
        // Reads one sample block's entries up to i_BlockEnd.
        bool ReadSampleBlock(VFrameStream& io_rStream, RnKIO::VDataDelimiter const& i_rBlock,
                             RnKIO::VDataFormatInfo const& i_rFormat, ZEL::TUInt64 i_BlockEnd);

        VSourceInfoHeader m_SourceInfoHeader;
        VDataHolderSourceFrame m_DataHolderSourceFrame;
        std::vector< char > m_FrameBytes; // the frame being read, after its delimiter
        unsigned m_NumberOfSourceSets = 0;
    };
}
