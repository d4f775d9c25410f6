// The RnK reader base through a minimal format reader: index table read or rebuilt, the rebuild's start
// position check, frame look-ups and their error texts.
#include "FileIO/RnKIO/RnKImporter.h"

#include "tests/FileIO/FileIOTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;
    using FileIOTest::VTempDir;
    using FileIOTest::VWarningRecorder;
    using TErrors = std::vector< std::string >;

    // A format whose header is: i32 version, u64 index position, u64 data position. It reads the
    // table, or rebuilds it starting from i_StartAt, as the caller allows.
    class VTestImporter : public RnKIO::VImporter
    {
    public:
        // The default of 20 is the size of the header, 4 + 8 + 8 bytes, so a rebuild starts right
        // at the first frame.
        explicit VTestImporter(ZEL::TUInt64 i_StartAt = 20) : RnKIO::VImporter(2, 0), m_StartAt(i_StartAt) {}

        using RnKIO::VImporter::SkipToFrameNumber;

        TErrors Errors() const
        {
            TErrors Out;
            GetErrors(Out);
            return Out;
        }

    protected:
        // Moves to m_StartAt before the table is tried, because a rebuild begins its scan from the
        // stream position and compares that with the data position. Whether the table was read or
        // rebuilt, the frame count is taken from it, so the two cannot disagree.
        bool ReadHeaderBlock(bool i_bRebuild) override
        {
            if (!ZEL::IO::Read(m_TheFileStream, m_FileVersion) || !ZEL::IO::Read(m_TheFileStream, m_IndexTableOffset) ||
                !ZEL::IO::Read(m_TheFileStream, m_DataOffset) || !m_TheFileStream.SetPosition(m_StartAt))
            {
                return false;
            }
            if (ReadIndexTable())
            {
                m_NumberOfFrames = static_cast< unsigned >(m_IndexTable.Size());
                return true;
            }
            if (!i_bRebuild || !RebuildIndexTable())
            {
                return false;
            }
            m_NumberOfFrames = static_cast< unsigned >(m_IndexTable.Size());
            return true;
        }

    private:
        ZEL::TUInt64 m_StartAt;
    };

    // Version 2, two frames (numbers 4 and 9) from position 20, then the table when i_bTable.
    TBytes FileBytes(bool i_bTable)
    {
        VBytes B;
        // Without a table the index position is all ones, far past the end of the file, so the
        // table read has to fail.
        B.I32(2).U64(i_bTable ? 56 : ~std::uint64_t(0)).U64(20);
        // Each frame is a u16 marker, an i32 payload size, a u32 frame number and the payload. The
        // first takes 2 + 4 + 4 + 3 = 13 bytes and ends at 33; the second takes 10 + 13 = 23 and
        // ends at 56, where the table goes.
        B.U16(0xFFFF).I32(3).U32(4).U8(1).U8(2).U8(3); // 20
        B.U16(0xFFFF).I32(13).U32(9).Raw(TBytes(13, 7)); // 33
        if (i_bTable)
        {
            // The positions repeat the starts of the two frames, so reading the table and
            // rebuilding it must give the same entries.
            B.U32(2).U32(4).U64(20).U32(9).U64(33); // 56
        }
        return B.Bytes();
    }

    std::string Save(VTempDir const& i_rDir, TBytes const& i_rBytes)
    {
        std::string const Path = i_rDir.File("file.rnk");
        // The stream closes when the function returns, so the bytes are on disk before the caller
        // opens the path. Each call overwrites the same file.
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast< char const* >(i_rBytes.data()), static_cast< std::streamsize >(i_rBytes.size()));
        return Path;
    }

    TEST(RnKImporter, ReadsOrRebuildsTheIndex)
    {
        VTempDir Dir;
        for (bool bTable : {true, false})
        {
            SCOPED_TRACE(bTable ? "table" : "rebuilt");
            VWarningRecorder Warnings;
            VTestImporter Importer(bTable ? 20 : 4); // the rebuild starts elsewhere: warned, scans from 20
            ASSERT_TRUE(Importer.Open(Save(Dir, FileBytes(bTable)), true));
            std::vector< unsigned > Numbers;
            Importer.FrameNumbers(Numbers);
            EXPECT_EQ(Numbers, (std::vector< unsigned >{4, 9}));
            unsigned First = 0;
            unsigned Last = 0;
            EXPECT_TRUE(Importer.FrameNumberInclusiveRange(First, Last));
            EXPECT_EQ(First, 4u);
            EXPECT_EQ(Last, 9u);
            EXPECT_EQ(Importer.FrameNumberFromFrameIndex(1), 9u);
            unsigned Index = 0;
            EXPECT_TRUE(Importer.FrameIndexFromFrameNumber(9, Index));
            EXPECT_EQ(Index, 1u);
            // Frame 5 lies between the stored 4 and 9: only an exact match counts, not the nearest
            // frame.
            EXPECT_FALSE(Importer.FrameIndexFromFrameNumber(5, Index));
            // The failed table read stays in the error list although the rebuild made Open
            // succeed.
            EXPECT_EQ(Importer.Errors(),
                      bTable ? TErrors{} : TErrors{"Could not find the index table in the file."});
            EXPECT_EQ(Warnings.Messages(), bTable ? TErrors{} : TErrors{"PositionBeforeCall == m_DataOffset"});

            EXPECT_TRUE(Importer.SkipToFrameNumber(9));
            EXPECT_FALSE(Importer.SkipToFrameNumber(7));
            // Only the last text is compared, since in the rebuilt pass the list already starts
            // with the index table message.
            EXPECT_EQ(Importer.Errors().back(), "There is no frame number 7 in the file.");
        }
    }

    TEST(RnKImporter, WithoutFramesTheRangeIsEmpty)
    {
        VTempDir Dir;
        TBytes Bytes = FileBytes(false);
        Bytes.resize(20); // no frame at all
        VTestImporter Importer;
        // Rebuilding is not allowed here, so the missing table makes ReadHeaderBlock, and with it
        // Open, fail.
        EXPECT_FALSE(Importer.Open(Save(Dir, Bytes), false));
        EXPECT_FALSE(Importer.IsOpen());
        // The same importer can be opened again after the failure. A rebuild that finds no frame
        // still succeeds, with an empty table.
        ASSERT_TRUE(Importer.Open(Save(Dir, Bytes), true));
        // Starting from 7 shows that both outputs are written even when the result is false. The
        // range 1 to 0 makes a loop from First to Last run zero times.
        unsigned First = 7;
        unsigned Last = 7;
        EXPECT_FALSE(Importer.FrameNumberInclusiveRange(First, Last));
        EXPECT_EQ(First, 1u);
        EXPECT_EQ(Last, 0u);
        EXPECT_EQ(Importer.FrameNumberFromFrameIndex(0), 0u);
        EXPECT_EQ(Importer.NumberOfFrames(), 0u);
    }
}
