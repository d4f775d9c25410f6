// The R1K file reader behind the R1KIO::VR1KImport facade: checks the version and reads the header
// block in the order the writer emits it, then delivers any frame, sample by sample, to a receiver.
// One thread at a time; the receiver is called on that thread.
#pragma once

#include "Core/IOInterface/ZELIO.h"
#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/R1KIO/R1KSourceInfo.h"
#include "FileIO/R1KIO/R1KSourceInfoHeader.h"
#include "FileIO/RnKIO/RnKImporter.h"

#include <cstring>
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
        // One frame's bytes, already in memory, as a stream in file positions: reads stop at the end of
        // the bytes (as at the end of a file), a move may go anywhere from the first byte on.
        class VFrameStream
        {
        public:
            VFrameStream(char const* i_pBytes, std::size_t i_Size, ZEL::TUInt64 i_Start)
                : m_pBytes(i_pBytes), m_Size(i_Size), m_Start(i_Start)
            {
            }
            // Exactly i_Count bytes (0 is refused, as by the file); a short read moves to the end.
            bool Read(void* o_pBuffer, std::size_t i_Count)
            {
                if (i_Count == 0 || m_Offset >= m_Size)
                {
                    return false;
                }
                if (i_Count > m_Size - m_Offset)
                {
                    m_Offset = m_Size;
                    return false;
                }
                std::memcpy(o_pBuffer, m_pBytes + m_Offset, i_Count);
                m_Offset += i_Count;
                return true;
            }
            // A record whose serialised size does not depend on its value (no counted members), with one
            // bounds check for the whole record; with fewer bytes left, as its reads field by field.
            template < typename TRecord >
            bool ReadFixed(TRecord& o_rRecord)
            {
                std::size_t const Bytes = ZEL::IO::Size(o_rRecord);
                if (m_Offset >= m_Size || Bytes > m_Size - m_Offset)
                {
                    return ZEL::IO::Read(*this, o_rRecord);
                }
                VInBounds Cursor{m_pBytes + m_Offset};
                ZEL::IO::Read(Cursor, o_rRecord);
                m_Offset += Bytes;
                return true;
            }
            bool GetPosition(ZEL::TUInt64& o_rPosition) const
            {
                o_rPosition = m_Start + m_Offset;
                return true;
            }
            bool SetPosition(ZEL::TUInt64 i_Position)
            {
                if (i_Position < m_Start)
                {
                    return false;
                }
                m_Offset = i_Position - m_Start;
                return true;
            }

        private:
            // Reads bytes known to be there.
            struct VInBounds
            {
                bool Read(void* o_pBuffer, std::size_t i_Count)
                {
                    std::memcpy(o_pBuffer, m_pNext, i_Count);
                    m_pNext += i_Count;
                    return true;
                }
                char const* m_pNext;
            };

            char const* m_pBytes;
            ZEL::TUInt64 m_Size;
            ZEL::TUInt64 m_Start;
            ZEL::TUInt64 m_Offset = 0;
        };

        // Makes the file's bytes [i_Position, i_Position + i_Count) available at o_rpBytes until the next
        // call. Bytes already in the window are used in place; otherwise the window is refilled from
        // i_Position with one read of up to WINDOW_BYTES (never past the end of the file), or a range
        // longer than that is read on its own. False when the range is not within the file or the read
        // fails (the window is then empty).
        bool FileBytes(ZEL::TUInt64 i_Position, ZEL::TUInt64 i_Count, char const*& o_rpBytes)
        {
            if (i_Position >= m_WindowStart && i_Position - m_WindowStart <= m_WindowSize &&
                i_Count <= m_WindowSize - (i_Position - m_WindowStart))
            {
                o_rpBytes = m_Window.data() + (i_Position - m_WindowStart);
                return true;
            }
            return ReadFileBytes(i_Position, i_Count, o_rpBytes);
        }
        // FileBytes for a range not in the window.
        bool ReadFileBytes(ZEL::TUInt64 i_Position, ZEL::TUInt64 i_Count, char const*& o_rpBytes);

        // Reads the header fields 4 to 12 (up to the first frame) while io_rbOk holds.
        void ReadHeaderFields(bool& io_rbOk);
        bool ReadSourceSet(VFrameStream& io_rStream, unsigned i_SourceSet);
        // Reads one sample block's entries up to i_BlockEnd.
        bool ReadSampleBlock(VFrameStream& io_rStream, RnKIO::VDataDelimiter const& i_rBlock,
                             RnKIO::VDataFormatInfo const& i_rFormat, ZEL::TUInt64 i_BlockEnd);

        VSourceInfoHeader m_SourceInfoHeader;
        VDataHolderSourceFrame m_DataHolderSourceFrame;
        // Consecutive bytes of the file starting at m_WindowStart, through which frames are read: one
        // read serves many frames. Emptied when a file is opened.
        std::vector< char > m_Window;
        ZEL::TUInt64 m_WindowStart = 0;
        ZEL::TUInt64 m_WindowSize = 0; // the bytes of m_Window that hold the file
        std::vector< char > m_LongRange; // a range too long for the window
        unsigned m_NumberOfSourceSets = 0;
    };
}
