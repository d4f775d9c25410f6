/*
 * Writes the header once, then appends frames assembled in memory. Values not known when their
 * place is reached (lengths, frame count, index and data offsets) are handled in two steps: Mark
 * holds the place and Complete fills it in. Nested blocks therefore complete innermost first.
 * m_bFileGood links the steps: once false it stays false here, and later frames are refused.
 * m_NextFramePosition carries the file offset from the header through each frame to the index.
 */
#include "FileIO/R1KIO/R1KExportImpl.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"
#include "FileIO/R1KIO/R1KLayout.h"
#include "FileIO/RnKIO/RnKBackPatch.h"
#include "FileIO/RnKIO/RnKLayout.h"
#include "FileIO/RnKIO/RnKRecords.h"
#include "FileIO/RnKIO/RnKTuple.h"

#include <limits>
#include <utility>

namespace R1KIO
{
    namespace
    {
        // A header field with a known content size, followed by its value.
        template < typename TStream, typename TValue >
        bool WriteHeaderValue(TStream& io_rStream, ZEL::TUInt16 i_ID, TValue const& i_rValue)
        {
            return ZEL::IO::Write(io_rStream, RnKIO::VHeaderField(i_ID, sizeof(TValue))) &&
                   ZEL::IO::Write(io_rStream, i_rValue);
        }

        template < typename TStream >
        bool WriteHeaderField(TStream& io_rStream, ZEL::TUInt16 i_ID, ZEL::TUInt32 i_Size)
        {
            return ZEL::IO::Write(io_rStream, RnKIO::VHeaderField(i_ID, i_Size));
        }
    }

    // The custom header is built from m_Sources because the argument has already been moved from.
    // This relies on m_Sources being declared before m_CustomHeaders, as members initialise in
    // declaration order.
    VR1KExportImpl::VR1KExportImpl(std::string i_Filename, ZEL::ITick135MHz i_FramePeriod,
                                   std::vector< VSourceInfo > i_Sources)
        : RnKIO::VExporter(std::move(i_Filename), i_FramePeriod),
          m_Sources(std::move(i_Sources)),
          m_CustomHeaders(VSourceInfoHeader(m_Sources))
    {
        // Reserves 4 MiB of capacity; the size stays 0 until the first frame is assembled.
        m_FrameBuffer.reserve(FRAME_BUFFER_RESERVE);
    }

    VR1KExportImpl::~VR1KExportImpl() = default;

    bool VR1KExportImpl::WriteHeaderBlock()
    {
        m_bFileGood = m_bFileGood && WriteHeaderFields();
        return m_bFileGood;
    }

    bool VR1KExportImpl::WriteHeaderFields()
    {
        UtilsFileSystem::VFileOutputStream& rStream = m_TheFileStream;
        ZEL::TUInt64 Position = 0;
        // The header has to start the file, so any other position is refused. The source count is
        // checked here because it is cast to u32 below.
        if (!VERIFY_WARN(m_TheFileStream.GetPosition( Position ) && (Position == 0)) ||
            m_Sources.size() > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return false;
        }

        // Collected before writing, since the number of formats precedes the formats themselves.
        std::vector< RnKIO::VDataFormatInfo const* > DataFormats;
        RnKIO::ForEachInTuple(m_DataHolders, [&DataFormats](VDataHolderSourceFrame const& i_rHolder) {
            DataFormats.push_back(&i_rHolder.FormatInfo());
        });

        // The && chain fixes the field order and stops at the first failure, so no later field
        // lands at a wrong offset. The frame count gets only its field header and a marked place,
        // as no frame exists yet.
        bool bWritten =
            ZEL::IO::Write(rStream, CurrentR1KFileID) &&
            WriteHeaderValue(rStream, ANALOGUE_SOURCE_SET_COUNT, static_cast< ZEL::TUInt32 >(m_Sources.size())) &&
            WriteHeaderField(rStream, FRAME_COUNT, sizeof(ZEL::TUInt32)) && m_FrameCount.Mark(rStream) &&
            WriteHeaderValue(rStream, FRAME_PERIOD, static_cast< ZEL::TInt64 >(m_FramePeriod.Tick())) &&
            WriteHeaderValue(rStream, DATA_FORMAT_COUNT, static_cast< ZEL::TUInt32 >(DataFormats.size()));
        for (RnKIO::VDataFormatInfo const* pFormat : DataFormats)
        {
            // A format's encoded length depends on its items, so the field is marked first and
            // completed once the format is written.
            RnKIO::VHeaderFieldHelper FormatField;
            bWritten = bWritten && FormatField.Mark(rStream, DATA_FORMAT) && ZEL::IO::Write(rStream, *pFormat) &&
                       FormatField.Complete(rStream);
        }
        bWritten = bWritten && WriteHeaderField(rStream, INDEX_TABLE_OFFSET, sizeof(ZEL::TUInt64)) &&
                   m_IndexTableOffset.Mark(rStream, RnKIO::UNSET_POSITION) &&
                   WriteHeaderField(rStream, START_OF_DATA_OFFSET, sizeof(ZEL::TUInt64)) &&
                   m_DataOffset.Mark(rStream, RnKIO::UNSET_POSITION);
        // The callback runs even after an earlier failure, hence the bWritten test inside it.
        RnKIO::ForEachInTuple(m_CustomHeaders, [&bWritten, &rStream](VSourceInfoHeader const& i_rHeader) {
            if (i_rHeader.HeaderValid())
            {
                RnKIO::VHeaderFieldHelper HeaderField;
                bWritten = bWritten && HeaderField.Mark(rStream, i_rHeader.Type()) &&
                           i_rHeader.WriteToStream(rStream) && HeaderField.Complete(rStream);
            }
        });
        // The data begins where the header fields end, so the data offset is completed only after
        // the last of them. The position read here becomes the offset of the first frame.
        return bWritten && m_DataOffset.Complete(rStream) && rStream.GetPosition(m_NextFramePosition);
    }

    bool VR1KExportImpl::WriteFrame(ZEL::TUInt32 i_FrameNumber, VMasterFrameExport const& i_rMasterFrame)
    {
        if (!m_bFileGood || !m_TheFileStream.IsOpen())
        {
            return false;
        }
        std::size_t FrameBytes = 0;
        // A frame that fails to assemble puts no bytes in the file, because the write is then
        // skipped.
        m_bFileGood = AssembleFrame(i_FrameNumber, i_rMasterFrame, FrameBytes) &&
                      m_TheFileStream.Write(m_FrameBuffer.data(), FrameBytes);
        // Indexed after the write, so no entry is added for a frame whose write failed, and before
        // the advance, while the position is still this frame's start. With a header ending at 500
        // and a frame of 300 bytes, the entry holds 500 and the next frame starts at 800.
        m_bFileGood = m_bFileGood && m_IndexTable.AddItem(i_FrameNumber, m_NextFramePosition);
        if (m_bFileGood)
        {
            m_NextFramePosition += FrameBytes;
        }
        return m_bFileGood;
    }

    bool VR1KExportImpl::AssembleFrame(ZEL::TUInt32 i_FrameNumber, VMasterFrameExport const& i_rMasterFrame,
                                       std::size_t& o_rFrameBytes)
    {
        // The buffer keeps its size from frame to frame: a frame overwrites the bytes of the one before
        // and grows the buffer only past its largest predecessor, so small writes copy without resizing.
        auto FrameStream = ZEL::MakeStreamWrapper(m_FrameBuffer, 0);
        RnKIO::VDataDelimiterHelper FrameDelimiter;
        bool bAssembled = FrameDelimiter.Mark(FrameStream, FRAME_FIELD, i_FrameNumber);
        for (std::size_t SourceIndex = 0; bAssembled && SourceIndex < m_Sources.size(); ++SourceIndex)
        {
            RnKIO::VDataDelimiterHelper SourceSetDelimiter;
            // The set is identified by its place in m_Sources. The cast loses nothing, since
            // WriteHeaderFields fails for a list too long for u32.
            bAssembled = SourceSetDelimiter.Mark(FrameStream, ANALOGUE_SOURCE_SET_FIELD,
                                                 static_cast< ZEL::TUInt32 >(SourceIndex));
            RnKIO::ForEachInTuple(m_DataHolders, [&](VDataHolderSourceFrame& io_rHolder) {
                // Must precede the delimiter: both its value and Write use the count fetched here.
                // The holder is reused, so without this call it would still describe the previous
                // set.
                io_rHolder.InstallDataToWrite(i_rMasterFrame, SourceIndex);
                RnKIO::VDataDelimiterHelper BlockDelimiter;
                bAssembled = bAssembled &&
                             BlockDelimiter.Mark(FrameStream, io_rHolder.FormatInfo().m_Type,
                                                 io_rHolder.ExtraDataFieldForHeader()) &&
                             io_rHolder.Write(FrameStream) && BlockDelimiter.Complete(FrameStream);
            });
            bAssembled = bAssembled && SourceSetDelimiter.Complete(FrameStream);
        }
        ZEL::TUInt64 End = 0;
        bAssembled = bAssembled && FrameDelimiter.Complete(FrameStream) && FrameStream.GetPosition(End);
        // The buffer's size can exceed the frame: after one of 900 bytes, a frame of 600 leaves
        // the size at 900 and End at 600. Callers must write this length, not the whole buffer.
        o_rFrameBytes = static_cast< std::size_t >(End);
        return bAssembled;
    }
}
