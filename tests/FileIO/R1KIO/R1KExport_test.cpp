// The R1K writer against the reference file, its header edge cases, the facade's states and its
// failures: empty blocks for failed frames, counts beyond their fields, and failed writes that leave
// the file unfinished.
#include "FileIO/R1KIO/R1KExport.h"

#include "tests/FileIO/FileIOTestSupport.h"
#include "tests/FileIO/R1KIO/R1KFixture.h"
#include "tests/FileIO/R1KIO/R1KTestSupplier.h"

#include <gtest/gtest.h>

namespace
{
    using FileIOTest::LittleEndianAt;
    using FileIOTest::ReadFile;
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;
    using FileIOTest::VTempDir;
    using FileIOTest::VWarningRecorder;
    using R1KTest::TBlocks;
    using R1KTest::VScriptedSupplier;

    constexpr std::size_t FRAME_COUNT_AT = 20;
    constexpr std::size_t INDEX_POSITION_AT = 76;
    constexpr std::size_t DATA_POSITION_AT = 90;

    TEST(R1KExport, WritesTheReferenceFile)
    {
        VTempDir Dir;
        std::string const Path = Dir.File("reference.r1k");
        VWarningRecorder Warnings;
        R1KIO::VR1KExport Export;
        ASSERT_TRUE(Export.Open(Path, ZEL::ITick135MHz(R1KTest::MASTER_PERIOD), R1KTest::FixtureSources()));
        for (R1KTest::VFixtureFrame const& rFrame : R1KTest::FixtureFrames())
        {
            EXPECT_TRUE(Export.WriteFrame(rFrame.m_Number, VScriptedSupplier(rFrame.m_Sources)));
        }
        ASSERT_TRUE(Export.Close());
        EXPECT_FALSE(Export.IsOpen());

        TBytes const Expected = R1KTest::FixtureBytes();
        ASSERT_EQ(Expected.size(), R1KTest::FILE_BYTES);
        EXPECT_EQ(ReadFile(Path), Expected);
        // The one failed block count (frame 0, set 1) was reported and did not fail the frame.
        EXPECT_EQ(Warnings.Messages(),
                  std::vector< std::string >{"i_rMasterFrame.SourceFrameCount( SourceIndex, FramesInThisMasterFrame)"});
    }

    struct VHeaderCase
    {
        char const* m_pName;
        std::vector< R1KIO::VSourceInfo > m_Sources;
        std::uint64_t m_S;
    };

    // The source-info header's size S and the data position 104 + S, and an empty frame per case.
    TEST(R1KExport, HeaderSizeFollowsTheSourceSets)
    {
        std::vector< VHeaderCase > const Cases = {
            {"no source sets", {}, 24},
            {"one bare set", {R1KIO::VSourceInfo()}, 160},
            {"two bare sets", {R1KIO::VSourceInfo(), R1KIO::VSourceInfo()}, 296},
        };
        for (VHeaderCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VTempDir Dir;
            std::string const Path = Dir.File("header.r1k");
            R1KIO::VR1KExport Export;
            ASSERT_TRUE(Export.Open(Path, ZEL::ITick135MHz(7), rCase.m_Sources));
            std::vector< TBlocks > Empty(rCase.m_Sources.size(), std::vector< TBytes >{});
            ASSERT_TRUE(Export.WriteFrame(0, VScriptedSupplier(Empty)));
            ASSERT_TRUE(Export.Close());

            TBytes const File = ReadFile(Path);
            std::uint64_t const DataAt = 104 + rCase.m_S;
            std::uint64_t const FrameBytes = 10 + 20 * rCase.m_Sources.size();
            ASSERT_EQ(File.size(), DataAt + FrameBytes + 16);
            EXPECT_EQ(LittleEndianAt(File, 100, 4), rCase.m_S);
            EXPECT_EQ(LittleEndianAt(File, DATA_POSITION_AT, 8), DataAt);
            EXPECT_EQ(LittleEndianAt(File, INDEX_POSITION_AT, 8), DataAt + FrameBytes);
            EXPECT_EQ(LittleEndianAt(File, FRAME_COUNT_AT, 4), 1u);
            TBytes Frame(File.begin() + static_cast< long >(DataAt), File.begin() + static_cast< long >(DataAt + 10));
            EXPECT_EQ(Frame, VBytes().U16(0xFFFF).I32(static_cast< std::int32_t >(FrameBytes - 10)).U32(0).Bytes());
        }
    }

    // A supplier whose Frame calls go wrong in the ways the writer must not pass on to the file.
    class VBrokenSupplier : public R1KIO::VMasterFrameExport
    {
    public:
        bool SourceFrameCount(std::size_t, std::size_t& o_rCount) const override
        {
            o_rCount = 3;
            return true;
        }
        bool Frame(std::size_t, std::size_t i_Index, char const*& o_rpBuffer, std::size_t& o_rByteCount) const override
        {
            static char const s_Stale[] = "stale";
            switch (i_Index)
            {
            case 0: // fails, yet leaves a byte count and an address
                o_rpBuffer = s_Stale;
                o_rByteCount = 5;
                return false;
            case 1: // succeeds with a byte count but no address
                o_rpBuffer = nullptr;
                o_rByteCount = 4;
                return true;
            default:
                o_rpBuffer = s_Stale;
                o_rByteCount = 2;
                return true;
            }
        }
    };

    TEST(R1KExport, FailedFrameCallsStoreEmptyBlocks)
    {
        VTempDir Dir;
        std::string const Path = Dir.File("broken.r1k");
        VWarningRecorder Warnings;
        R1KIO::VR1KExport Export;
        ASSERT_TRUE(Export.Open(Path, ZEL::ITick135MHz(1), {R1KIO::VSourceInfo()}));
        ASSERT_TRUE(Export.WriteFrame(4, VBrokenSupplier()));
        ASSERT_TRUE(Export.Close());

        TBytes const File = ReadFile(Path);
        std::size_t const FrameAt = 264; // 104 + 160
        TBytes const Expected = VBytes()
                                    .U16(0xFFFF).I32(46).U32(4)
                                    .U16(0xAAAA).I32(36).U32(0)
                                    .U16(0xDFAA).I32(26).U32(3)
                                    .U32(8).U32(0)
                                    .U32(8).U32(0)
                                    .U32(10).U32(2).Text("st")
                                    .Bytes();
        ASSERT_GE(File.size(), FrameAt + Expected.size());
        EXPECT_EQ(TBytes(File.begin() + FrameAt, File.begin() + static_cast< long >(FrameAt + Expected.size())), Expected);
        EXPECT_TRUE(
            Warnings.Saw("m_pMasterFrameToWrite->Frame( m_SourceToWrite, i, pBuffer, ByteCount ) || ByteCount == 0"));
        EXPECT_TRUE(Warnings.Saw("pBuffer != nullptr || ByteCount == 0"));
    }

    // A supplier whose counts exceed what the block fields hold: i_BlockCount blocks of i_ByteCount bytes
    // each, all at one byte (the writer must refuse them before reading any).
    class VOversizedSupplier : public R1KIO::VMasterFrameExport
    {
    public:
        VOversizedSupplier(std::size_t i_BlockCount, std::size_t i_ByteCount)
            : m_BlockCount(i_BlockCount), m_ByteCount(i_ByteCount)
        {
        }
        bool SourceFrameCount(std::size_t, std::size_t& o_rCount) const override
        {
            o_rCount = m_BlockCount;
            return true;
        }
        bool Frame(std::size_t, std::size_t, char const*& o_rpBuffer, std::size_t& o_rByteCount) const override
        {
            o_rpBuffer = &m_Byte;
            o_rByteCount = m_ByteCount;
            return true;
        }

    private:
        std::size_t m_BlockCount;
        std::size_t m_ByteCount;
        char m_Byte = 'x';
    };

    // A block count above the u32 of the delimiter, or a byte count whose entry length (count + 8) would
    // pass the u32, fails the frame: nothing of it reaches the file and the file stays unfinished.
    TEST(R1KExport, CountsBeyondTheirFieldsFailTheFrame)
    {
        struct VCase
        {
            char const* m_pName;
            std::size_t m_BlockCount;
            std::size_t m_ByteCount;
        };
        std::vector< VCase > const Cases = {
            {"2^32 blocks", std::size_t(1) << 32, 1},
            {"a block of 2^32 bytes", 1, std::size_t(1) << 32},
            {"a block one byte past the largest", 1, 0xFFFFFFFFu - 7},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VTempDir Dir;
            std::string const Path = Dir.File("oversized.r1k");
            VWarningRecorder Warnings; // the unfinished file's placeholders stay unfilled
            R1KIO::VR1KExport Export;
            ASSERT_TRUE(Export.Open(Path, ZEL::ITick135MHz(1), {R1KIO::VSourceInfo()}));
            EXPECT_FALSE(Export.WriteFrame(0, VOversizedSupplier(rCase.m_BlockCount, rCase.m_ByteCount)));
            EXPECT_FALSE(Export.WriteFrame(1, VScriptedSupplier({std::vector< TBytes >{{0x42}}})));
            EXPECT_FALSE(Export.Close());

            TBytes const File = ReadFile(Path);
            ASSERT_EQ(File.size(), 264u);
            EXPECT_EQ(LittleEndianAt(File, FRAME_COUNT_AT, 4), 0u);
            EXPECT_EQ(LittleEndianAt(File, INDEX_POSITION_AT, 8), ~std::uint64_t(0));
        }
    }

    TEST(R1KExport, FacadeStates)
    {
        VTempDir Dir;
        VScriptedSupplier const Supplier({std::vector< TBytes >{{0x42}}});
        R1KIO::VR1KExport Export;
        EXPECT_FALSE(Export.IsOpen());
        EXPECT_FALSE(Export.WriteFrame(0, Supplier));
        EXPECT_FALSE(Export.Close());

        std::string const First = Dir.File("first.r1k");
        ASSERT_TRUE(Export.Open(First, ZEL::ITick135MHz(1), {R1KIO::VSourceInfo()}));
        ASSERT_TRUE(Export.WriteFrame(0, Supplier));
        ASSERT_TRUE(Export.WriteFrame(1, Supplier));
        // Opening again finishes the first file before starting the second.
        ASSERT_TRUE(Export.Open(Dir.File("second.r1k"), ZEL::ITick135MHz(1), {R1KIO::VSourceInfo()}));
        TBytes const FirstFile = ReadFile(First);
        EXPECT_EQ(LittleEndianAt(FirstFile, FRAME_COUNT_AT, 4), 2u);
        EXPECT_EQ(LittleEndianAt(FirstFile, INDEX_POSITION_AT, 8), FirstFile.size() - 28);

        EXPECT_TRUE(Export.Close());
        EXPECT_FALSE(Export.Close());
        EXPECT_FALSE(Export.Open(Dir.File("missing/third.r1k"), ZEL::ITick135MHz(1), {}));
        EXPECT_FALSE(Export.IsOpen());
    }

    // A header that cannot be written whole fails the open: no file is open afterwards.
    TEST(R1KExport, FullDiskFailsTheOpen)
    {
        VTempDir Dir;
        VWarningRecorder Warnings;
        R1KIO::VR1KExport Export;
        {
            FileIOTest::VFileSizeLimit Limit(40);
            ASSERT_TRUE(Limit.IsSet());
            EXPECT_FALSE(Export.Open(Dir.File("tiny.r1k"), ZEL::ITick135MHz(1), {R1KIO::VSourceInfo()}));
        }
        EXPECT_FALSE(Export.IsOpen());
        EXPECT_FALSE(Export.WriteFrame(0, VScriptedSupplier({std::vector< TBytes >{}})));
        EXPECT_FALSE(Export.Close());
    }

    // A full disk surfaces at a frame (a frame too large for the stream's buffer is written through), at
    // close while the buffered frames go out, or at close only with the index table, every frame being on
    // disk already: whichever, Close reports failure and the file keeps the all-ones index position, the
    // mark of an unfinished file (and here frame count 0 too).
    TEST(R1KExport, FullDiskLeavesAnUnfinishedFile)
    {
        struct VCase
        {
            char const* m_pName;
            std::size_t m_BlockBytes;
            int m_Frames;
            bool m_bFramesFit; // every WriteFrame reports success
            rlim_t m_Limit;
        };
        // Frames of one 1000-byte block take 1038 bytes: ten end at 264 + 10380 = 10644, their index
        // table (4 + 10 * 12 bytes) at 10768.
        std::vector< VCase > const Cases = {
            {"frames past the limit, failure at close", 1000, 20, true, 16 * 1024},
            {"index table past the limit, failure at close", 1000, 10, true, 10700},
            {"failure at a frame", 9u << 20, 1, false, 16 * 1024},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            VTempDir Dir;
            std::string const Path = Dir.File("full.r1k");
            VWarningRecorder Warnings;
            VScriptedSupplier const Supplier({std::vector< TBytes >{TBytes(rCase.m_BlockBytes, 0x5A)}});
            {
                FileIOTest::VFileSizeLimit Limit(rCase.m_Limit);
                ASSERT_TRUE(Limit.IsSet());
                R1KIO::VR1KExport Export;
                ASSERT_TRUE(Export.Open(Path, ZEL::ITick135MHz(1), {R1KIO::VSourceInfo()}));
                bool bAllFramesWritten = true;
                for (int Frame = 0; Frame < rCase.m_Frames; ++Frame)
                {
                    bAllFramesWritten = Export.WriteFrame(Frame, Supplier) && bAllFramesWritten;
                }
                EXPECT_EQ(bAllFramesWritten, rCase.m_bFramesFit);
                EXPECT_FALSE(Export.Close());
                EXPECT_FALSE(Export.IsOpen());
            }
            TBytes const File = ReadFile(Path);
            ASSERT_GE(File.size(), 264u);
            EXPECT_LE(File.size(), rCase.m_Limit);
            EXPECT_EQ(LittleEndianAt(File, FRAME_COUNT_AT, 4), 0u);
            EXPECT_EQ(LittleEndianAt(File, INDEX_POSITION_AT, 8), ~std::uint64_t(0));
            EXPECT_EQ(LittleEndianAt(File, DATA_POSITION_AT, 8), 264u);
        }
    }
}
