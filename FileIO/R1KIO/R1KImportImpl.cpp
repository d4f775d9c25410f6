/*
 * Opens an R1K file and delivers its frames sample by sample to a receiver. ReadHeaderBlock checks
 * the version, reads the header fields in their fixed order, then loads or rebuilds the index
 * table that frame reads depend on. ReadFrameByIndex looks up a frame's position there, brings the
 * frame's bytes into memory through a buffered window and walks them set by set and block by
 * block. The window, the data formats and the file size are shared between calls, so
 * ResetFileState has to clear what belongs to a previous file before another is read.
 */
#include "FileIO/R1KIO/R1KImportImpl.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIO.h"
#include "FileIO/R1KIO/R1KLayout.h"
#include "FileIO/RnKIO/RnKLayout.h"
#include "FileIO/RnKIO/RnKRecords.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

// A warning check whose text is given apart from the condition it tests (the text names the layout as
// written, the condition works on the in-memory records).
#define R1K_ASSERT_WARN_TEXT(kind, condition, text)                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            static ::DebugServices::VAssertSite s_Site;                                                                \
            ::DebugServices::CallAssertWarnHandlerLogged(s_Site, kind, text, __FILE__, __LINE__);                     \
        }                                                                                                              \
    } while (false)

namespace R1KIO
{
    namespace
    {
        // The position after a delimiter read at i_Start plus its skip length: the end of its block.
        ZEL::TUInt64 BlockEnd(ZEL::TUInt64 i_AfterDelimiter, RnKIO::VDataDelimiter const& i_rDelimiter)
        {
            // A negative skip length counts as 0, so the end never lies before the delimiter's own
            // end. With 100 as the position after the delimiter, a skip of 40 gives 140 and a skip
            // of -1 gives 100.
            return i_AfterDelimiter + static_cast< ZEL::TUInt64 >(std::max< ZEL::TInt32 >(i_rDelimiter.m_SkipLength, 0));
        }

        // The most bytes one read brings into the frame window: many frames, yet little enough to stay in
        // the processor's cache while they are parsed.
        constexpr ZEL::TUInt64 WINDOW_BYTES = ZEL::TUInt64(256) << 10;
    }

    // Hands the base importer version 2 as the first one with 64-bit index positions; version 1
    // files hold u32 positions.
    VR1KImportImpl::VR1KImportImpl(unsigned i_Unused) : RnKIO::VImporter(FIRST_VERSION_WITH_64BIT_INDEX, i_Unused) {}

    VR1KImportImpl::~VR1KImportImpl() = default;

    void VR1KImportImpl::Sources(std::vector< VSourceInfo >& o_rSources) const
    {
        o_rSources = m_SourceInfoHeader.GetSourceInfo();
    }

    // Drops what this class remembers of a file, after the base has dropped its own share. Setting
    // the window size to 0 matters most: FileBytes would otherwise answer a request on the next
    // file with bytes of the last one.
    void VR1KImportImpl::ResetFileState()
    {
        RnKIO::VImporter::ResetFileState();
        m_SourceInfoHeader = VSourceInfoHeader();
        m_NumberOfSourceSets = 0;
        m_Window.clear();
        m_WindowStart = 0;
        m_WindowSize = 0;
        m_LongRange.clear();
    }

    // Leaves the stream at the first frame on success. Once bOk turns false the remaining steps
    // are passed over and control reaches the general error text at the end; the more specific
    // failures return early with their own text.
    bool VR1KImportImpl::ReadHeaderBlock(bool i_bRebuildIndexTable)
    {
        // The reserved tag has to be tested ahead of the version: read as a number it is far above
        // 2, so the version check below would refuse it with an error text instead of silently.
        if (!m_TheFileStream.SetPosition(0) || !ZEL::IO::Read(m_TheFileStream, m_FileVersion) ||
            m_FileVersion == RESERVED_FILE_TAG)
        {
            return false;
        }
        if (m_FileVersion > CurrentR1KFileID)
        {
            AddError("Cannot read R2K files of version " + std::to_string(m_FileVersion) + ".");
            return false;
        }
        bool bOk = true;
        ReadHeaderFields(bOk);
        // ReadHeaderFields returns early but with bOk still true when the offset was never filled
        // in, which is how this case gets its own text.
        if (bOk && m_DataOffset == RnKIO::UNSET_POSITION)
        {
            AddError("Invalid file header (data offset).");
            return false;
        }
        // A readable index is used as it is, even when a rebuild was allowed; the frames are
        // scanned only if reading it fails.
        if (bOk && !ReadIndexTable())
        {
            if (!i_bRebuildIndexTable || !RebuildIndexTable())
            {
                AddError("Failed to read or rebuild index table.");
                return false;
            }
            // The header's count may not match what the scan found, for example 0 in the header
            // and 57 frames recovered. Taking the table's size here lets the rebuilt file pass the
            // length check below.
            m_NumberOfFrames = static_cast< unsigned >(m_IndexTable.Size());
        }
        // For an index read from the file, the header's count is an independent check: 100 frames
        // in the header against 99 entries in the table refuses the file.
        if (bOk && m_NumberOfFrames != m_IndexTable.Size())
        {
            AddError("Corrupt file (index table wrong length).");
            return false;
        }
        if (bOk && m_TheFileStream.SetPosition(m_DataOffset))
        {
            return true;
        }
        AddError("Error Reading File Header.");
        return false;
    }

    // Reads the fields in the order the writer emits them, each step guarded by io_rbOk so that
    // nothing more is read after a failure. An unexpected id or size in a fixed field raises a
    // warning and does not clear io_rbOk; the value is still read at its usual width.
    void VR1KImportImpl::ReadHeaderFields(bool& io_rbOk)
    {
        RnKIO::VHeaderField SourceSetField;
        io_rbOk = ZEL::IO::Read(m_TheFileStream, SourceSetField);
        if (io_rbOk)
        {
            ASSERT_WARN(ANALOGUE_SOURCE_SET_COUNT == SourceSetField.m_ID);
            ASSERT_WARN(sizeof(unsigned int) == SourceSetField.m_Size);
            io_rbOk = ZEL::IO::Read(m_TheFileStream, m_NumberOfSourceSets);
        }

        RnKIO::VHeaderField FramesField;
        io_rbOk = io_rbOk && ZEL::IO::Read(m_TheFileStream, FramesField);
        if (io_rbOk)
        {
            ASSERT_WARN(FRAME_COUNT == FramesField.m_ID);
            ASSERT_WARN(sizeof(unsigned int) == FramesField.m_Size);
            io_rbOk = ZEL::IO::Read(m_TheFileStream, m_NumberOfFrames);
            // A count of 0 adds a text but leaves io_rbOk true, so reading goes on. The count is
            // compared with the index later, or replaced by the table's size after a rebuild.
            if (io_rbOk && m_NumberOfFrames == 0)
            {
                AddError("Invalid file header (number of frames).");
            }
        }

        // The frame period is optional: without it the field read here is the data-format count's.
        RnKIO::VHeaderField HeaderField;
        io_rbOk = io_rbOk && ZEL::IO::Read(m_TheFileStream, HeaderField);
        if (io_rbOk && HeaderField.m_ID == FRAME_PERIOD)
        {
            ASSERT_WARN(sizeof( ZEL::ITick135MHz ) == HeaderField.m_Size);
            ZEL::TInt64 Ticks = 0;
            // Reads the field after the period as well, so that on both paths HeaderField holds
            // the data-format count's field when the code below uses it.
            io_rbOk = ZEL::IO::Read(m_TheFileStream, Ticks) && ZEL::IO::Read(m_TheFileStream, HeaderField);
            m_FramePeriod = ZEL::ITick135MHz(Ticks);
        }

        ZEL::TUInt32 FormatCount = 0;
        if (io_rbOk)
        {
            ASSERT_WARN(DATA_FORMAT_COUNT == HeaderField.m_ID);
            ASSERT_WARN(sizeof(unsigned int) == HeaderField.m_Size);
            io_rbOk = ZEL::IO::Read(m_TheFileStream, FormatCount);
        }
        // The count is not used to reserve memory: formats are appended one by one, and a count
        // larger than the file can hold ends at the first failed read.
        for (ZEL::TUInt32 Index = 0; io_rbOk && Index < FormatCount; ++Index)
        {
            RnKIO::VHeaderField DataFormatField;
            RnKIO::VDataFormatInfo Format;
            io_rbOk = ZEL::IO::Read(m_TheFileStream, DataFormatField) && ZEL::IO::Read(m_TheFileStream, Format);
            if (io_rbOk)
            {
                ASSERT_WARN(DATA_FORMAT == DataFormatField.m_ID);
                // The order of this list matters. ReadSourceSet expects one block per format in
                // each source set, in the same order.
                m_DataFormats.push_back(std::move(Format));
            }
        }

        RnKIO::VHeaderField IndexTableOffsetField;
        io_rbOk = io_rbOk && ZEL::IO::Read(m_TheFileStream, IndexTableOffsetField);
        if (io_rbOk)
        {
            ASSERT_WARN(INDEX_TABLE_OFFSET == IndexTableOffsetField.m_ID);
            ASSERT_WARN(sizeof( m_IndexTableOffset ) == IndexTableOffsetField.m_Size);
            io_rbOk = ZEL::IO::Read(m_TheFileStream, m_IndexTableOffset);
        }

        RnKIO::VHeaderField DataOffsetField;
        io_rbOk = io_rbOk && ZEL::IO::Read(m_TheFileStream, DataOffsetField);
        if (io_rbOk)
        {
            ASSERT_WARN(START_OF_DATA_OFFSET == DataOffsetField.m_ID);
            ASSERT_WARN(sizeof( m_DataOffset ) == DataOffsetField.m_Size);
            io_rbOk = ZEL::IO::Read(m_TheFileStream, m_DataOffset);
        }
        if (!io_rbOk || m_DataOffset == RnKIO::UNSET_POSITION)
        {
            return;
        }

        // Further fields up to the first frame: the source-info header, others skipped by their size.
        ZEL::TUInt64 Position = 0;
        // Position is the start of the field about to be read. The assignment inside the condition
        // makes a failed GetPosition end the loop as an error, while reaching the data offset ends
        // it with io_rbOk still true.
        while (io_rbOk && (io_rbOk = m_TheFileStream.GetPosition(Position)) && Position < m_DataOffset)
        {
            RnKIO::VHeaderField Field;
            io_rbOk = ZEL::IO::Read(m_TheFileStream, Field);
            if (io_rbOk && Field.m_ID == VSourceInfoHeader::Type())
            {
                io_rbOk = m_SourceInfoHeader.ReadFromStream(m_TheFileStream);
            }
            else if (io_rbOk)
            {
                // The skip is counted from the field's start, so the field header's own bytes are
                // added to the size of its content.
                io_rbOk = m_TheFileStream.SetPosition(Position + RnKIO::HEADER_FIELD_BYTES + Field.m_Size);
            }
        }
    }

    bool VR1KImportImpl::ReadFrame(unsigned i_FrameNumber, VMasterFrameImport& io_rReceiver)
    {
        unsigned Index = 0;
        return FrameIndexFromFrameNumber(i_FrameNumber, Index) && ReadFrameByIndex(Index, io_rReceiver);
    }

    // Fills one of two buffers: short ranges go through the reusable window, longer ones into
    // m_LongRange at their exact size. A request for 100 bytes with 1,000,000 left reads 262,144
    // bytes, so that following requests can be served from memory; a request for 300,000 bytes
    // reads just those.
    bool VR1KImportImpl::ReadFileBytes(ZEL::TUInt64 i_Position, ZEL::TUInt64 i_Count, char const*& o_rpBytes)
    {
        // A position at or past the end gives 0 instead of an unsigned wrap. Comparing the count
        // with the bytes left also avoids adding position and count, a sum that could overflow.
        ZEL::TUInt64 const BytesLeft = m_FileSize > i_Position ? m_FileSize - i_Position : 0;
        if (i_Count > BytesLeft)
        {
            return false;
        }
        bool const bInWindow = i_Count <= WINDOW_BYTES;
        std::size_t const Size = static_cast< std::size_t >(bInWindow ? std::min(WINDOW_BYTES, BytesLeft) : i_Count);
        std::vector< char >& rBytes = bInWindow ? m_Window : m_LongRange;
        if (bInWindow)
        {
            // The read below overwrites the buffer, so the old contents must stop counting first.
            // If the read fails, the size stays 0 and FileBytes cannot hand out half-replaced
            // bytes. A long range leaves the window as it was.
            m_WindowSize = 0;
        }
        // The window only grows (to at most WINDOW_BYTES), so a refill does not clear it again.
        if (rBytes.size() < Size || !bInWindow)
        {
            rBytes.resize(Size);
        }
        if (!m_TheFileStream.ReadAt(i_Position, rBytes.data(), Size))
        {
            return false;
        }
        if (bInWindow)
        {
            // Set after a successful read, so that start and size describe bytes that are really
            // in the buffer.
            m_WindowStart = i_Position;
            m_WindowSize = Size;
        }
        o_rpBytes = rBytes.data();
        return true;
    }

    // The steps of a frame, inline ahead of their one caller.
    inline bool VR1KImportImpl::ReadSourceSet(VFrameStream& io_rStream, unsigned i_SourceSet)
    {
        RnKIO::VDataDelimiter SourceSetField;
        ZEL::TUInt64 Position = 0;
        // A failed read or a set number out of sequence does not return here. bOk carries the
        // failure on, the && chains below then skip further reads, and the result is false at the
        // end.
        bool bOk = io_rStream.ReadFixed(SourceSetField) && io_rStream.GetPosition(Position) &&
                   SourceSetField.m_Value == i_SourceSet;
        ASSERT_WARN(SourceSetField.m_SkipLength > 0);
        ASSERT_WARN(ANALOGUE_SOURCE_SET_FIELD == SourceSetField.m_Type);
        // The limit for the blocks of this set; each block's end is measured against it.
        ZEL::TUInt64 const SetEnd = BlockEnd(Position, SourceSetField);

        for (RnKIO::VDataFormatInfo const& rFormat : m_DataFormats)
        {
            RnKIO::VDataDelimiter BlockHeader;
            bOk = bOk && io_rStream.ReadFixed(BlockHeader) && io_rStream.GetPosition(Position);
            ZEL::TUInt64 const End = BlockEnd(Position, BlockHeader);
            // A block may not reach beyond its set: with the set ending at 500, a block whose
            // content starts at 460 with a skip of 60 would end at 520, and the frame fails.
            if (End > SetEnd)
            {
                io_rStream.SetPosition(SetEnd);
                return false;
            }
            ASSERT_WARN(BlockHeader.m_Type == rFormat.m_Type);
            // The type stored in the block decides, not the one the header promised; a difference
            // between them has just raised a warning. Blocks of other types are stepped over by
            // their length.
            if (BlockHeader.m_Type == SOURCE_FRAME_FORMAT)
            {
                bOk = bOk && ReadSampleBlock(io_rStream, BlockHeader, rFormat, End);
            }
            else if (bOk)
            {
                bOk = io_rStream.SetPosition(End);
            }
        }
        return bOk;
    }

    // Reads entries until the stream reaches the block's end, going by position and not by the
    // sample count. A block with skip length 0 starts at its end, so the loop is not entered and
    // the block succeeds without entries.
    inline bool VR1KImportImpl::ReadSampleBlock(VFrameStream& io_rStream, RnKIO::VDataDelimiter const& i_rBlock,
                                                RnKIO::VDataFormatInfo const& i_rFormat, ZEL::TUInt64 i_BlockEnd)
    {
        m_DataHolderSourceFrame.ReadExtraDataField(i_rBlock.m_Value);
        // A damaged length may point past the end of the file, so the limit handed to the holder
        // is capped at the file size.
        m_DataHolderSourceFrame.SetBlockEnd(std::min(i_BlockEnd, m_FileSize));
        ZEL::TUInt64 Position = 0;
        bool bOk = io_rStream.GetPosition(Position);
        while (bOk && Position < i_BlockEnd)
        {
            ZEL::TUInt64 const Before = Position;
            // A pass that succeeds without moving the stream counts as a failure; otherwise the
            // loop would never end.
            bOk = m_DataHolderSourceFrame.ReadSome(io_rStream, i_rFormat.m_ItemFormats) &&
                  io_rStream.GetPosition(Position) && Position != Before;
        }
        return bOk;
    }

    // Fetches the delimiter first because the frame's length is stored in it, then the whole
    // frame, and parses the sets from memory. The receiver is called during the parse, so a
    // failure in a later set comes after earlier samples have been delivered.
    bool VR1KImportImpl::ReadFrameByIndex(unsigned i_Index, VMasterFrameImport& io_rReceiver)
    {
        TFrameEntry FrameNumberAndStartPosition;
        ZEL::TUInt64 const& FrameStart = FrameNumberAndStartPosition.second;
        // A position the file cannot be moved to fails as the move would, without a text.
        if (!FrameEntryAtIndex(i_Index, FrameNumberAndStartPosition) || !m_TheFileStream.IsOpen() ||
            FrameStart > static_cast< ZEL::TUInt64 >(std::numeric_limits< ZEL::TInt64 >::max()))
        {
            return false;
        }
        char const* pBytes = nullptr;
        RnKIO::VDataDelimiter FrameField;
        // On a miss this fills the window from the frame's start, so for a frame that fits, the
        // second FileBytes call below usually finds everything in memory.
        bool bDelimiter = FileBytes(FrameStart, RnKIO::DATA_DELIMITER_BYTES, pBytes);
        if (bDelimiter)
        {
            VFrameStream DelimiterStream(pBytes, RnKIO::DATA_DELIMITER_BYTES, FrameStart);
            bDelimiter = DelimiterStream.ReadFixed(FrameField);
        }
        if (!bDelimiter || !VERIFY_WARN(FRAME_FIELD == FrameField.m_Type) || !VERIFY_WARN(FrameField.m_SkipLength > 0))
        {
            AddError("Could not read frame.");
            return false;
        }
        // Guards against an index entry that points at a different frame from the one it names.
        if (FrameField.m_Value != FrameNumberAndStartPosition.first)
        {
            AddError("Frame in index was not present.");
            return false;
        }
        // The whole frame at once (in the window as a rule), never more than the bytes left in the file.
        ZEL::TUInt64 const BodyStart = FrameStart + RnKIO::DATA_DELIMITER_BYTES;
        // BodyStart cannot exceed the file size, since the delimiter was just read from within the
        // file, so the subtraction does not wrap. With BodyStart 1000, a skip length of 500 and a
        // file of 1300 bytes, 300 bytes are taken.
        ZEL::TUInt64 const BodyBytes = std::min< ZEL::TUInt64 >(BlockEnd(BodyStart, FrameField), m_FileSize) - BodyStart;
        // Asks again from the frame's start and replaces pBytes, because a refill may overwrite or
        // move the buffer the earlier pointer referred to.
        if (!FileBytes(FrameStart, RnKIO::DATA_DELIMITER_BYTES + BodyBytes, pBytes))
        {
            return false;
        }
        // The stream begins after the delimiter but counts in file positions, which lets block
        // ends be compared with its position directly.
        VFrameStream Stream(pBytes + RnKIO::DATA_DELIMITER_BYTES, static_cast< std::size_t >(BodyBytes), BodyStart);
        for (unsigned SourceSet = 0; SourceSet < m_NumberOfSourceSets; ++SourceSet)
        {
            // The holder needs the receiver and set number before any sample block of the set is
            // read.
            m_DataHolderSourceFrame.InstallDataToRead(io_rReceiver, SourceSet);
            if (!ReadSourceSet(Stream, SourceSet))
            {
                return false;
            }
        }
        ZEL::TUInt64 Position = 0;
        // A frame whose sets end short of or beyond its stated length raises a warning and is
        // still reported as read.
        R1K_ASSERT_WARN_TEXT("AssertWarn",
                             Stream.GetPosition(Position) && Position == BlockEnd(BodyStart, FrameField),
                             "m_TheFileStream.GetPosition( Position ) && ( Position == ( "
                             "FrameNumberAndStartPosition.second + sizeof( RnKIO::VDataDelimiter ) + "
                             "FrameField.m_SkipLength ) )");
        return true;
    }
}
