/*
 * Opens a container file, has the format reader parse its header and then serves frame lookups
 * from an index held in memory. That index comes either from the table stored in the file or from
 * a scan that hops from one frame delimiter to the next. Both routes put the stream back where
 * they found it, so header parsing can go on from there. Lookups by frame number are first turned
 * into an index, then into a stream position.
 */
#include "FileIO/RnKIO/RnKImporter.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/IOInterface/ZELIO.h"
#include "FileIO/RnKIO/RnKLayout.h"

#include <utility>

namespace RnKIO
{
    namespace
    {
        constexpr ZEL::TUInt16 FRAME_DELIMITER_TYPE = 0xFFFF;
    }

    VImporter::VImporter(int i_FirstVersionWith64BitIndex, unsigned /*i_Unused*/)
        : m_FirstVersionWith64BitIndex(i_FirstVersionWith64BitIndex)
    {
        Initialise();
    }

    VImporter::~VImporter()
    {
        Close();
    }

    void VImporter::Initialise()
    {
        m_NumberOfFrames = 0;
        m_FileVersion = 0;
        m_IndexTableOffset = 0;
        m_DataOffset = 0;
    }

    void VImporter::ResetFileState()
    {
        Initialise();
        m_IndexTable.Clear();
        m_IndexTable.Set64Bit(true);
        m_FramePeriod = ZEL::ITick135MHz(0);
        m_DataFormats.clear();
        m_FileSize = 0;
    }

    bool VImporter::Open(std::string i_Path, bool i_bRebuildIndexTable)
    {
        // A refused or failed open returns before the reset, so the values of the file read last
        // are still there.
        if (m_TheFileStream.IsOpen() || !m_TheFileStream.Open(i_Path))
        {
            return false;
        }
        ResetFileState();
        // The size must be known before the header is read, because ReadIndexTable uses it to
        // bound the table.
        if (!m_TheFileStream.Size(m_FileSize) || !ReadHeaderBlock(i_bRebuildIndexTable))
        {
            m_TheFileStream.Close();
            return false;
        }
        return true;
    }

    void VImporter::Close()
    {
        if (m_TheFileStream.IsOpen())
        {
            m_TheFileStream.Close();
        }
    }

    bool VImporter::IsOpen() const
    {
        return m_TheFileStream.IsOpen();
    }

    bool VImporter::FrameNumberInclusiveRange(unsigned& o_rFirst, unsigned& o_rLast) const
    {
        VIndexTable::TEntry First;
        VIndexTable::TEntry Last;
        // Testing for zero first matters: m_NumberOfFrames - 1 would otherwise wrap to the largest
        // unsigned value.
        if (m_NumberOfFrames == 0 || !m_IndexTable.ItemAtFrameIndex(0, First) ||
            !m_IndexTable.ItemAtFrameIndex(m_NumberOfFrames - 1, Last))
        {
            // First 1 and last 0 form an empty range, so a loop from first to last runs zero
            // times.
            o_rFirst = 1;
            o_rLast = 0;
            return false;
        }
        o_rFirst = First.first;
        o_rLast = Last.first;
        return true;
    }

    unsigned VImporter::FrameNumberFromFrameIndex(unsigned i_Index) const
    {
        VIndexTable::TEntry Entry;
        // The 0 for a missing index looks the same as a frame numbered 0; FrameEntryAtIndex tells
        // them apart.
        return m_IndexTable.ItemAtFrameIndex(i_Index, Entry) ? Entry.first : 0;
    }

    void VImporter::FrameNumbers(std::vector< unsigned >& o_rFrameNumbers) const
    {
        m_IndexTable.FrameNumbers(o_rFrameNumbers);
    }

    bool VImporter::FrameIndexFromFrameNumber(unsigned i_FrameNumber, unsigned& o_rIndex) const
    {
        return m_IndexTable.IndexOfFrameNumber(i_FrameNumber, o_rIndex);
    }

    void VImporter::GetErrors(std::vector< std::string >& o_rErrors) const
    {
        o_rErrors = m_Errors;
    }

    void VImporter::AddError(std::string const& i_Text)
    {
        // The text is passed as an argument, not as the format, so a percent sign in it is not
        // taken for a placeholder.
        LOG_FORMAT("R2KImport", Error, "%1%", i_Text);
        m_Errors.push_back(i_Text);
    }

    void VImporter::AddNoFrameIndexError(unsigned i_Index)
    {
        AddError("There is no frame index " + std::to_string(i_Index) + " in the file.");
    }

    bool VImporter::ReadIndexTable()
    {
        ZEL::TUInt64 Position = 0;
        bool bRead = false;
        // UNSET_POSITION is refused because it gives no place to look for the table.
        if (m_TheFileStream.GetPosition(Position) && m_IndexTableOffset != UNSET_POSITION)
        {
            m_IndexTable.Set64Bit(m_FileVersion >= m_FirstVersionWith64BitIndex);
            // The u32 count and the entries must lie within the file.
            ZEL::TUInt64 const TableBytes = m_FileSize > m_IndexTableOffset ? m_FileSize - m_IndexTableOffset : 0;
            // With a file of 1000 bytes and a table at 900, TableBytes is 100 and 96 remain for
            // the entries. A table offset at or past the end gives 0 and fails before the stream
            // is moved.
            bRead = TableBytes >= sizeof(ZEL::TUInt32) && m_TheFileStream.SetPosition(m_IndexTableOffset) &&
                    m_IndexTable.Read(m_TheFileStream, TableBytes - sizeof(ZEL::TUInt32));
            m_TheFileStream.SetPosition(Position);
        }
        if (!bRead)
        {
            // Drops whatever a failed read may have left, so lookups do not see part of a table.
            m_IndexTable.Clear();
            AddError("Could not find the index table in the file.");
        }
        return bRead;
    }

    // Success means the stream is back in place, not that a frame was found; an empty scan also
    // returns true. m_NumberOfFrames is not updated here.
    bool VImporter::RebuildIndexTable()
    {
        ZEL::TUInt64 PositionBeforeCall = 0;
        if (!m_TheFileStream.GetPosition(PositionBeforeCall))
        {
            return false;
        }
        if (PositionBeforeCall != m_DataOffset)
        {
            ASSERT_WARN(PositionBeforeCall == m_DataOffset);
            if (!m_TheFileStream.SetPosition(m_DataOffset))
            {
                return false;
            }
        }
        m_IndexTable.Clear();
        ZEL::TUInt64 Position = m_DataOffset;
        VDataDelimiter Delimiter;
        // Positions come from the scan itself (each move is checked), so a frame whose delimiter was read
        // whole is indexed even when its data is cut short; reading it fails later.
        while (ZEL::IO::Read(m_TheFileStream, Delimiter) && Delimiter.m_Type == FRAME_DELIMITER_TYPE &&
               Delimiter.m_SkipLength >= 1)
        {
            // The loop condition has ruled out zero and negative lengths, so the cast cannot wrap.
            ZEL::TUInt64 const Skip = static_cast< ZEL::TUInt64 >(Delimiter.m_SkipLength);
            // Moves to the frame's last byte. For a delimiter at 100 with skip length 50, the data
            // fills 110 to 159, so this goes to 159 and the next delimiter is expected at 160.
            if (!m_TheFileStream.SetPosition(Position + DATA_DELIMITER_BYTES - 1 + Skip))
            {
                break;
            }
            // The entry stores where the delimiter starts, not its data, so SkipToFrameIndex lands
            // on the delimiter.
            m_IndexTable.AddItem(Delimiter.m_Value, Position);
            Position += DATA_DELIMITER_BYTES + Skip;
            if (!m_TheFileStream.SetPosition(Position))
            {
                break;
            }
        }
        return m_TheFileStream.SetPosition(PositionBeforeCall);
    }

    bool VImporter::SkipToFrameIndex(unsigned i_Index, TFrameEntry& o_rEntry)
    {
        // o_rEntry is already filled in when the move fails, so only the return value tells
        // whether the stream is at the frame.
        return FrameEntryAtIndex(i_Index, o_rEntry) && m_TheFileStream.SetPosition(o_rEntry.second);
    }

    bool VImporter::SkipToFrameNumber(unsigned i_FrameNumber)
    {
        ZEL::TUInt32 Index = 0;
        if (!m_IndexTable.IndexOfFrameNumber(i_FrameNumber, Index))
        {
            AddError("There is no frame number " + std::to_string(i_FrameNumber) + " in the file.");
            return false;
        }
        TFrameEntry Entry;
        return SkipToFrameIndex(Index, Entry);
    }
}
