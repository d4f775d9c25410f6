// The base of an RnK container reader: opens the file, has the format reader read its header block,
// finds the frame index (or rebuilds it by scanning the frames), moves to a frame by index or by frame
// number, and keeps every error text for the caller. One thread at a time per object.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/RnKIO/RnKIndexTable.h"
#include "FileIO/RnKIO/RnKRecords.h"
#include "Utils/UtilsFileSystem/VFileInputStream.h"

#include <string>
#include <utility>
#include <vector>

namespace RnKIO
{
    class VImporter
    {
    public:
        // i_FirstVersionWith64BitIndex: the lowest file version whose index table stores 64-bit positions.
        // The unsigned argument has no effect. Constructed closed.
        VImporter(int i_FirstVersionWith64BitIndex, unsigned i_Unused);
        VImporter(VImporter const&) = delete;
        VImporter& operator=(VImporter const&) = delete;
        // Closes the stream.
        virtual ~VImporter();

        // Opens the file and has the header block read (ReadHeaderBlock). Everything of an earlier file
        // is forgotten first, except the error list, which keeps growing. False, with no error text, when
        // a file is already open or the file cannot be opened; false (and closed) when the header failed.
        bool Open(std::string i_Path, bool i_bRebuildIndexTable);
        // Closes the stream; the values read from the header and the errors stay.
        void Close();
        bool IsOpen() const;

        ZEL::ITick135MHz FramePeriod() const { return m_FramePeriod; }
        unsigned NumberOfFrames() const { return m_NumberOfFrames; }

        // With at least one frame: the frame numbers at index 0 and NumberOfFrames() - 1, true.
        // Without: first 1, last 0, false.
        bool FrameNumberInclusiveRange(unsigned& o_rFirst, unsigned& o_rLast) const;
        // The frame number at i_Index; 0 outside the table.
        unsigned FrameNumberFromFrameIndex(unsigned i_Index) const;
        // Replaces o_rFrameNumbers with the table's frame numbers in table order.
        void FrameNumbers(std::vector< unsigned >& o_rFrameNumbers) const;
        // The index of an exact frame number; false when it is not in the table.
        bool FrameIndexFromFrameNumber(unsigned i_FrameNumber, unsigned& o_rIndex) const;
        // Replaces o_rErrors with every error text added since construction, oldest first.
        void GetErrors(std::vector< std::string >& o_rErrors) const;

    protected:
        using TFrameEntry = std::pair< unsigned, ZEL::TUInt64 >;

        // Reads the header block from position 0 and the index table; leaves the stream at the first
        // frame on success.
        virtual bool ReadHeaderBlock(bool i_bRebuildIndexTable) = 0;

        // Zeroes the frame count, version and offsets.
        void Initialise();
        // Forgets everything of the file read last (Initialise, index, period, formats); the format
        // reader extends it for its own state.
        virtual void ResetFileState();

        // Logs i_Text at Error under "R2KImport" and appends it to the error list.
        void AddError(std::string const& i_Text);
        // AddError of "There is no frame index <i> in the file.".
        void AddNoFrameIndexError(unsigned i_Index);

        // Reads the table at m_IndexTableOffset (32-bit positions below the 64-bit version) and returns to
        // where the stream stood. False, with "Could not find the index table in the file.", when the
        // offset is unset or the table cannot be read.
        bool ReadIndexTable();
        // Indexes the frames by scanning their delimiters from m_DataOffset, then returns to the position
        // it started at. False when that position cannot be read or a move to or back fails.
        bool RebuildIndexTable();

        // The index entry (frame number, position) at i_Index; false, with "There is no frame index <i>
        // in the file.", outside the table.
        bool FrameEntryAtIndex(unsigned i_Index, TFrameEntry& o_rEntry)
        {
            if (!m_IndexTable.ItemAtFrameIndex(i_Index, o_rEntry))
            {
                AddNoFrameIndexError(i_Index);
                return false;
            }
            return true;
        }
        // FrameEntryAtIndex, then moves the stream to the frame; false when the move fails.
        bool SkipToFrameIndex(unsigned i_Index, TFrameEntry& o_rEntry);
        // The same by frame number ("There is no frame number <n> in the file.").
        bool SkipToFrameNumber(unsigned i_FrameNumber);

        int m_FirstVersionWith64BitIndex;
        UtilsFileSystem::VFileInputStream m_TheFileStream;
        ZEL::TInt32 m_FileVersion = 0;
        VIndexTable m_IndexTable;
        ZEL::ITick135MHz m_FramePeriod{0};
        unsigned m_NumberOfFrames = 0;
        ZEL::TUInt64 m_IndexTableOffset = 0;
        ZEL::TUInt64 m_DataOffset = 0;
        std::vector< VDataFormatInfo > m_DataFormats;
        std::vector< std::string > m_Errors;
        // The size of the open file, the bound of every position and length read from it.
        ZEL::TUInt64 m_FileSize = 0;
    };
}
