// Back-patch helpers: placeholders and patched values byte for byte, misuse, stream failures, and
// lengths and positions that do not fit their 32-bit fields (on a sparse stream, positions beyond 4 GiB).
#include "FileIO/RnKIO/RnKBackPatch.h"

#include "Core/IOInterface/ZELSimpleStream.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;
    using FileIOTest::VSparseStream;
    using FileIOTest::VWarningRecorder;

    // Runs the cycle of mark, content and complete for the header field, delimiter, offset,
    // position and late value helpers and compares the resulting bytes with hand-built ones. Small
    // cases write to a byte buffer through a stream wrapper; spans and positions of gigabytes go
    // to VSparseStream, whose fail flags also provoke stream errors. Mark puts down a placeholder
    // and Complete goes back to fill it, so Mark has to come first and nested helpers complete
    // from the inside out. The two constants are texts of the helpers' own checks, matched against
    // recorded warnings.
    constexpr char const* s_MarkedTwice = "m_Mark == std::numeric_limits< ZEL::TUInt64 >::max()";
    // Reported when Complete runs on a helper that holds no mark; the largest 64-bit value stands
    // for unmarked.
    constexpr char const* s_NotMarked = "m_Mark != std::numeric_limits< ZEL::TUInt64 >::max()";

    // Writes i_Count bytes 0xC0, 0xC1, ... as the content between Mark and Complete.
    template < typename TStream >
    void WriteContent(TStream& io_rStream, std::size_t i_Count)
    {
        for (std::size_t i = 0; i < i_Count; ++i)
        {
            // Must give the same bytes as Content, or the expected buffers no longer match. The
            // cast wraps after 64 bytes: i = 63 gives 0xFF, i = 64 gives 0x00.
            unsigned char const Byte = static_cast< unsigned char >(0xC0 + i);
            // ASSERT needs a void function and leaves only this one, so the calling test goes on
            // after a failed write.
            ASSERT_TRUE(io_rStream.Write(&Byte, 1));
        }
    }

    TBytes Content(std::size_t i_Count)
    {
        TBytes Bytes;
        for (std::size_t i = 0; i < i_Count; ++i)
        {
            Bytes.push_back(static_cast< unsigned char >(0xC0 + i));
        }
        return Bytes;
    }

    struct VPatchCase
    {
        char const* m_pName;
        std::size_t m_Prefix;  // bytes before the mark
        std::size_t m_Content; // bytes between Mark and Complete
        // The stream type is spelled out because std::function needs a fixed signature; the
        // generic lambdas in the table are instantiated for it.
        std::function< bool(SimpleStreamDetail::ISimpleStreamAdapter< TBytes&, SimpleStreamDetail::INullInterface >&,
                            std::size_t) >
            m_Run;
        TBytes m_Expected;
    };

    // Each helper marks after the prefix, the content follows, Complete patches: the whole buffer must
    // equal the bytes its placeholder and value take in the container layout.
    TEST(RnKBackPatch, PatchesTheValueAtTheMark)
    {
        // Header field size and delimiter skip count only what follows the placeholder, an offset
        // also counts its own 4 bytes, and a position is measured from the start of the stream. So
        // 5 content bytes give the offset 4 + 5 = 9, and "position of the end" gives 5 + 8 + 3 =
        // 16.
        std::vector< VPatchCase > const Cases = {
            {"header field, empty", 0, 0,
             [](auto& s, std::size_t n) {
                 RnKIO::VHeaderFieldHelper H;
                 bool Ok = H.Mark(s, 0x1234);
                 WriteContent(s, n);
                 return Ok && H.Complete(s);
             },
             VBytes().U16(0x1234).U32(0).Bytes()},
            {"header field, 16 bytes", 3, 16,
             [](auto& s, std::size_t n) {
                 RnKIO::VHeaderFieldHelper H;
                 bool Ok = H.Mark(s, 223);
                 WriteContent(s, n);
                 return Ok && H.Complete(s);
             },
             VBytes().Raw(Content(3)).U16(223).U32(16).Raw(Content(16)).Bytes()},
            {"delimiter, empty", 0, 0,
             [](auto& s, std::size_t n) {
                 RnKIO::VDataDelimiterHelper H;
                 bool Ok = H.Mark(s, 0xAAAA, 7);
                 WriteContent(s, n);
                 return Ok && H.Complete(s);
             },
             VBytes().U16(0xAAAA).I32(0).U32(7).Bytes()},
            {"delimiter around a delimiter", 0, 0,
             [](auto& s, std::size_t) {
                 RnKIO::VDataDelimiterHelper Outer;
                 RnKIO::VDataDelimiterHelper Inner;
                 // The inner delimiter completes first, so the outer skip covers its 2 + 4 + 4 =
                 // 10 bytes; && keeps the calls in this order.
                 return Outer.Mark(s, 0xFFFF, 3) && Inner.Mark(s, 0xDFAA, 0) && Inner.Complete(s) && Outer.Complete(s);
             },
             VBytes().U16(0xFFFF).I32(10).U32(3).U16(0xDFAA).I32(0).U32(0).Bytes()},
            {"offset counts itself", 2, 0,
             [](auto& s, std::size_t n) {
                 RnKIO::VOffsetHelper< ZEL::TUInt32 > H;
                 bool Ok = H.Mark(s, 0);
                 WriteContent(s, n);
                 return Ok && H.Complete(s);
             },
             VBytes().Raw(Content(2)).U32(4).Bytes()},
            {"offset with 5 bytes", 0, 5,
             [](auto& s, std::size_t n) {
                 RnKIO::VOffsetHelper< ZEL::TUInt32 > H;
                 bool Ok = H.Mark(s, 0);
                 WriteContent(s, n);
                 return Ok && H.Complete(s);
             },
             VBytes().U32(9).Raw(Content(5)).Bytes()},
            {"position of the end", 5, 3,
             [](auto& s, std::size_t n) {
                 RnKIO::VPositionHelper< ZEL::TUInt64 > H;
                 bool Ok = H.Mark(s, ~ZEL::TUInt64(0));
                 WriteContent(s, n);
                 return Ok && H.Complete(s);
             },
             VBytes().Raw(Content(5)).U64(16).Raw(Content(3)).Bytes()},
            {"position given", 0, 2,
             [](auto& s, std::size_t n) {
                 RnKIO::VPositionHelper< ZEL::TUInt64 > H;
                 bool Ok = H.Mark(s, ~ZEL::TUInt64(0));
                 WriteContent(s, n);
                 return Ok && H.Complete(s, 0x0102030405060708ull);
             },
             VBytes().U64(0x0102030405060708ull).Raw(Content(2)).Bytes()},
            {"late value", 0, 1,
             [](auto& s, std::size_t n) {
                 RnKIO::VLateValueHelper< ZEL::TUInt32 > H;
                 bool Ok = H.Mark(s);
                 WriteContent(s, n);
                 // Set after Mark has written its placeholder; Complete stores what m_Value holds
                 // by then.
                 H.m_Value = 9;
                 return Ok && H.Complete(s);
             },
             VBytes().U32(9).Raw(Content(1)).Bytes()},
        };
        for (VPatchCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            TBytes Buffer;
            auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
            WriteContent(Stream, rCase.m_Prefix);
            ASSERT_TRUE(rCase.m_Run(Stream, rCase.m_Content));
            EXPECT_EQ(Buffer, rCase.m_Expected);
            // Complete leaves the stream at the end: the next byte is appended.
            ZEL::TUInt64 Position = 0;
            ASSERT_TRUE(Stream.GetPosition(Position));
            EXPECT_EQ(Position, Buffer.size());
        }
    }

    TEST(RnKBackPatch, MisuseWarnsAndCompleteWithoutMarkWritesNothing)
    {
        VWarningRecorder Warnings;
        VSparseStream Stream;
        {
            RnKIO::VHeaderFieldHelper Helper;
            EXPECT_FALSE(Helper.Complete(Stream));
            EXPECT_TRUE(Warnings.Saw(s_NotMarked));
            EXPECT_EQ(Stream.WrittenCount(), 0u);

            EXPECT_TRUE(Helper.Mark(Stream, 1));
            // A second Mark is reported but still succeeds.
            EXPECT_TRUE(Helper.Mark(Stream, 2));
            EXPECT_TRUE(Warnings.Saw(s_MarkedTwice));
        }
        // Destroyed while still marked: one more report of the same check.
        std::size_t Reports = 0;
        for (std::string const& rMessage : Warnings.Messages())
        {
            Reports += rMessage == s_MarkedTwice ? 1 : 0;
        }
        // One report comes from the second Mark and one from the destructor. The inner block ends
        // before the count, and the recorder outlives the helper, so the latter is included.
        EXPECT_EQ(Reports, 2u);
    }

    TEST(RnKBackPatch, StreamFailuresFailAndUnmark)
    {
        VWarningRecorder Warnings;
        VSparseStream Stream;
        Stream.m_bFailGetPosition = true;
        RnKIO::VOffsetHelper< ZEL::TUInt32 > Helper;
        // The position is needed before anything is written, so this failure leaves neither
        // placeholder nor mark.
        EXPECT_FALSE(Helper.Mark(Stream, 0));
        EXPECT_EQ(Stream.WrittenCount(), 0u);
        EXPECT_FALSE(Helper.IsMarked());

        Stream.m_bFailGetPosition = false;
        ASSERT_TRUE(Helper.Mark(Stream, 0));
        // Switched on only after Mark, so the failure hits the way back to the placeholder.
        Stream.m_bFailSetPosition = true;
        EXPECT_FALSE(Helper.Complete(Stream));
        EXPECT_FALSE(Helper.IsMarked());

        Stream.m_bFailSetPosition = false;
        ASSERT_TRUE(Helper.Mark(Stream, 0));
        // Set after Mark because Mark itself writes the placeholder.
        Stream.m_bFailWrite = true;
        EXPECT_FALSE(Helper.Complete(Stream));
        EXPECT_FALSE(Helper.IsMarked());
        // Stream errors are told by the return value alone. The empty list also confirms that each
        // failed Complete unmarked the helper, as the next Mark would have warned otherwise.
        EXPECT_TRUE(Warnings.Messages().empty());
    }

    // Marks at 5 GiB, moves the stream i_Span past the mark, writes one byte there and completes.
    template < typename THelper, typename TMark >
    bool CompleteAcross(VSparseStream& io_rStream, ZEL::TUInt64 i_Span, TMark i_Mark)
    {
        // 5 GiB does not fit 32 bits: cut to them it would become 1 GiB, and the patch would land
        // elsewhere.
        constexpr ZEL::TUInt64 MARK = 5ull << 30;
        THelper Helper;
        EXPECT_TRUE(io_rStream.SetPosition(MARK));
        EXPECT_TRUE(i_Mark(Helper, io_rStream));
        // One byte at i_Span - 1 puts the end exactly i_Span past the mark without filling the
        // gap. i_Span has to be larger than the placeholder, or this byte overwrites it; the u32
        // position case uses 5 for a 4-byte field.
        EXPECT_TRUE(io_rStream.SetPosition(MARK + i_Span - 1));
        unsigned char const Byte = 0x55;
        EXPECT_TRUE(io_rStream.Write(&Byte, 1));
        bool const bCompleted = Helper.Complete(io_rStream);
        ZEL::TUInt64 Position = 0;
        EXPECT_TRUE(io_rStream.GetPosition(Position));
        EXPECT_EQ(Position, MARK + i_Span); // at the end whatever the outcome
        EXPECT_FALSE(Helper.IsMarked());
        return bCompleted;
    }

    TEST(RnKBackPatch, LengthsAndPositionsThatDoNotFitTheirFieldAreRefused)
    {
        // Has to equal MARK in CompleteAcross, since the field is read back from here.
        constexpr ZEL::TUInt64 MARK = 5ull << 30;
        constexpr ZEL::TUInt64 U32_MAX = 0xFFFFFFFFull;
        constexpr ZEL::TUInt64 I32_MAX = 0x7FFFFFFFull;

        struct VCase
        {
            char const* m_pName;
            int m_Helper; // 0 header field, 1 delimiter, 2 offset, 3 position stored as u32
            ZEL::TUInt64 m_Span;
            bool m_bFits;
            TBytes m_Field; // the placeholder's bytes after Complete
        };
        // The header field size is the span less 6 bytes, the delimiter skip the span less 10, and
        // an offset the span itself. With a span of 2^32 + 1 the size is 2^32 - 5, which is
        // U32_MAX - 4 and fits; the skip is 2^32 - 9, above I32_MAX; the offset is too large by 2.
        // Refused cases expect the placeholder as Mark wrote it: 0, or all ones for the position.
        std::vector< VCase > const Cases = {
            {"header field, largest size", 0, 6 + U32_MAX, true, VBytes().U16(7).U32(U32_MAX).Bytes()},
            {"header field, size 2^32", 0, 6 + U32_MAX + 1, false, VBytes().U16(7).U32(0).Bytes()},
            {"header field, 2^32 past the mark", 0, (1ull << 32) + 1, true, VBytes().U16(7).U32(U32_MAX - 4).Bytes()},
            {"delimiter, largest skip", 1, 10 + I32_MAX, true, VBytes().U16(0xDFAA).I32(0x7FFFFFFF).U32(3).Bytes()},
            {"delimiter, skip above i32", 1, 10 + I32_MAX + 1, false, VBytes().U16(0xDFAA).I32(0).U32(3).Bytes()},
            {"delimiter, 2^32 past the mark", 1, (1ull << 32) + 1, false, VBytes().U16(0xDFAA).I32(0).U32(3).Bytes()},
            {"offset, largest length", 2, U32_MAX, true, VBytes().U32(U32_MAX).Bytes()},
            {"offset, 2^32 past the mark", 2, (1ull << 32) + 1, false, VBytes().U32(0).Bytes()},
            {"u32 position beyond 4 GiB", 3, 5, false, VBytes().U32(U32_MAX).Bytes()},
        };
        VWarningRecorder Warnings;
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VSparseStream Stream;
            bool bCompleted = false;
            // The helpers are distinct types with different Mark arguments, so each branch names
            // its type as a template argument and wraps Mark in a lambda.
            switch (rCase.m_Helper)
            {
            case 0:
                bCompleted = CompleteAcross< RnKIO::VHeaderFieldHelper >(
                    Stream, rCase.m_Span, [](auto& h, auto& s) { return h.Mark(s, 7); });
                break;
            case 1:
                bCompleted = CompleteAcross< RnKIO::VDataDelimiterHelper >(
                    Stream, rCase.m_Span, [](auto& h, auto& s) { return h.Mark(s, 0xDFAA, 3); });
                break;
            case 2:
                bCompleted = CompleteAcross< RnKIO::VOffsetHelper< ZEL::TUInt32 > >(
                    Stream, rCase.m_Span, [](auto& h, auto& s) { return h.Mark(s, 0); });
                break;
            default:
                bCompleted = CompleteAcross< RnKIO::VPositionHelper< ZEL::TUInt32 > >(
                    Stream, rCase.m_Span, [](auto& h, auto& s) { return h.Mark(s, ~ZEL::TUInt32(0)); });
                break;
            }
            EXPECT_EQ(bCompleted, rCase.m_bFits);
            EXPECT_EQ(Stream.At(MARK, rCase.m_Field.size()), rCase.m_Field);
        }
    }

    TEST(RnKBackPatch, PositionsBeyond4GiBArePatchedWhole)
    {
        VSparseStream Stream;
        constexpr ZEL::TUInt64 MARK = 5ull << 30;
        // This is 0x180000003; stored through 32 bits it would come out as 0x80000003.
        constexpr ZEL::TUInt64 END = (6ull << 30) + 3;
        RnKIO::VPositionHelper< ZEL::TUInt64 > Helper;
        ASSERT_TRUE(Stream.SetPosition(MARK));
        ASSERT_TRUE(Helper.Mark(Stream, ~ZEL::TUInt64(0)));
        ASSERT_TRUE(Stream.SetPosition(END));
        ASSERT_TRUE(Helper.Complete(Stream));
        EXPECT_EQ(Stream.At(MARK, 8), VBytes().U64(END).Bytes());
    }

    // An end before the placeholder's own bytes (the stream was moved back) is refused, not wrapped.
    TEST(RnKBackPatch, EndBeforeThePlaceholderIsRefused)
    {
        VWarningRecorder Warnings;
        VSparseStream Stream;
        RnKIO::VDataDelimiterHelper Helper;
        ASSERT_TRUE(Stream.SetPosition(100));
        ASSERT_TRUE(Helper.Mark(Stream, 1, 2));
        // The placeholder takes bytes 100 to 109, so content starts at 110 and the skip would be
        // 104 - 110 = -6. The i32 field could hold that, yet Complete has to refuse and leave the
        // skip at 0.
        ASSERT_TRUE(Stream.SetPosition(104));
        EXPECT_FALSE(Helper.Complete(Stream));
        EXPECT_EQ(Stream.At(100, 10), VBytes().U16(1).I32(0).U32(2).Bytes());
        EXPECT_FALSE(Warnings.Messages().empty());
    }
}
