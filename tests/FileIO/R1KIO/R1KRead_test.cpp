// The read side built with the writer: the source-info header and the sample blocks read back from
// the reference bytes, and malformed headers refused.
#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/R1KIO/R1KSourceInfoHeader.h"
#include "FileIO/RnKIO/RnKIndexTable.h"

#include "Core/IOInterface/ZELSimpleStream.h"
#include "tests/FileIO/FileIOTestSupport.h"
#include "tests/FileIO/R1KIO/R1KFixture.h"
#include "tests/FileIO/R1KIO/R1KTestReceiver.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;
    using FileIOTest::VWarningRecorder;
    using R1KTest::VRecordingReceiver;

    // Reads two parts of the reference file on their own, without the file reader, by placing a
    // stream at the offset where each begins.
    TEST(R1KSourceInfoHeader, ReadsTheReferenceHeader)
    {
        TBytes Bytes = R1KTest::FixtureBytes();
        auto Stream = ZEL::MakeStreamWrapper(Bytes, R1KTest::SOURCE_INFO_AT);
        R1KIO::VSourceInfoHeader Header;
        ASSERT_TRUE(Header.ReadFromStream(Stream));
        EXPECT_EQ(Header.GetSourceInfo(), R1KTest::FixtureSources());
        ZEL::TUInt64 Position = 0;
        Stream.GetPosition(Position);
        // The header must be used up exactly: 104 + 311 = 415, which is where frame 0 starts. An
        // item skipped by the wrong length would show here even if the sources looked right.
        EXPECT_EQ(Position, R1KTest::FRAME0_AT);

        auto TableStream = ZEL::MakeStreamWrapper(Bytes, R1KTest::TABLE_AT);
        RnKIO::VIndexTable Table;
        // No width is set, so this also shows that a new table expects 64-bit positions.
        ASSERT_TRUE(Table.Read(TableStream));
        RnKIO::VIndexTable::TEntry Entry;
        ASSERT_TRUE(Table.ItemAtFrameNumber(5, Entry));
        // An entry pairs the frame number with the byte position of its frame, so number 5 leads
        // to 556.
        EXPECT_EQ(Entry.second, R1KTest::FRAME5_AT);
    }

    // A header holding one set, its parts given by the case.
    struct VHeaderParts
    {
        ZEL::TUInt16 m_SetFormatType = 0xAFAB;
        ZEL::TUInt16 m_SourceFormatType = 0xAFAA;
        // The count as stated in the header; the number of channel IDs that really follow is
        // limited in HeaderBytes.
        ZEL::TUInt32 m_ChannelCount = 1;
        bool m_bExtraItem = false; // an unknown fixed-size item before the sets entry
        std::size_t m_Cut = 0;     // bytes cut off the end
    };

    TBytes HeaderBytes(VHeaderParts const& i_rParts)
    {
        VBytes B;
        // A header first lists the format of its items and then gives their contents in the same
        // order. The extra item is therefore written in two places, its format here and its two
        // bytes after the whole list, and the item count must be 2 for it.
        B.U16(0xAFAC).U32(i_rParts.m_bExtraItem ? 2 : 1);
        if (i_rParts.m_bExtraItem)
        {
            B.U16(0x1234).U32(2).U32(0);
        }
        B.U16(0x0A0A).U32(0xFFFFFFFF).U32(0);
        if (i_rParts.m_bExtraItem)
        {
            B.U8(0xEE).U8(0xEE);
        }
        B.U32(0).U32(1); // the sets entry's length is not needed to read it
        // The set format has three items, and their contents follow in this order: the id 42, the
        // unknown text and the source data.
        B.U16(i_rParts.m_SetFormatType).U32(3);
        B.U16(0xAA00).U32(4).U32(0);
        B.U16(0x7777).U32(0xFFFFFFFF).U32(0); // unknown dynamic item: skipped
        B.U16(0xAA03).U32(0xFFFFFFFF).U32(0);
        B.U32(42);
        // A dynamic item's length includes its own 4 bytes, so the two letters give 6. The reader
        // needs that length to step over an item it does not know.
        B.U32(6).Text("xy");
        // The length of the source data is left at 0 and the well formed case still reads, so the
        // reader takes the extent from the format and the channel count that follow.
        B.U32(0);
        B.U16(i_rParts.m_SourceFormatType).U32(1).U16(0xAA05).U32(4).U32(0);
        B.U32(i_rParts.m_ChannelCount);
        // At most two IDs are written, 10 and 11, so a stated count of 8193 does not need that
        // many in the input. With the default count of 1 the only channel is 10.
        for (ZEL::TUInt32 i = 0; i < std::min< ZEL::TUInt32 >(i_rParts.m_ChannelCount, 2); ++i)
        {
            B.U32(10 + i);
        }
        TBytes Bytes = B.Bytes();
        // A cut of 1 leaves three of the four bytes of the last channel ID.
        Bytes.resize(Bytes.size() - i_rParts.m_Cut);
        return Bytes;
    }

    TEST(R1KSourceInfoHeader, RefusesMalformedHeaders)
    {
        struct VCase
        {
            char const* m_pName;
            VHeaderParts m_Parts;
            bool m_bRead;
        };
        // Each case changes one part and leaves the others at their defaults. The two wrong types
        // are the set and source types exchanged, so each is valid in the other's place and still
        // has to be refused.
        std::vector< VCase > const Cases = {
            {"well formed", {}, true},
            {"unknown item before the sets", {.m_bExtraItem = true}, true},
            {"wrong set format type", {.m_SetFormatType = 0xAFAA}, false},
            {"wrong source format type", {.m_SourceFormatType = 0xAFAB}, false},
            {"8193 channels", {.m_ChannelCount = 8193}, false},
            {"truncated", {.m_Cut = 1}, false},
        };
        // One recorder covers the whole loop, since the warnings of two different cases are looked
        // up after it.
        VWarningRecorder Warnings;
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            TBytes Bytes = HeaderBytes(rCase.m_Parts);
            auto Stream = ZEL::MakeStreamWrapper(Bytes, 0);
            // The header starts with one set already in it. A successful read must replace that
            // set, which is why the size is 1 and not 2, and a failed read must leave the list
            // empty.
            R1KIO::VSourceInfoHeader Header({R1KIO::VSourceInfo()});
            ASSERT_EQ(Header.ReadFromStream(Stream), rCase.m_bRead);
            if (rCase.m_bRead)
            {
                ASSERT_EQ(Header.GetSourceInfo().size(), 1u);
                R1KIO::VSourceInfo const& rSet = Header.GetSourceInfo()[0];
                EXPECT_EQ(rSet.m_Id, 42u);
                EXPECT_EQ(rSet.m_ChannelIDs, std::vector< ZEL::TUInt32 >{10});
            }
            else
            {
                EXPECT_TRUE(Header.GetSourceInfo().empty());
            }
        }
        // The texts are the failed conditions as they are spelled in the reader, so renaming a
        // constant or variable there means changing these strings too.
        EXPECT_TRUE(Warnings.Saw("ANALOGUEHEADER_SOURCE_SET_FORMAT == ReadAnalogueSourcesFormatInfo.m_Type"));
        EXPECT_TRUE(Warnings.Saw("ANALOGUEHEADER_SOURCE_FORMAT == ReadAnalogueSourceFormatInfo.m_Type"));
    }

    // Reads one sample block as a frame reader would: its delimiter, the count, then entries up to its end.
    template < typename TStream >
    void ReadBlock(TStream& io_rStream, R1KIO::VDataHolderSourceFrame& io_rHolder)
    {
        // The ASSERT macros return only from this helper, so after a failure here the calling test
        // goes on; they also end the loop as soon as an entry cannot be read.
        RnKIO::VDataDelimiter Block;
        ASSERT_TRUE(ZEL::IO::Read(io_rStream, Block));
        ASSERT_EQ(Block.m_Type, 0xDFAA);
        ZEL::TUInt64 Position = 0;
        io_rStream.GetPosition(Position);
        // The skip length counts from the end of the delimiter. For set 0 of frame 0 the delimiter
        // ends at 445, and 445 + 19 = 464 covers the entries of 11 and 8 bytes.
        ZEL::TUInt64 const End = Position + static_cast< ZEL::TUInt64 >(Block.m_SkipLength);
        // The delimiter's value is the sample count, which the holder has to get before the
        // entries are read.
        io_rHolder.ReadExtraDataField(Block.m_Value);
        while (Position < End)
        {
            ASSERT_TRUE(io_rHolder.ReadSome(io_rStream, io_rHolder.FormatInfo().m_ItemFormats));
            io_rStream.GetPosition(Position);
        }
        // The loop also ends when an entry runs past the block, so the position must be exactly at
        // the end.
        EXPECT_EQ(Position, End);
    }

    TEST(R1KDataHolderSourceFrame, ReadsSampleBlocksIntoTheReceiver)
    {
        TBytes Bytes = R1KTest::FixtureBytes();
        for (bool bGiveBuffers : {true, false})
        {
            SCOPED_TRACE(bGiveBuffers ? "buffers" : "skipped");
            VRecordingReceiver Receiver(bGiveBuffers);
            R1KIO::VDataHolderSourceFrame Holder;
            auto Stream = ZEL::MakeStreamWrapper(Bytes, R1KTest::FRAME0_AT + 20); // past frame and set delimiters
            Holder.InstallDataToRead(Receiver, 0);
            ReadBlock(Stream, Holder);
            ASSERT_TRUE(Stream.SetPosition(R1KTest::FRAME1_AT + 50)); // frame 1: delimiters of frame, set 0, its block, a 10-byte entry, set 1
            // The same holder serves the next source, and installing the data again starts its
            // sample index from 0: the request after {0, 1} is {1, 0}.
            Holder.InstallDataToRead(Receiver, 1);
            ReadBlock(Stream, Holder);

            EXPECT_EQ(Receiver.m_Counts, (std::map< std::size_t, ZEL::TUInt32 >{{0, 2}, {1, 1}}));
            std::vector< std::pair< std::size_t, std::size_t > > const Asked = {{0, 0}, {0, 1}, {1, 0}};
            // The requests are the same whether buffers are given or not, and the empty block is
            // asked for as well. Skipped samples must still be passed over in the stream, which
            // ReadBlock checks by its end position.
            EXPECT_EQ(Receiver.m_Asked, Asked);
            if (bGiveBuffers)
            {
                EXPECT_EQ((Receiver.m_Blocks[{0, 0}]), (TBytes{1, 2, 3}));
                EXPECT_EQ((Receiver.m_Blocks[{0, 1}]), TBytes{});
                EXPECT_EQ((Receiver.m_Blocks[{1, 0}]), (TBytes{0x10, 0x20, 0x30, 0x40}));
            }
        }
    }

    TEST(R1KDataHolderSourceFrame, LargeCountsAreNotReportedAndNoReceiverSkips)
    {
        VRecordingReceiver Receiver(true);
        R1KIO::VDataHolderSourceFrame Holder;
        Holder.ReadExtraDataField(5); // no receiver yet: nothing to tell
        Holder.InstallDataToRead(Receiver, 3);
        // 1023 is the largest count that is passed on, so the receiver ends up with that value for
        // source 3 and with nothing from the call made before it was installed.
        Holder.ReadExtraDataField(1024);
        Holder.ReadExtraDataField(1023);
        EXPECT_EQ(Receiver.m_Counts, (std::map< std::size_t, ZEL::TUInt32 >{{3, 1023}}));

        TBytes Bytes = VBytes().U32(10).U32(2).U8(7).U8(8).Bytes();
        auto Stream = ZEL::MakeStreamWrapper(Bytes, 0);
        // Without a receiver the entry is read past just as if the buffer had been refused: the
        // stream moves over its length, its byte count and the two bytes, 4 + 4 + 2 = 10.
        R1KIO::VDataHolderSourceFrame Unattached;
        ASSERT_TRUE(Unattached.ReadSome(Stream, Unattached.FormatInfo().m_ItemFormats));
        ZEL::TUInt64 Position = 0;
        Stream.GetPosition(Position);
        EXPECT_EQ(Position, Bytes.size());
    }
}
