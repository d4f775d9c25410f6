// One source set's sample blocks within a frame: written from a frame supplier, read into a frame
// receiver. Each block is one dynamic-size entry: u32 (byte count + 8), u32 byte count, the bytes.
// One thread at a time (the writer's or the reader's).
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/R1KIO/R1KLayout.h"
#include "FileIO/R1KIO/R1KMasterFrameExport.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/RnKIO/RnKRecords.h"
#include "FileIO/RnKIO/RnKSkipEntry.h"

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace R1KIO
{
    class VDataHolderSourceFrame
    {
    public:
        VDataHolderSourceFrame();

        // The source frame format (0xDFAA), the type of the delimiter that opens this holder's block.
        RnKIO::VDataFormatInfo const& FormatInfo() const { return m_FormatInfo; }

        // Write side: takes i_rMasterFrame (kept by address until the next install; the caller keeps it
        // alive while writing) and source set i_Source, and asks once for the set's block count. A failed
        // count raises a warning check; the set then has no blocks.
        void InstallDataToWrite(VMasterFrameExport const& i_rMasterFrame, std::size_t i_Source);

        // The block count for the delimiter's value: 0 without a supplier or count, or when the count
        // does not fit the u32 (Write then fails).
        ZEL::TUInt32 ExtraDataFieldForHeader() const;

        // Writes the installed set's blocks. A block whose Frame call fails, or that gives a byte count
        // with a null address, is written empty (with a warning check). False when a write fails or a
        // count or length does not fit its u32 (every block is still attempted); true with nothing
        // written when there is no supplier or no block.
        template < typename TStream >
        bool Write(TStream& io_rStream) const;

        // Read side: installs the frame receiver and the source set being read, sample counter at 0, no
        // sample count and no block end yet.
        void InstallDataToRead(VMasterFrameImport& io_rMasterFrame, std::size_t i_Source)
        {
            m_pMasterFrameToRead = &io_rMasterFrame;
            m_SourceToRead = i_Source;
            m_SampleToRead = 0;
            m_SampleLimit = std::numeric_limits< std::size_t >::max();
            m_BlockEnd = std::numeric_limits< ZEL::TUInt64 >::max();
        }

        // Takes a block delimiter's sample count: the block's sample entries end after that many. Passes
        // the count to the receiver when one is installed and the count is at most 1023.
        void ReadExtraDataField(ZEL::TUInt32 i_Count)
        {
            m_SampleLimit = m_SampleToRead + i_Count;
            if (m_pMasterFrameToRead != nullptr && i_Count <= MAX_REPORTED_SAMPLE_COUNT)
            {
                m_pMasterFrameToRead->SetSourceFrameCount(m_SourceToRead, i_Count);
            }
        }

        // The stream position that the block's entries must not pass (its end, or the end of the data
        // when that comes first).
        void SetBlockEnd(ZEL::TUInt64 i_End) { m_BlockEnd = i_End; }

        // Reads one entry per item format: a sample block (tag 0xAA00) goes into the receiver's buffer,
        // or is skipped when it gives none, and advances the sample counter; other entries are skipped.
        // Without a receiver every entry is skipped. False at the first failed read or move, and false,
        // before the receiver is asked, for a sample entry whose byte count is not its length minus 8,
        // that runs past the block end, or that lies beyond the block's sample count.
        template < typename TStream >
        bool ReadSome(TStream& io_rStream, std::vector< RnKIO::VDataItemFormat > const& i_rItemFormats);

    private:
        template < typename TStream >
        bool ReadSample(TStream& io_rStream);

        RnKIO::VDataFormatInfo m_FormatInfo;
        VMasterFrameExport const* m_pMasterFrameToWrite = nullptr;
        std::size_t m_SourceToWrite = 0;
        std::size_t m_FramesToWrite = 0;
        VMasterFrameImport* m_pMasterFrameToRead = nullptr;
        std::size_t m_SourceToRead = 0;
        std::size_t m_SampleToRead = 0;
        std::size_t m_SampleLimit = std::numeric_limits< std::size_t >::max();
        ZEL::TUInt64 m_BlockEnd = std::numeric_limits< ZEL::TUInt64 >::max();
    };

    template < typename TStream >
    bool VDataHolderSourceFrame::Write(TStream& io_rStream) const
    {
        if (m_pMasterFrameToWrite == nullptr || m_FramesToWrite == 0)
        {
            return true;
        }
        if (m_FramesToWrite > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return false;
        }
        constexpr std::size_t MAX_BYTE_COUNT = std::numeric_limits< ZEL::TUInt32 >::max() - SAMPLE_ENTRY_HEADER_BYTES;
        bool bWritten = true;
        for (std::size_t i = 0; i < m_FramesToWrite; ++i)
        {
            char const* pBuffer = nullptr;
            std::size_t ByteCount = 0;
            // A failed call may leave a byte count but has no bytes to give: the block is written empty.
            bool const bUsable =
                VERIFY_WARN(m_pMasterFrameToWrite->Frame( m_SourceToWrite, i, pBuffer, ByteCount ) || ByteCount == 0);
            ASSERT_WARN(pBuffer != nullptr || ByteCount == 0);
            if (!bUsable || pBuffer == nullptr)
            {
                ByteCount = 0;
            }
            if (ByteCount > MAX_BYTE_COUNT)
            {
                bWritten = false;
                continue;
            }
            ZEL::TUInt32 const Count = static_cast< ZEL::TUInt32 >(ByteCount);
            // u32 entry length (counting itself), u32 byte count: one write.
            std::array< ZEL::TUInt32, 2 > const EntryHeader = {static_cast< ZEL::TUInt32 >(Count + SAMPLE_ENTRY_HEADER_BYTES),
                                                              Count};
            bWritten = ZEL::IO::Write(io_rStream, EntryHeader) && (Count == 0 || io_rStream.Write(pBuffer, Count)) &&
                       bWritten;
        }
        return bWritten;
    }

    template < typename TStream >
    bool VDataHolderSourceFrame::ReadSome(TStream& io_rStream,
                                          std::vector< RnKIO::VDataItemFormat > const& i_rItemFormats)
    {
        if (m_pMasterFrameToRead == nullptr)
        {
            return RnKIO::SkipEntries(io_rStream, i_rItemFormats);
        }
        for (RnKIO::VDataItemFormat const& rItemFormat : i_rItemFormats)
        {
            bool const bRead = rItemFormat.m_Tag == ANALOGUE_SOURCE_SET_ID ? ReadSample(io_rStream)
                                                                           : RnKIO::SkipEntry(io_rStream, rItemFormat);
            if (!bRead)
            {
                return false;
            }
        }
        return true;
    }

    template < typename TStream >
    bool VDataHolderSourceFrame::ReadSample(TStream& io_rStream)
    {
        // u32 entry length (counting itself), u32 byte count: one read, as the writer writes them.
        std::array< ZEL::TUInt32, 2 > EntryHeader = {};
        ZEL::TUInt64 Position = 0;
        if (!ZEL::IO::Read(io_rStream, EntryHeader) || !io_rStream.GetPosition(Position))
        {
            return false;
        }
        ZEL::TUInt32 const EntryLength = EntryHeader[0];
        ZEL::TUInt32 const ByteCount = EntryHeader[1];
        bool const bWellFormed = static_cast< ZEL::TUInt64 >(EntryLength) == ByteCount + SAMPLE_ENTRY_HEADER_BYTES &&
                                 m_SampleToRead < m_SampleLimit && Position <= m_BlockEnd &&
                                 ByteCount <= m_BlockEnd - Position;
        if (!bWellFormed)
        {
            return false;
        }
        char* const pDestination = m_pMasterFrameToRead->FrameBuffer(m_SourceToRead, m_SampleToRead, ByteCount);
        bool bRead = true;
        if (pDestination != nullptr)
        {
            bRead = ByteCount == 0 || io_rStream.Read(pDestination, ByteCount);
        }
        else
        {
            bRead = io_rStream.SetPosition(Position + ByteCount);
        }
        ++m_SampleToRead;
        return bRead;
    }
}
