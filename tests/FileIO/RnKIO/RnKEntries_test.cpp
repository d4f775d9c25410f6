// RnK records, strings and entry skipping against literal bytes of the container layout.
#include "FileIO/RnKIO/RnKLayout.h"
#include "FileIO/RnKIO/RnKRecords.h"
#include "FileIO/RnKIO/RnKSkipEntry.h"
#include "FileIO/RnKIO/RnKString.h"
#include "FileIO/RnKIO/RnKTuple.h"

#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace
{
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;

    // Checks records, strings and item skipping on byte buffers, each wrapped in a stream that
    // starts at 0. Serialised writes one value into a new buffer for comparison with bytes built
    // by VBytes. Two kinds of length appear: a string or a DYNAMIC_SIZE item begins with a u32
    // that counts its own 4 bytes, while the length before an item format's data block does not
    // count itself. Where a string read or a skip succeeds, the tests also check where the stream
    // stops.
    template < typename TValue >
    TBytes Serialised(TValue const& i_rValue)
    {
        TBytes Buffer;
        auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
        EXPECT_TRUE(ZEL::IO::Write(Stream, i_rValue));
        return Buffer;
    }

    TEST(RnKRecords, WriteTheirPackedLayoutAndReadBack)
    {
        EXPECT_EQ(Serialised(RnKIO::VHeaderField(3580, 4)), VBytes().U16(3580).U32(4).Bytes());
        // The skip is signed: -2 has to survive as an i32.
        EXPECT_EQ(Serialised(RnKIO::VDataDelimiter(0xFFFF, -2, 9)), VBytes().U16(0xFFFF).I32(-2).U32(9).Bytes());
        // The last U32(0) is the length of the item's empty data block.
        EXPECT_EQ(Serialised(RnKIO::VDataItemFormat(0xAA00, RnKIO::DYNAMIC_SIZE)),
                  VBytes().U16(0xAA00).U32(0xFFFFFFFF).U32(0).Bytes());

        // The item count 2 comes before the items. The second item gets its data block separately,
        // and the block's length 2 is written before "xy".
        RnKIO::VDataFormatInfo Format(0xDFAA, {{0xAA00, RnKIO::DYNAMIC_SIZE}, {0x0001, 4}});
        Format.m_ItemFormats[1].m_DataBlock = {'x', 'y'};
        TBytes const Expected = VBytes()
                                    .U16(0xDFAA)
                                    .U32(2)
                                    .U16(0xAA00).U32(0xFFFFFFFF).U32(0)
                                    .U16(0x0001).U32(4).U32(2).Text("xy")
                                    .Bytes();
        EXPECT_EQ(Serialised(Format), Expected);

        TBytes Buffer = Expected;
        auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
        RnKIO::VDataFormatInfo ReadBack;
        ASSERT_TRUE(ZEL::IO::Read(Stream, ReadBack));
        // Writing the read value out again covers the nested items and the data block in one
        // comparison.
        EXPECT_EQ(Serialised(ReadBack), Expected);
    }

    TEST(RnKString, WritesLengthCountingItself)
    {
        TBytes Buffer;
        auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
        ASSERT_TRUE(RnKIO::WriteRnkString(Stream, ""));
        ASSERT_TRUE(RnKIO::WriteRnkString(Stream, "abc"));
        // No text gives 4, "abc" gives 4 + 3 = 7; no terminator follows.
        EXPECT_EQ(Buffer, VBytes().U32(4).U32(7).Text("abc").Bytes());
    }

    TEST(RnKString, ReadsWellFormedAndRefusesMalformed)
    {
        struct VCase
        {
            char const* m_pName;
            TBytes m_Bytes;
            bool m_bRead;
            std::string m_Text;
        };
        // A length below 4 cannot be right, as it would not even cover itself. Length 8 announces
        // 4 bytes of text where 3 follow, and 0xFFFFFFFF announces 4294967291. The 0x99 lies past
        // the string and must stay unread.
        std::vector< VCase > const Cases = {
            {"empty", VBytes().U32(4).Bytes(), true, ""},
            {"three bytes", VBytes().U32(7).Text("abc").U8(0x99).Bytes(), true, "abc"},
            {"length 0", VBytes().U32(0).Text("abc").Bytes(), false, ""},
            {"length 3", VBytes().U32(3).Text("abc").Bytes(), false, ""},
            {"truncated text", VBytes().U32(8).Text("abc").Bytes(), false, ""},
            {"huge length, little data", VBytes().U32(0xFFFFFFFF).Text("abc").Bytes(), false, ""},
            {"no length", VBytes().U16(4).Bytes(), false, ""},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            TBytes Buffer = rCase.m_Bytes;
            auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
            // Preset so that the empty case shows the old text being replaced.
            std::string Text = "old";
            ASSERT_EQ(RnKIO::ReadRnkString(Stream, Text), rCase.m_bRead);
            if (rCase.m_bRead)
            {
                EXPECT_EQ(Text, rCase.m_Text);
                ZEL::TUInt64 Position = 0;
                Stream.GetPosition(Position);
                EXPECT_EQ(Position, 4 + rCase.m_Text.size());
            }
        }
    }

    TEST(RnKSkipEntry, SkipsFixedAndSelfCountingEntries)
    {
        RnKIO::VDataItemFormat const Fixed(1, 3);
        RnKIO::VDataItemFormat const Dynamic(2, RnKIO::DYNAMIC_SIZE);
        struct VCase
        {
            char const* m_pName;
            std::vector< RnKIO::VDataItemFormat > m_Items;
            TBytes m_Bytes;
            bool m_bSkipped;
            // Expected stream position after the skip; not looked at for refused entries.
            ZEL::TUInt64 m_End;
        };
        // A fixed item advances by its declared size, a dynamic one by the length read from the
        // stream: 3 for "abc" plus 5 for U32(5) and "z" gives 8. In the last case only 2 of the 4
        // length bytes are there.
        std::vector< VCase > const Cases = {
            {"fixed", {Fixed}, VBytes().Text("abcd").Bytes(), true, 3},
            {"dynamic", {Dynamic}, VBytes().U32(6).Text("xyz").Bytes(), true, 6},
            {"dynamic, empty", {Dynamic}, VBytes().U32(4).Bytes(), true, 4},
            {"fixed then dynamic", {Fixed, Dynamic}, VBytes().Text("abc").U32(5).Text("z").Bytes(), true, 8},
            {"dynamic length below 4", {Dynamic}, VBytes().U32(3).Text("z").Bytes(), false, 0},
            {"dynamic length missing", {Fixed, Dynamic}, VBytes().Text("abc").U16(5).Bytes(), false, 0},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            TBytes Buffer = rCase.m_Bytes;
            auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
            ASSERT_EQ(RnKIO::SkipEntries(Stream, rCase.m_Items), rCase.m_bSkipped);
            if (rCase.m_bSkipped)
            {
                ZEL::TUInt64 Position = 0;
                Stream.GetPosition(Position);
                EXPECT_EQ(Position, rCase.m_End);
            }
        }
    }

    TEST(RnKTuple, VisitsElementsInOrder)
    {
        std::tuple< int, char, long > Tuple(1, 'b', 3L);
        std::string Seen;
        // The generic lambda is instantiated for each element type; the cast to long makes 'b'
        // show as 98.
        RnKIO::ForEachInTuple(Tuple, [&Seen](auto& i_rElement) { Seen += std::to_string(static_cast< long >(i_rElement)) + ","; });
        EXPECT_EQ(Seen, "1,98,3,");
    }
}
