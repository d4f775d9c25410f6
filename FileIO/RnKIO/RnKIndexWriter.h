// RnKIO::VIndexWriter: the frame index of an RnK file while the file is written, in memory that does not grow with
// the file. Entries collect in a block of BLOCK_ENTRIES; a full block goes to a spill file beside the output, and
// at the close the spilled entries and the block are copied after the frames as the index table (u32 count, then
// per entry the u32 frame number and the u64 position, as VIndexTable writes it).
// The spill file is created in the output's directory as ".rnk-index.XXXXXX" (mkostemp) and unlinked at once: it
// holds data only while the writer keeps it open, and nothing of it outlives the writer, whether the file
// completes, fails or the process ends. One thread at a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include <string>
#include <vector>

namespace RnKIO
{
    class VIndexWriter
    {
    public:
        // Entries kept in memory before they are spilled (12 bytes each).
        static constexpr std::size_t BLOCK_ENTRIES = 4096;

        VIndexWriter() = default;
        // Closes the spill file.
        ~VIndexWriter();
        VIndexWriter(VIndexWriter const&) = delete;
        VIndexWriter& operator=(VIndexWriter const&) = delete;

        // Drops every entry and the spill file; later spills lie beside i_rOutputPath.
        void Reset(std::string const& i_rOutputPath);

        // Appends an entry. False, with errno set, when a full block could not be spilled: the entry is lost and
        // the file cannot be completed.
        bool AddItem(ZEL::TUInt32 i_FrameNumber, ZEL::TUInt64 i_Position);

        ZEL::TUInt64 Size() const { return m_SpilledEntries + m_Block.size() / ENTRY_BYTES; }

        // Writes the table: the u32 count and every entry in order. False, writing nothing, when the count does
        // not fit its u32; false when reading the spill back or writing fails.
        bool Write(UtilsFileSystem::VFileOutputStream& io_rStream) const;

    private:
        static constexpr std::size_t ENTRY_BYTES = sizeof(ZEL::TUInt32) + sizeof(ZEL::TUInt64);

        // Appends the block to the spill file (creating it first) and empties it.
        bool Spill();
        void CloseSpill();

        std::string m_OutputPath;
        // Entries not yet spilled, in the table's byte form.
        std::vector<char> m_Block;
        int m_SpillDescriptor = -1;
        ZEL::TUInt64 m_SpilledEntries = 0;
    };
}
