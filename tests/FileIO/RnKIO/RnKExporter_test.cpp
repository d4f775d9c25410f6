// The container writer base: what close appends and patches, discarding, and repeated closes.
#include "FileIO/RnKIO/RnKExporter.h"

#include "Core/IOInterface/ZELIO.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;

    // A minimal container: i32 version 1, u32 frame count, u64 index position, u64 data position, then
    // frames of raw bytes.
    class VTinyExporter : public RnKIO::VExporter
    {
    public:
        using RnKIO::VExporter::VExporter;

        bool AddFrame(ZEL::TUInt32 i_Number, TBytes const& i_rBytes)
        {
            ZEL::TUInt64 Start = 0;
            m_bFileGood = m_bFileGood && m_TheFileStream.GetPosition(Start) &&
                          m_TheFileStream.Write(i_rBytes.data(), i_rBytes.size()) && m_IndexTable.AddItem(i_Number, Start);
            return m_bFileGood;
        }

        // A step of the subclass failed.
        void Fail() { m_bFileGood = false; }

    protected:
        bool WriteHeaderBlock() override
        {
            m_bFileGood = m_bFileGood && ZEL::IO::Write(m_TheFileStream, ZEL::TInt32(1)) &&
                          m_FrameCount.Mark(m_TheFileStream) &&
                          m_IndexTableOffset.Mark(m_TheFileStream, RnKIO::UNSET_POSITION) &&
                          m_DataOffset.Mark(m_TheFileStream, RnKIO::UNSET_POSITION) &&
                          m_DataOffset.Complete(m_TheFileStream);
            return m_bFileGood;
        }
    };

    TEST(RnKExporter, CloseWithoutFramesWritesEmptyIndex)
    {
        FileIOTest::VTempDir Dir;
        std::string const Path = Dir.File("empty.rnk");
        VTinyExporter Exporter(Path, ZEL::ITick135MHz(0));
        ASSERT_TRUE(Exporter.Open());
        ASSERT_TRUE(Exporter.Close(false));
        EXPECT_EQ(FileIOTest::ReadFile(Path), VBytes().I32(1).U32(0).U64(24).U64(24).U32(0).Bytes());
        // A second close finds the stream closed and repeats the outcome.
        EXPECT_TRUE(Exporter.Close(false));
    }

    TEST(RnKExporter, CloseIndexesFramesAndPointsAtTheTable)
    {
        FileIOTest::VTempDir Dir;
        std::string const Path = Dir.File("frames.rnk");
        {
            VTinyExporter Exporter(Path, ZEL::ITick135MHz(0));
            ASSERT_TRUE(Exporter.Open());
            ASSERT_TRUE(Exporter.AddFrame(3, {0xA1, 0xA2}));
            ASSERT_TRUE(Exporter.AddFrame(8, {0xB1}));
            // Destruction closes normally.
        }
        TBytes const Expected = VBytes()
                                    .I32(1).U32(2).U64(27).U64(24)
                                    .U8(0xA1).U8(0xA2).U8(0xB1)
                                    .U32(2).U32(3).U64(24).U32(8).U64(26)
                                    .Bytes();
        EXPECT_EQ(FileIOTest::ReadFile(Path), Expected);
    }

    TEST(RnKExporter, DiscardRemovesTheFile)
    {
        FileIOTest::VTempDir Dir;
        std::string const Path = Dir.File("discard.rnk");
        FileIOTest::VWarningRecorder Warnings; // the discarded file's placeholders stay unfilled
        VTinyExporter Exporter(Path, ZEL::ITick135MHz(0));
        EXPECT_FALSE(Exporter.Close(true)); // nothing open
        ASSERT_TRUE(Exporter.Open());
        EXPECT_TRUE(Exporter.Close(true));
        EXPECT_FALSE(std::filesystem::exists(Path));
        EXPECT_FALSE(Exporter.Close(false));

        // A file that is already gone cannot be removed: the discard reports failure.
        ASSERT_TRUE(Exporter.Open());
        std::filesystem::remove(Path);
        EXPECT_FALSE(Exporter.Close(true));
        EXPECT_TRUE(Warnings.Saw("-1 != remove( m_Filename.c_str() )"));
    }

    TEST(RnKExporter, OpenFailsWhenTheFileCannotBeCreated)
    {
        FileIOTest::VTempDir Dir;
        VTinyExporter Exporter(Dir.File("missing/dir.rnk"), ZEL::ITick135MHz(0));
        EXPECT_FALSE(Exporter.Open());
        EXPECT_FALSE(Exporter.IsGood());
        EXPECT_FALSE(Exporter.Close(false));
    }

    // Nothing of an earlier file reaches the next: not the frames it indexed, not the placeholders a
    // failed file left marked, not its good outcome when the next open fails.
    TEST(RnKExporter, OpeningAgainStartsAfresh)
    {
        FileIOTest::VTempDir Dir;
        std::filesystem::path const Folder = Dir.File("folder");
        std::filesystem::create_directory(Folder);
        std::string const Path = (Folder / "again.rnk").string();
        FileIOTest::VWarningRecorder Warnings;
        VTinyExporter Exporter(Path, ZEL::ITick135MHz(0));
        ASSERT_TRUE(Exporter.Open());
        ASSERT_TRUE(Exporter.AddFrame(3, {0xA1}));
        Exporter.Fail();
        EXPECT_FALSE(Exporter.Close(false));
        EXPECT_FALSE(Exporter.Open()) << "the failed file is still open";
        EXPECT_TRUE(Exporter.Close(true));

        ASSERT_TRUE(Exporter.Open());
        ASSERT_TRUE(Exporter.Close(false));
        EXPECT_EQ(FileIOTest::ReadFile(Path), VBytes().I32(1).U32(0).U64(24).U64(24).U32(0).Bytes());
        EXPECT_TRUE(Warnings.Messages().empty());

        std::filesystem::remove_all(Folder);
        EXPECT_FALSE(Exporter.Open());
        EXPECT_FALSE(Exporter.IsGood());
        EXPECT_FALSE(Exporter.Close(false));
        // Opening an exporter whose last file finished well is reported, and goes on.
        EXPECT_EQ(Warnings.Messages(), std::vector< std::string >{"!m_bFileGood"});
    }

    // The names in the directory.
    std::vector< std::string > Names(std::filesystem::path const& i_rDirectory)
    {
        std::vector< std::string > Names;
        for (auto const& rEntry : std::filesystem::directory_iterator(i_rDirectory))
        {
            Names.push_back(rEntry.path().filename().string());
        }
        return Names;
    }

    // An index longer than the block kept in memory goes to a spill file beside the output as the frames come,
    // which no name shows, and is copied in at the close: the file's bytes are those of an index held whole. The
    // output's name may be as long as the file system allows.
    TEST(RnKExporter, ALongIndexSpillsBesideTheFileAndIsCopiedIn)
    {
        for (std::string const& rName : {std::string("long.rnk"), std::string(251, 'n') + ".rnk"})
        {
            SCOPED_TRACE(rName.size());
            FileIOTest::VTempDir Dir;
            std::string const Path = Dir.File(rName);
            std::size_t const Count = 3 * RnKIO::VIndexWriter::BLOCK_ENTRIES + 5;
            VTinyExporter Exporter(Path, ZEL::ITick135MHz(0));
            ASSERT_TRUE(Exporter.Open());
            VBytes Frames;
            VBytes Index;
            Index.U32(Count);
            for (std::size_t i = 0; i < Count; ++i)
            {
                ASSERT_TRUE(Exporter.AddFrame(static_cast< ZEL::TUInt32 >(2 * i), {static_cast< unsigned char >(i)}));
                Frames.U8(static_cast< unsigned char >(i));
                Index.U32(2 * i).U64(24 + i);
            }
            EXPECT_EQ(Names(std::filesystem::path(Path).parent_path()), std::vector< std::string >{rName});
            ASSERT_TRUE(Exporter.Close(false));
            TBytes const Expected =
                VBytes().I32(1).U32(Count).U64(24 + Count).U64(24).Raw(Frames.Bytes()).Raw(Index.Bytes()).Bytes();
            EXPECT_EQ(FileIOTest::ReadFile(Path), Expected);
            EXPECT_EQ(Names(std::filesystem::path(Path).parent_path()), std::vector< std::string >{rName});
        }
    }

    // A spill that cannot be written (here: past the file-size limit) fails the file instead of losing entries.
    TEST(RnKExporter, AnIndexThatCannotSpillFailsTheFile)
    {
        FileIOTest::VTempDir Dir;
        std::string const Path = Dir.File("limited.rnk");
        VTinyExporter Exporter(Path, ZEL::ITick135MHz(0));
        ASSERT_TRUE(Exporter.Open());
        bool bAdded = true;
        {
            // The frames (a byte each) stay far below the limit; the first spilled block does not.
            FileIOTest::VFileSizeLimit const Limit(16 * 1024);
            ASSERT_TRUE(Limit.IsSet());
            for (std::size_t i = 0; bAdded && i <= RnKIO::VIndexWriter::BLOCK_ENTRIES; ++i)
            {
                bAdded = Exporter.AddFrame(static_cast< ZEL::TUInt32 >(i), {0xA1});
            }
        }
        EXPECT_FALSE(bAdded);
        EXPECT_FALSE(Exporter.Close(false));
        EXPECT_EQ(Names(std::filesystem::path(Path).parent_path()), std::vector< std::string >{"limited.rnk"});
    }
}
