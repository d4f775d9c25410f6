// The frame index of an RnK file: (u32 frame number, u64 file position of the frame's delimiter) pairs,
// written at the end of the file as a u32 count and 12 bytes per entry. Files older than 64-bit
// positions store each position as a u32. One thread at a time.
#pragma once

#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsIO/LargeBlockAllocator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace RnKIO
{
    class VIndexTable
    {
    public:
        using TEntry = std::pair< ZEL::TUInt32, ZEL::TUInt64 >;

        VIndexTable() = default;
        VIndexTable(VIndexTable const&) = default;
        VIndexTable& operator=(VIndexTable const&) = default;
        virtual ~VIndexTable() = default;

        // Appends an entry. Lookups by frame number expect entries in increasing frame-number order.
        void AddItem(ZEL::TUInt32 i_FrameNumber, ZEL::TUInt64 i_Position);
        void AddItem(TEntry const& i_rEntry);

        std::size_t Size() const { return m_Entries.size(); }

        // Writes the u32 count and the entries with 64-bit positions. False, writing nothing, when the
        // count does not fit its u32; false when a write fails.
        template < typename TStream >
        bool Write(TStream& io_rStream) const;

        // Reads a table written with the position width Is64Bit() selects. On any failed read (the
        // count included) the table is cleared and the result is false. i_BytesLeft, when known, is
        // what the stream holds after the count: a count whose entries would not fit fails at once,
        // and one that fits is reserved whole. Otherwise entries are taken a bounded step at a time,
        // so a damaged count fails at the end of the data rather than reserving memory for it.
        template < typename TStream >
        bool Read(TStream& io_rStream, ZEL::TUInt64 i_BytesLeft = std::numeric_limits< ZEL::TUInt64 >::max());

        // The entry at i_Index; false when the index is outside the table.
        bool ItemAtFrameIndex(ZEL::TUInt32 i_Index, TEntry& o_rEntry) const
        {
            if (i_Index >= m_Entries.size())
            {
                return false;
            }
            o_rEntry = m_Entries[i_Index];
            return true;
        }
        // Binary search for the first entry not below (i_FrameNumber, 0); true, with its index, only
        // when that entry has the frame number.
        bool IndexOfFrameNumber(ZEL::TUInt32 i_FrameNumber, ZEL::TUInt32& o_rIndex) const;
        // The entry of a frame number, through IndexOfFrameNumber.
        bool ItemAtFrameNumber(ZEL::TUInt32 i_FrameNumber, TEntry& o_rEntry) const;
        // Replaces o_rFrameNumbers with the frame numbers in table order.
        void FrameNumbers(std::vector< ZEL::TUInt32 >& o_rFrameNumbers) const;

        void Clear() { m_Entries.clear(); }
        void Resize(ZEL::TUInt32 i_Size) { m_Entries.resize(i_Size); }
        bool Is64Bit() const { return m_b64Bit; }
        void Set64Bit(bool i_b64Bit) { m_b64Bit = i_b64Bit; }

    private:
        template < typename TPosition, typename TStream >
        bool ReadEntries(TStream& io_rStream, ZEL::TUInt32 i_Count, ZEL::TUInt64 i_BytesLeft);

        // A long recording's table is tens of megabytes, filled once on opening.
        std::vector< TEntry, UtilsIO::VLargeBlockAllocator< TEntry > > m_Entries;
        bool m_b64Bit = true;
    };

    template < typename TStream >
    bool VIndexTable::Write(TStream& io_rStream) const
    {
        if (m_Entries.size() > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return false;
        }
        if (!ZEL::IO::Write(io_rStream, static_cast< ZEL::TUInt32 >(m_Entries.size())))
        {
            return false;
        }
        for (TEntry const& rEntry : m_Entries)
        {
            if (!ZEL::IO::Write(io_rStream, rEntry.first) || !ZEL::IO::Write(io_rStream, rEntry.second))
            {
                return false;
            }
        }
        return true;
    }

    template < typename TStream >
    bool VIndexTable::Read(TStream& io_rStream, ZEL::TUInt64 i_BytesLeft)
    {
        ZEL::TUInt32 Count = 0;
        bool const bRead = ZEL::IO::Read(io_rStream, Count) &&
                           (m_b64Bit ? ReadEntries< ZEL::TUInt64 >(io_rStream, Count, i_BytesLeft)
                                     : ReadEntries< ZEL::TUInt32 >(io_rStream, Count, i_BytesLeft));
        if (!bRead)
        {
            m_Entries.clear();
        }
        return bRead;
    }

    template < typename TPosition, typename TStream >
    bool VIndexTable::ReadEntries(TStream& io_rStream, ZEL::TUInt32 i_Count, ZEL::TUInt64 i_BytesLeft)
    {
        // Entries are read a bounded step at a time; memory is reserved whole only for a count whose
        // entries the stream holds.
        constexpr std::size_t ENTRY_BYTES = sizeof(ZEL::TUInt32) + sizeof(TPosition);
        constexpr ZEL::TUInt32 ENTRIES_PER_STEP = 0x1000;
        bool const bBounded = i_BytesLeft != std::numeric_limits< ZEL::TUInt64 >::max();
        if (bBounded && i_Count > i_BytesLeft / ENTRY_BYTES)
        {
            return false;
        }
        try
        {
            m_Entries.clear();
            m_Entries.reserve(bBounded ? i_Count : std::min(i_Count, ENTRIES_PER_STEP));
            std::vector< char > Step(std::min(i_Count, ENTRIES_PER_STEP) * ENTRY_BYTES);
            for (ZEL::TUInt32 Done = 0; Done < i_Count;)
            {
                ZEL::TUInt32 const Entries = std::min(i_Count - Done, ENTRIES_PER_STEP);
                if (!io_rStream.Read(Step.data(), Entries * ENTRY_BYTES))
                {
                    return false;
                }
                for (char const* pEntry = Step.data(); pEntry != Step.data() + Entries * ENTRY_BYTES; pEntry += ENTRY_BYTES)
                {
                    ZEL::TUInt32 FrameNumber = 0;
                    TPosition Position = 0;
                    std::memcpy(&FrameNumber, pEntry, sizeof(FrameNumber));
                    std::memcpy(&Position, pEntry + sizeof(FrameNumber), sizeof(Position));
                    m_Entries.emplace_back(FrameNumber, static_cast< ZEL::TUInt64 >(Position));
                }
                Done += Entries;
            }
        }
        catch (std::bad_alloc const&)
        {
            return false;
        }
        return true;
    }
}
