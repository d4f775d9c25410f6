// The base of an RnK container writer: opens the file, has the subclass write its header block, and at
// close appends the frame index and fills in the frame count and the index table's position.
// One thread at a time (the writer's caller).
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "FileIO/RnKIO/RnKBackPatch.h"
#include "FileIO/RnKIO/RnKIndexWriter.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include <string>

namespace RnKIO
{
    class VExporter
    {
    public:
        // Stores the path and the frame period for the subclass's header; opens nothing.
        VExporter(std::string i_Filename, ZEL::ITick135MHz i_FramePeriod);
        VExporter(VExporter const&) = delete;
        VExporter& operator=(VExporter const&) = delete;
        // Closes normally (Close(false)).
        virtual ~VExporter();

        // Creates or truncates the file and has the header block written. True when the file is open and
        // the header was written; when the header fails the stream is closed and what was written stays.
        // False, changing nothing, while a file is still open (a failed file stays open until Close(true)
        // or destruction). Otherwise nothing of an earlier file carries over: its index entries, its
        // outcome and its placeholder marks are dropped first, so a failed open leaves IsGood() false.
        bool Open();

        // i_bDiscard: closes the file and removes it; true only when it was open and is removed.
        // Otherwise finishes the file: writes the index table, flushes and checks it, then patches the
        // frame count and, last, the index table's position, and closes. True only when all of that
        // succeeded; after any failure the index position keeps its all-ones placeholder, the mark of an
        // unfinished file. A writer that already failed writes nothing more and returns false. When the
        // stream is no longer open, returns the earlier outcome.
        bool Close(bool i_bDiscard);

        bool IsGood() const { return m_bFileGood; }

    protected:
        // Writes the header block at position 0; marks m_FrameCount, m_IndexTableOffset and m_DataOffset
        // and completes m_DataOffset. Returns (and leaves in m_bFileGood) whether it succeeded.
        virtual bool WriteHeaderBlock() = 0;

        std::string m_Filename;
        ZEL::ITick135MHz m_FramePeriod;
        bool m_bFileGood = false;
        VLateValueHelper< ZEL::TUInt32 > m_FrameCount;
        VPositionHelper< ZEL::TUInt64 > m_IndexTableOffset;
        VPositionHelper< ZEL::TUInt64 > m_DataOffset;
        // The frames' index, spilled beside the file as it grows (VIndexWriter).
        VIndexWriter m_IndexTable;
        UtilsFileSystem::VFileOutputStream m_TheFileStream;

    private:
        // Notes where the table starts, appends it, flushes and checks the stream.
        bool WriteIndexTable(ZEL::TUInt64& o_rTableStart);
        // The closing steps after the table: frame count, then the index position, then the close.
        bool FinishFile();
    };
}
