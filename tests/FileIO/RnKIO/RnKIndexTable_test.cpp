// The frame index: its bytes with 64-bit and 32-bit positions, lookups, and failed reads.
#include "FileIO/RnKIO/RnKIndexTable.h"

#include "Core/IOInterface/ZELSimpleStream.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;

    // Frame numbers rise with gaps between them, which the look-up test needs for its misses. The
    // middle position needs 33 bits, so a position cut to 32 bits would show up in the written
    // bytes.
    RnKIO::VIndexTable TableOf579()
    {
        RnKIO::VIndexTable Table;
        Table.AddItem(5, 100);
        Table.AddItem(RnKIO::VIndexTable::TEntry(7, 0x123456789ull));
        Table.AddItem(9, 300);
        return Table;
    }

    TEST(RnKIndexTable, WritesCountAndTwelveBytesPerEntry)
    {
        TBytes Buffer;
        auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
        ASSERT_TRUE(TableOf579().Write(Stream));
        // A u32 count, then a u32 number and a u64 position per entry: 4 + 3 * 12 = 40 bytes.
        EXPECT_EQ(Buffer, VBytes().U32(3).U32(5).U64(100).U32(7).U64(0x123456789ull).U32(9).U64(300).Bytes());

        TBytes Empty;
        auto EmptyStream = ZEL::MakeStreamWrapper(Empty, 0);
        ASSERT_TRUE(RnKIO::VIndexTable().Write(EmptyStream));
        // An empty table still writes its count, so the result is four bytes and not nothing.
        EXPECT_EQ(Empty, VBytes().U32(0).Bytes());
    }

    TEST(RnKIndexTable, ReadsBothPositionWidths)
    {
        // 0x100000000 is the smallest position that does not fit in 32 bits.
        TBytes Wide = VBytes().U32(2).U32(1).U64(0x100000000ull).U32(4).U64(20).Bytes();
        auto WideStream = ZEL::MakeStreamWrapper(Wide, 0);
        RnKIO::VIndexTable Table;
        EXPECT_TRUE(Table.Is64Bit());
        ASSERT_TRUE(Table.Read(WideStream));
        RnKIO::VIndexTable::TEntry Entry;
        ASSERT_TRUE(Table.ItemAtFrameIndex(0, Entry));
        EXPECT_EQ(Entry, RnKIO::VIndexTable::TEntry(1, 0x100000000ull));

        // The position has its top bit set. Widened as a signed value it would become
        // 0xFFFFFFFFFFFFFFF0 instead of 0xFFFFFFF0.
        TBytes Narrow = VBytes().U32(2).U32(1).U32(10).U32(4).U32(0xFFFFFFF0u).Bytes();
        auto NarrowStream = ZEL::MakeStreamWrapper(Narrow, 0);
        // The width is not stored in the bytes, so it has to be set before the read.
        Table.Set64Bit(false);
        ASSERT_TRUE(Table.Read(NarrowStream));
        // The table still held two entries from the wide read; a size of 2 and not 4 shows that a
        // read replaces the old entries.
        ASSERT_EQ(Table.Size(), 2u);
        ASSERT_TRUE(Table.ItemAtFrameIndex(1, Entry));
        EXPECT_EQ(Entry, RnKIO::VIndexTable::TEntry(4, 0xFFFFFFF0ull));
    }

    TEST(RnKIndexTable, FailedReadClearsTheTable)
    {
        struct VCase
        {
            char const* m_pName;
            bool m_b64Bit;
            TBytes m_Bytes;
        };
        // The first two streams hold two bytes where the count needs four. The truncated one
        // promises 2 * 12 = 24 bytes of entries but holds 20, so even the complete first entry
        // must be dropped. The huge count would need about 51 GB and has data for one entry, so
        // memory must not be claimed on the word of the count alone.
        std::vector< VCase > const Cases = {
            {"no count, 64-bit", true, VBytes().U16(1).Bytes()},
            {"no count, 32-bit", false, VBytes().U16(1).Bytes()},
            {"truncated entry", true, VBytes().U32(2).U32(1).U64(10).U32(2).U32(0).Bytes()},
            {"huge count, little data", true, VBytes().U32(0xFFFFFFFF).U32(1).U64(10).Bytes()},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            // Starts with three entries, so that a size of 0 afterwards can only come from the
            // failed read.
            RnKIO::VIndexTable Table = TableOf579();
            Table.Set64Bit(rCase.m_b64Bit);
            TBytes Buffer = rCase.m_Bytes;
            auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
            EXPECT_FALSE(Table.Read(Stream));
            EXPECT_EQ(Table.Size(), 0u);
        }
    }

    // A long table is read in several steps; told the bytes the stream holds, a table reads whole when
    // they hold every entry and fails at once, empty, when one byte is missing.
    TEST(RnKIndexTable, LongTablesReadWholeAndTheBoundRefusesACountTheBytesCannotHold)
    {
        constexpr ZEL::TUInt32 ENTRIES = 10000;
        RnKIO::VIndexTable Written;
        for (ZEL::TUInt32 i = 0; i < ENTRIES; ++i)
        {
            // Numbers run 1, 4, 7 and so on, and all positions lie at or above 2^32, so each entry
            // differs from the others and needs the full width.
            Written.AddItem(i * 3 + 1, 0x100000000ull + i * 345ull);
        }
        TBytes Buffer;
        auto WriteStream = ZEL::MakeStreamWrapper(Buffer, 0);
        ASSERT_TRUE(Written.Write(WriteStream));
        // The bound covers only the entries, not the four bytes of the count before them: 10000 *
        // 12 = 120000 bytes.
        ZEL::TUInt64 const EntryBytes = Buffer.size() - 4;

        struct VCase
        {
            char const* m_pName;
            ZEL::TUInt64 m_BytesLeft;
            bool m_bRead;
        };
        std::vector< VCase > const Cases = {
            {"no bound", std::numeric_limits< ZEL::TUInt64 >::max(), true},
            {"exact bound", EntryBytes, true},
            {"one byte short", EntryBytes - 1, false},
            {"no bytes", 0, false},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            RnKIO::VIndexTable Table = TableOf579();
            // Reading moves the stream on, so each case wraps the buffer anew to start at the
            // count.
            auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
            EXPECT_EQ(Table.Read(Stream, rCase.m_BytesLeft), rCase.m_bRead);
            ASSERT_EQ(Table.Size(), rCase.m_bRead ? ENTRIES : 0u);
            // Samples 11 entries, from index 0 to 9970, spread over the whole table; a refused
            // read leaves nothing to sample.
            for (ZEL::TUInt32 i = 0; rCase.m_bRead && i < ENTRIES; i += 997)
            {
                RnKIO::VIndexTable::TEntry Entry;
                ASSERT_TRUE(Table.ItemAtFrameIndex(i, Entry));
                EXPECT_EQ(Entry, RnKIO::VIndexTable::TEntry(i * 3 + 1, 0x100000000ull + i * 345ull));
            }
        }
        // The bound has to follow the position width: two narrow entries need 2 * 8 = 16 bytes, so
        // 16 is enough and 15 is not. Counting 12 bytes per entry would refuse both.
        RnKIO::VIndexTable Narrow;
        Narrow.Set64Bit(false);
        TBytes NarrowBytes = VBytes().U32(2).U32(1).U32(10).U32(4).U32(20).Bytes();
        auto NarrowStream = ZEL::MakeStreamWrapper(NarrowBytes, 0);
        EXPECT_FALSE(Narrow.Read(NarrowStream, 15)); // two entries of 8 bytes
        auto NarrowAgain = ZEL::MakeStreamWrapper(NarrowBytes, 0);
        EXPECT_TRUE(Narrow.Read(NarrowAgain, 16));
        EXPECT_EQ(Narrow.Size(), 2u);
    }

    TEST(RnKIndexTable, LooksUpByIndexAndFrameNumber)
    {
        RnKIO::VIndexTable const Table = TableOf579();
        ZEL::TUInt32 Index = 99;
        EXPECT_TRUE(Table.IndexOfFrameNumber(7, Index));
        EXPECT_EQ(Index, 1u);
        // The misses cover a gap between entries, a number past the last one and a number before
        // the first.
        EXPECT_FALSE(Table.IndexOfFrameNumber(8, Index));
        EXPECT_FALSE(Table.IndexOfFrameNumber(10, Index));
        EXPECT_FALSE(Table.IndexOfFrameNumber(4, Index));

        RnKIO::VIndexTable::TEntry Entry;
        EXPECT_TRUE(Table.ItemAtFrameNumber(9, Entry));
        EXPECT_EQ(Entry, RnKIO::VIndexTable::TEntry(9, 300));
        // With three entries, index 3 is the first one out of range.
        EXPECT_FALSE(Table.ItemAtFrameIndex(3, Entry));

        // Four values go in and three come out: the list is replaced, not appended to.
        std::vector< ZEL::TUInt32 > Numbers = {1, 2, 3, 4};
        Table.FrameNumbers(Numbers);
        EXPECT_EQ(Numbers, (std::vector< ZEL::TUInt32 >{5, 7, 9}));
    }
}
