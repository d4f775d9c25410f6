// The R1K reader against files of the project's writer: frame by frame as written, unfinished files
// with their index rebuilt, the older 32-bit index, refused versions, and damaged files that must fail
// without reading past their data or handing the receiver a sample that is not there.
#include "FileIO/R1KIO/R1KExport.h"
#include "FileIO/R1KIO/R1KImport.h"

#include "tests/FileIO/FileIOTestSupport.h"
#include "tests/FileIO/R1KIO/R1KFixture.h"
#include "tests/FileIO/R1KIO/R1KTestReceiver.h"
#include "tests/FileIO/R1KIO/R1KTestSupplier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>

namespace
{
    using FileIOTest::ReadFile;
    using FileIOTest::TBytes;
    using FileIOTest::VBytes;
    using FileIOTest::VTempDir;
    using FileIOTest::VWarningRecorder;
    using R1KTest::TBlocks;
    using R1KTest::VFixtureFrame;
    using R1KTest::VRecordingReceiver;
    using R1KTest::VScriptedSupplier;
    using TErrors = std::vector< std::string >;

    // Each offset points at a field's value, not at its tag. The fields start at 14, 70 and 84,
    // and a 2-byte tag and a 4-byte length come first, so the values lie at 14 + 6 = 20, 70 + 6 =
    // 76 and 84 + 6 = 90. A change to the header layout in the fixture has to be followed here.
    constexpr std::size_t FRAME_COUNT_AT = 20;
    constexpr std::size_t INDEX_POSITION_AT = 76;
    constexpr std::size_t DATA_POSITION_AT = 90;

    void WriteBytes(std::string const& i_rPath, TBytes const& i_rBytes)
    {
        // The old content has to go, because looped tests write one input after another under the
        // same name and a short one must not keep the tail of a longer one. The stream closes when
        // the function returns, so the bytes are in the file before a reader opens it.
        std::ofstream Out(i_rPath, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast< char const* >(i_rBytes.data()), static_cast< std::streamsize >(i_rBytes.size()));
    }

    // Overwrites bytes in place with the low i_Count bytes of the value, lowest first: a value of
    // 4 with a count of 4 becomes 04 00 00 00. The buffer never grows, since at() throws for an
    // offset past the end. i_Count may be 8 at most, as a wider shift of a 64-bit value is
    // undefined.
    void Put(TBytes& io_rBytes, std::size_t i_Offset, std::uint64_t i_Value, int i_Count)
    {
        for (int i = 0; i < i_Count; ++i)
        {
            io_rBytes.at(i_Offset + static_cast< std::size_t >(i)) = static_cast< unsigned char >(i_Value >> (8 * i));
        }
    }

    bool WriteWithWriter(std::string const& i_rPath, std::vector< R1KIO::VSourceInfo > const& i_rSources,
                         std::vector< VFixtureFrame > const& i_rFrames)
    {
        R1KIO::VR1KExport Export;
        bool bOk = Export.Open(i_rPath, ZEL::ITick135MHz(R1KTest::MASTER_PERIOD), i_rSources);
        for (VFixtureFrame const& rFrame : i_rFrames)
        {
            // After the first failure the remaining frames are not written, because && stops
            // before the call.
            bOk = bOk && Export.WriteFrame(rFrame.m_Number, VScriptedSupplier(rFrame.m_Sources));
        }
        // Close stands on the left so that it runs even when opening or a frame has failed; with
        // the operands swapped, a failed write would skip it.
        return Export.Close() && bOk;
    }

    // Returns the texts the reader has gathered so far. The list grows over the life of a reader,
    // also across a failed Open and a later one, so tests compare against the whole history.
    TErrors Errors(R1KIO::VR1KImport const& i_rImport)
    {
        // The placeholder shows whether GetErrors replaces the list it is given: if it only
        // appended, "stale" would turn up in every comparison.
        TErrors Out = {"stale"};
        i_rImport.GetErrors(Out);
        return Out;
    }

    // What the receiver must hold after reading i_rFrame with buffers given.
    void ExpectFrame(VRecordingReceiver const& i_rReceiver, VFixtureFrame const& i_rFrame)
    {
        SCOPED_TRACE("frame " + std::to_string(i_rFrame.m_Number));
        std::map< std::size_t, ZEL::TUInt32 > Counts;
        std::map< std::pair< std::size_t, std::size_t >, TBytes > Blocks;
        for (std::size_t Source = 0; Source < i_rFrame.m_Sources.size(); ++Source)
        {
            TBlocks const& rBlocks = i_rFrame.m_Sources[Source];
            // A set whose block count failed in the writer is stored with a count of 0, so on
            // reading it looks the same as a set without blocks.
            std::size_t const Count = rBlocks ? rBlocks->size() : 0;
            // Counts above 1023 are not told to the receiver, though the samples themselves are
            // still delivered. A source with 1024 blocks therefore has no entry in Counts but 1024
            // entries in Blocks.
            if (Count <= 1023)
            {
                Counts[Source] = static_cast< ZEL::TUInt32 >(Count);
            }
            for (std::size_t i = 0; i < Count; ++i)
            {
                Blocks[{Source, i}] = (*rBlocks)[i];
            }
        }
        // Both maps are compared whole, so a sample or count that was never written fails the test
        // just as a missing one does.
        EXPECT_EQ(i_rReceiver.m_Counts, Counts);
        EXPECT_EQ(i_rReceiver.m_Blocks, Blocks);
    }

    class R1KImportTest : public ::testing::Test
    {
    protected:
        // The reference file as the writer writes it.
        std::string WriterFixture()
        {
            // The comparison with the hand-made bytes ties the two together: tests that patch
            // FixtureBytes start from what the writer really produces.
            std::string const Path = m_Dir.File("fixture.r1k");
            EXPECT_TRUE(WriteWithWriter(Path, R1KTest::FixtureSources(), R1KTest::FixtureFrames()));
            EXPECT_EQ(ReadFile(Path), R1KTest::FixtureBytes());
            return Path;
        }

        // Calls that keep the default name overwrite the same file, so a test that needs two
        // patched files at once must name them apart.
        std::string WithBytes(TBytes const& i_rBytes, std::string const& i_rName = "patched.r1k")
        {
            std::string const Path = m_Dir.File(i_rName);
            WriteBytes(Path, i_rBytes);
            return Path;
        }

        VTempDir m_Dir;
        VWarningRecorder m_Warnings;
    };

    TEST_F(R1KImportTest, ReadsTheWritersFileFrameByFrame)
    {
        std::string const Path = WriterFixture();
        // The writer warns about the failed count of frame 0, so the number is taken before the
        // reader starts. The check at the end then shows that reading added no warning of its own.
        std::size_t const WriterWarnings = m_Warnings.Messages().size(); // its failed block count
        R1KIO::VR1KImport Import;
        ASSERT_TRUE(Import.Open(Path, false));
        EXPECT_TRUE(Import.IsOpen());
        EXPECT_EQ(Import.FramePeriod().Tick(), R1KTest::MASTER_PERIOD);
        EXPECT_EQ(Import.NumberOfSources(), 2u);
        std::vector< R1KIO::VSourceInfo > Sources;
        Import.Sources(Sources);
        EXPECT_EQ(Sources, R1KTest::FixtureSources());
        EXPECT_EQ(Import.NumberOfFrames(), 3u);
        std::vector< unsigned > Numbers;
        Import.FrameNumbers(Numbers);
        EXPECT_EQ(Numbers, (std::vector< unsigned >{0, 1, 5}));
        // Neither 9 is an expected result, so a call that leaves its outputs untouched is noticed.
        unsigned First = 9;
        unsigned Last = 9;
        EXPECT_TRUE(Import.FrameNumberInclusiveRange(First, Last));
        EXPECT_EQ(First, 0u);
        EXPECT_EQ(Last, 5u);

        std::vector< VFixtureFrame > const Frames = R1KTest::FixtureFrames();
        // The index is unsigned, so it is tested before it is lowered: the loop starts at 3 and
        // visits 2, 1 and 0 without wrapping round.
        for (unsigned Index = Frames.size(); Index-- > 0;) // any order: last first
        {
            VRecordingReceiver ByIndex(true);
            ASSERT_TRUE(Import.ReadFrameByIndex(Index, ByIndex));
            ExpectFrame(ByIndex, Frames[Index]);
            VRecordingReceiver ByNumber(true);
            // Reading by number goes through the index: frame number 5 is index 2, and both calls
            // must deliver the same content.
            ASSERT_TRUE(Import.ReadFrame(static_cast< unsigned >(Frames[Index].m_Number), ByNumber));
            ExpectFrame(ByNumber, Frames[Index]);
            // A receiver that gives no buffers is asked for every sample, each skipped.
            VRecordingReceiver Skipping(false);
            ASSERT_TRUE(Import.ReadFrameByIndex(Index, Skipping));
            EXPECT_EQ(Skipping.m_Asked, ByIndex.m_Asked);
        }
        EXPECT_EQ(Errors(Import), TErrors{});
        EXPECT_EQ(m_Warnings.Messages().size(), WriterWarnings);
        Import.Close();
        EXPECT_FALSE(Import.IsOpen());
    }

    // Reads 3000 frames in file order and then out of order, to cover what the small fixture
    // cannot: frames far apart, a count above 1023 and a frame larger than one read from the file.
    TEST_F(R1KImportTest, ReadsALargeFileOfThreeSources)
    {
        // The fixed seed gives the same sources of sizes and bytes on each run, so a failure can
        // be repeated.
        std::mt19937 Random(22);
        std::vector< R1KIO::VSourceInfo > Sources(3);
        for (std::size_t i = 0; i < Sources.size(); ++i)
        {
            Sources[i].m_Id = static_cast< ZEL::TUInt32 >(i + 1);
            Sources[i].m_Name = "Sensor " + std::to_string(i);
            Sources[i].m_ChannelIDs = {0, 1, 4};
        }
        std::vector< VFixtureFrame > Frames;
        for (int Number = 0; Number < 3000; ++Number)
        {
            // Numbers start at 7 and go up by 2, so index 0 is frame 7 and index 1500 is frame
            // 3007. An index taken for a frame number would not pass unnoticed.
            VFixtureFrame Frame{Number * 2 + 7, {}};
            for (std::size_t Source = 0; Source < Sources.size(); ++Source)
            {
                // Frame 1500 has 1024 samples in one source; frame 2000 is longer than the reader
                // takes from the file at once (three samples of 100,000 bytes).
                bool const bLong = Number == 2000 && Source == 2;
                // The two special frames get fixed counts, and the other sources get 0 to 3
                // blocks, so sources without samples occur as well.
                std::size_t const Count = Number == 1500 && Source == 1 ? 1024 : bLong ? 3 : Random() % 4;
                std::vector< TBytes > Blocks(Count);
                for (TBytes& rBlock : Blocks)
                {
                    // Ordinary blocks are 0 to 199 bytes long, which includes empty ones. The
                    // three long blocks make 300,000 bytes of samples in a single frame.
                    rBlock.resize(bLong ? 100000 : Random() % 200);
                    for (unsigned char& rByte : rBlock)
                    {
                        rByte = static_cast< unsigned char >(Random());
                    }
                }
                Frame.m_Sources.push_back(std::move(Blocks));
            }
            Frames.push_back(std::move(Frame));
        }
        std::string const Path = m_Dir.File("large.r1k");
        ASSERT_TRUE(WriteWithWriter(Path, Sources, Frames));

        R1KIO::VR1KImport Import;
        ASSERT_TRUE(Import.Open(Path, false));
        ASSERT_EQ(Import.NumberOfFrames(), Frames.size());
        EXPECT_EQ(Import.NumberOfSources(), 3u);
        for (std::size_t Index = 0; Index < Frames.size(); ++Index)
        {
            VRecordingReceiver Receiver(true);
            ASSERT_TRUE(Import.ReadFrameByIndex(static_cast< unsigned >(Index), Receiver));
            ExpectFrame(Receiver, Frames[Index]); // frame 1500's 1024 samples: delivered, count not told
        }
        // Out of order too: each frame wherever the one before it was.
        std::vector< std::size_t > Order(Frames.size());
        std::iota(Order.begin(), Order.end(), 0);
        std::shuffle(Order.begin(), Order.end(), Random);
        // Only 300 of the shuffled frames are kept, which limits the run time; the chosen ones
        // below are added after the cut so that they are not lost.
        Order.resize(300);
        // The long frame is read, left for the one before it, read again and followed by its
        // successor, so the reader must move both backwards and forwards around it. The first
        // frame, the last frame and the one with 1024 samples close the list.
        Order.insert(Order.end(), {2000, 1999, 2000, 2001, 0, Frames.size() - 1, 1500});
        for (std::size_t const Index : Order)
        {
            VRecordingReceiver Receiver(true);
            ASSERT_TRUE(Import.ReadFrameByIndex(static_cast< unsigned >(Index), Receiver));
            ExpectFrame(Receiver, Frames[Index]);
        }
        EXPECT_EQ(Errors(Import), TErrors{});
    }

    // The writer's file as a writer that stopped before closing leaves it: no frame count, the index
    // position all ones, no table; i_Cut bytes more taken off its end.
    TBytes Unfinished(std::size_t i_Cut)
    {
        // Works on a fresh copy of the reference bytes. i_Cut is counted back from the start of
        // the index table and must not exceed TABLE_AT, because the subtraction is unsigned: a cut
        // of 92 leaves 606 - 92 = 514 bytes.
        TBytes Bytes = R1KTest::FixtureBytes();
        Put(Bytes, FRAME_COUNT_AT, 0, 4);
        Put(Bytes, INDEX_POSITION_AT, ~std::uint64_t(0), 8);
        Bytes.resize(R1KTest::TABLE_AT - i_Cut);
        return Bytes;
    }

    // The same reader is used for both attempts, which also shows that a failed Open can be
    // followed by another one without a Close between them.
    TEST_F(R1KImportTest, UnfinishedFileOpensOnlyWithTheRebuild)
    {
        std::string const Path = WithBytes(Unfinished(0));
        R1KIO::VR1KImport Import;
        EXPECT_FALSE(Import.Open(Path, false));
        EXPECT_FALSE(Import.IsOpen());
        // The missing frame count is noted but does not stop the reader; the missing index table
        // does, as long as no rebuild is allowed.
        TErrors const NoIndex = {"Invalid file header (number of frames).", "Could not find the index table in the file.",
                                 "Failed to read or rebuild index table."};
        EXPECT_EQ(Errors(Import), NoIndex);

        ASSERT_TRUE(Import.Open(Path, true));
        // The second attempt adds to the texts of the first. It meets the same two faults before
        // it rebuilds, but not the third text, because the rebuild succeeds: 3 + 2 = 5 texts.
        TErrors Rebuilt = NoIndex;
        Rebuilt.insert(Rebuilt.end(), {"Invalid file header (number of frames).",
                                       "Could not find the index table in the file."});
        EXPECT_EQ(Errors(Import), Rebuilt);
        // The header still says 0 frames, so this count can only come from the rebuilt index.
        EXPECT_EQ(Import.NumberOfFrames(), 3u);
        std::vector< VFixtureFrame > const Frames = R1KTest::FixtureFrames();
        for (unsigned Index = 0; Index < 3; ++Index)
        {
            VRecordingReceiver Receiver(true);
            ASSERT_TRUE(Import.ReadFrameByIndex(Index, Receiver));
            ExpectFrame(Receiver, Frames[Index]);
        }
    }

    // The rebuild finds a frame by its delimiter alone, so a frame whose delimiter is whole but
    // whose data is cut gets into the index and fails only when it is read.
    TEST_F(R1KImportTest, RebuildStopsWhereTheFramesEnd)
    {
        struct VCase
        {
            char const* m_pName;
            std::size_t m_Cut;
            std::vector< unsigned > m_Numbers;
            unsigned m_Unreadable; // index of a frame indexed but cut short; 99: none
        };
        // The cuts are written as distances from a frame's start. The first leaves 556 + 5 = 561
        // bytes, half of a 10-byte delimiter, so frame 5 is not indexed. The second leaves 484 +
        // 30 = 514, which keeps the delimiters of frame 1 and loses its sample entry. The third
        // ends the file at 415, where frame 0 would begin.
        std::vector< VCase > const Cases = {
            {"inside the last frame's delimiter", R1KTest::TABLE_AT - R1KTest::FRAME5_AT - 5, {0, 1}, 99},
            {"inside the second frame's data", R1KTest::TABLE_AT - R1KTest::FRAME1_AT - 30, {0, 1}, 1},
            {"no frame at all", R1KTest::TABLE_AT - R1KTest::FRAME0_AT, {}, 99},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            R1KIO::VR1KImport Import;
            // Open must succeed in each case, even when the rebuild finds no frame and the index
            // stays empty.
            ASSERT_TRUE(Import.Open(WithBytes(Unfinished(rCase.m_Cut)), true));
            std::vector< unsigned > Numbers;
            Import.FrameNumbers(Numbers);
            EXPECT_EQ(Numbers, rCase.m_Numbers);
            EXPECT_EQ(Import.NumberOfFrames(), rCase.m_Numbers.size());
            for (unsigned Index = 0; Index < Numbers.size(); ++Index)
            {
                VRecordingReceiver Receiver(true);
                // Each indexed frame must read except the one named by the case; 99 lies beyond
                // the indexes here, so with it every frame has to read.
                EXPECT_EQ(Import.ReadFrameByIndex(Index, Receiver), Index != rCase.m_Unreadable);
            }
        }
    }

    // Version 1 stores frame positions in the table as 32-bit values, so an entry takes 8 bytes
    // instead of 12 and the table 4 + 3 x 8 = 28 bytes instead of 40.
    TEST_F(R1KImportTest, VersionOneReadsA32BitIndex)
    {
        TBytes Bytes = R1KTest::FixtureBytes();
        Put(Bytes, 0, 1, 4);
        // Only the table is replaced. It starts at 606 as before, so the index position in the
        // header, still 64 bits wide, and the positions of the frames remain right.
        Bytes.resize(R1KTest::TABLE_AT);
        VBytes Table;
        Table.U32(3).U32(0).U32(R1KTest::FRAME0_AT).U32(1).U32(R1KTest::FRAME1_AT).U32(5).U32(R1KTest::FRAME5_AT);
        Bytes.insert(Bytes.end(), Table.Bytes().begin(), Table.Bytes().end());

        R1KIO::VR1KImport Import;
        ASSERT_TRUE(Import.Open(WithBytes(Bytes), false));
        std::vector< unsigned > Numbers;
        Import.FrameNumbers(Numbers);
        EXPECT_EQ(Numbers, (std::vector< unsigned >{0, 1, 5}));
        VRecordingReceiver Receiver(true);
        ASSERT_TRUE(Import.ReadFrame(5, Receiver));
        ExpectFrame(Receiver, R1KTest::FixtureFrames()[2]);
        // The receiver is used a second time, and ExpectFrame compares its whole maps, so the
        // records of frame 5 are dropped first.
        Receiver.Clear();
        ASSERT_TRUE(Import.ReadFrame(1, Receiver));
        ExpectFrame(Receiver, R1KTest::FixtureFrames()[1]);
    }

    TEST_F(R1KImportTest, HeaderFaultsAndVersionsRefused)
    {
        struct VCase
        {
            char const* m_pName;
            std::size_t m_At;
            std::uint64_t m_Value;
            int m_Width;
            // Since 0 means the whole file, the smallest cut is to 1 byte, which is already too
            // short for the 4-byte version.
            std::size_t m_Size; // the file cut to this size; 0: whole
            bool m_bOpens;
            TErrors m_Errors;
        };
        // Cases that only cut the file write version 2 over itself, which changes nothing. The cut
        // to 60 bytes ends inside the format field that starts at 54, the one to 200 inside the
        // first source set, which runs from 128 to 278. The frame count of 4 is refused because
        // the table holds 3 entries. An empty error list means that Open fails without leaving a
        // text.
        std::vector< VCase > const Cases = {
            {"version 3", 0, 3, 4, 0, false, {"Cannot read R2K files of version 3."}},
            {"the reserved tag", 0, 0x44565352, 4, 0, false, {}},
            {"empty file", 0, 2, 4, 1, false, {}},
            {"frame count disagrees with the index", FRAME_COUNT_AT, 4, 4, 0, false,
             {"Corrupt file (index table wrong length)."}},
            {"data position unset", DATA_POSITION_AT, ~std::uint64_t(0), 8, 0, false,
             {"Invalid file header (data offset)."}},
            {"index position past the end", INDEX_POSITION_AT, 5000, 8, 0, false,
             {"Could not find the index table in the file.", "Failed to read or rebuild index table."}},
            {"cut inside the header", 0, 2, 4, 60, false, {"Error Reading File Header."}},
            {"cut inside the source sets", 0, 2, 4, 200, false, {"Error Reading File Header."}},
            {"index table cut short", 0, 2, 4, R1KTest::FILE_BYTES - 1, false,
             {"Could not find the index table in the file.", "Failed to read or rebuild index table."}},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            TBytes Bytes = R1KTest::FixtureBytes();
            Put(Bytes, rCase.m_At, rCase.m_Value, rCase.m_Width);
            if (rCase.m_Size != 0)
            {
                // The cut comes after the patch, so a case can give offsets of the whole file
                // without at() throwing.
                Bytes.resize(rCase.m_Size);
            }
            R1KIO::VR1KImport Import;
            EXPECT_EQ(Import.Open(WithBytes(Bytes), false), rCase.m_bOpens);
            EXPECT_FALSE(Import.IsOpen());
            EXPECT_EQ(Errors(Import), rCase.m_Errors);
        }
    }

    // A frame count of 0 leaves a text but does not make Open fail when the index table is there;
    // a text in the list is thus no sign that the file was refused.
    TEST_F(R1KImportTest, AFileWithoutFramesOpensWithItsText)
    {
        std::string const Path = m_Dir.File("empty.r1k");
        ASSERT_TRUE(WriteWithWriter(Path, R1KTest::FixtureSources(), {}));
        R1KIO::VR1KImport Import;
        ASSERT_TRUE(Import.Open(Path, false));
        EXPECT_EQ(Errors(Import), TErrors{"Invalid file header (number of frames)."});
        unsigned First = 9;
        unsigned Last = 9;
        EXPECT_FALSE(Import.FrameNumberInclusiveRange(First, Last));
        // The outputs are set even though the call returns false: 1 to 0 is an empty range, so a
        // loop from First to Last runs zero times.
        EXPECT_EQ(First, 1u);
        EXPECT_EQ(Last, 0u);
        VRecordingReceiver Receiver(true);
        EXPECT_FALSE(Import.ReadFrameByIndex(0, Receiver));
        // Only the last text is checked, because the one left by Open is still in front of it.
        EXPECT_EQ(Errors(Import).back(), "There is no frame index 0 in the file.");
    }

    TEST_F(R1KImportTest, WithoutTheFramePeriodFieldThePeriodIsZero)
    {
        // The fixture without its 14-byte period field; every position after it moves back by 14.
        TBytes Bytes = R1KTest::FixtureBytes();
        // The field covers bytes 24 to 37: a 2-byte tag, a 4-byte length and the 8-byte period.
        Bytes.erase(Bytes.begin() + 24, Bytes.begin() + 38);
        // The two header values have moved themselves and also point 14 bytes too far: the index
        // position now lies at 62 and becomes 592, the data position lies at 76 and becomes 401.
        Put(Bytes, INDEX_POSITION_AT - 14, R1KTest::TABLE_AT - 14, 8);
        Put(Bytes, DATA_POSITION_AT - 14, R1KTest::FRAME0_AT - 14, 8);
        std::size_t const Table = R1KTest::TABLE_AT - 14;
        for (std::size_t Entry = 0; Entry < 3; ++Entry)
        {
            // Skips the 4-byte entry count, the 12-byte entries before this one and its 4-byte
            // frame number. For entry 0 that is 592 + 4 + 0 + 4 = 600, where 415 becomes 401. The
            // delimiters inside the frames hold lengths, not positions, and stay as they are.
            std::size_t const At = Table + 4 + 12 * Entry + 4;
            Put(Bytes, At, FileIOTest::LittleEndianAt(Bytes, At, 8) - 14, 8);
        }
        R1KIO::VR1KImport Import;
        ASSERT_TRUE(Import.Open(WithBytes(Bytes), false));
        EXPECT_EQ(Import.FramePeriod().Tick(), 0);
        for (unsigned Index = 0; Index < 3; ++Index)
        {
            VRecordingReceiver Receiver(true);
            ASSERT_TRUE(Import.ReadFrameByIndex(Index, Receiver));
            ExpectFrame(Receiver, R1KTest::FixtureFrames()[Index]);
        }
        EXPECT_EQ(Errors(Import), TErrors{});
    }

    // Frame 1 of the fixture: delimiter at +0, set 0 at +10, its block delimiter at +20 (count at +26),
    // its one entry at +30 (length 10, byte count 2, bytes AA BB).
    TEST_F(R1KImportTest, DamagedFramesFailBeforeTheReceiverIsAsked)
    {
        std::size_t const F1 = R1KTest::FRAME1_AT;
        struct VCase
        {
            char const* m_pName;
            std::vector< std::tuple< std::size_t, std::uint64_t, int > > m_Patches;
            char const* m_pError; // the text added, or null for none
        };
        // Where two fields depend on each other, both are patched so that only the intended check
        // can refuse them: entry length 12 goes with byte count 4, since 12 - 8 = 4, but the block
        // has just 10 bytes left. Likewise 0xFFFFFFFF - 8 = 0xFFFFFFF7. The last case patches the
        // position in the second table entry, at 606 + 4 + 12 + 4 = 626.
        std::vector< VCase > const Cases = {
            {"frame number differs from the index", {{F1 + 6, 7, 4}}, "Frame in index was not present."},
            {"not a frame delimiter", {{F1, 0xAAAA, 2}}, "Could not read frame."},
            {"frame skip length 0", {{F1 + 2, 0, 4}}, "Could not read frame."},
            {"source set index differs", {{F1 + 16, 1, 4}}, nullptr},
            {"block ends beyond its set", {{F1 + 22, 11, 4}}, nullptr},
            {"byte count is not length minus 8", {{F1 + 34, 3, 4}}, nullptr},
            {"entry runs past its block", {{F1 + 30, 12, 4}, {F1 + 34, 4, 4}}, nullptr},
            {"entry beyond the block's sample count", {{F1 + 26, 0, 4}}, nullptr},
            {"huge byte count", {{F1 + 30, 0xFFFFFFFF, 4}, {F1 + 34, 0xFFFFFFF7, 4}}, nullptr},
            {"frame position beyond any seek", {{R1KTest::TABLE_AT + 4 + 12 + 4, std::uint64_t(1) << 63, 8}}, nullptr},
        };
        for (VCase const& rCase : Cases)
        {
            SCOPED_TRACE(rCase.m_pName);
            TBytes Bytes = R1KTest::FixtureBytes();
            for (auto const& [At, Value, Width] : rCase.m_Patches)
            {
                Put(Bytes, At, Value, Width);
            }
            R1KIO::VR1KImport Import;
            // The damage lies in a frame or in the position of one, and Open does not look at
            // either, so it must succeed; the fault appears only when frame 1 is read.
            ASSERT_TRUE(Import.Open(WithBytes(Bytes), false));
            VRecordingReceiver Receiver(true);
            EXPECT_FALSE(Import.ReadFrameByIndex(1, Receiver));
            // Lengths are checked before a buffer is requested, so a receiver is never asked to
            // provide room for a size that the file only claims.
            EXPECT_TRUE(Receiver.m_Asked.empty());
            TErrors const Texts = Errors(Import);
            // Some faults fail the read without a text, so callers must go by the return value and
            // not by the error list.
            EXPECT_EQ(Texts, rCase.m_pError ? TErrors{rCase.m_pError} : TErrors{});
            // The other frames still read.
            VRecordingReceiver Other(true);
            // Frame 5 is found through its own index entry, not by stepping over frame 1, so a
            // failed read must not spoil the next one.
            EXPECT_TRUE(Import.ReadFrameByIndex(2, Other));
        }
    }

    // A frame number that is not in the file is an ordinary miss, as numbers may have gaps, and
    // leaves no text. An index past the end does leave one. In neither case is the receiver asked
    // for anything.
    TEST_F(R1KImportTest, LookupsOutsideTheIndex)
    {
        R1KIO::VR1KImport Import;
        ASSERT_TRUE(Import.Open(WriterFixture(), false));
        VRecordingReceiver Receiver(true);
        EXPECT_FALSE(Import.ReadFrame(4, Receiver));
        EXPECT_EQ(Errors(Import), TErrors{});
        EXPECT_FALSE(Import.ReadFrameByIndex(3, Receiver));
        EXPECT_EQ(Errors(Import), TErrors{"There is no frame index 3 in the file."});
        EXPECT_TRUE(Receiver.m_Asked.empty());
    }

    TEST_F(R1KImportTest, ReopeningStartsFromACleanState)
    {
        std::vector< R1KIO::VSourceInfo > OneSource(1);
        OneSource[0].m_Id = 9;
        std::vector< VFixtureFrame > const Frames = {{3, {std::vector< TBytes >{{0x5A}}}}};
        std::string const Second = m_Dir.File("second.r1k");
        ASSERT_TRUE(WriteWithWriter(Second, OneSource, Frames));

        R1KIO::VR1KImport Import;
        EXPECT_FALSE(Import.Open(WithBytes(Unfinished(0)), false)); // leaves its texts
        ASSERT_TRUE(Import.Open(WriterFixture(), false));
        // Opening while a file is open is refused without a text and leaves the current file
        // alone; Close has to come first.
        EXPECT_FALSE(Import.Open(Second, false)); // still open
        Import.Close();
        ASSERT_TRUE(Import.Open(Second, false));
        EXPECT_EQ(Import.NumberOfSources(), 1u);
        std::vector< R1KIO::VSourceInfo > Sources;
        Import.Sources(Sources);
        // The single source must replace the two of the file before it, not be added to them.
        EXPECT_EQ(Sources, OneSource);
        std::vector< unsigned > Numbers;
        Import.FrameNumbers(Numbers);
        EXPECT_EQ(Numbers, std::vector< unsigned >{3});
        VRecordingReceiver Receiver(true);
        ASSERT_TRUE(Import.ReadFrame(3, Receiver));
        ExpectFrame(Receiver, Frames[0]);
        // All three come from the failed Open at the start. Neither Close nor a successful Open
        // clears the list, and the refused Open added nothing.
        EXPECT_EQ(Errors(Import).size(), 3u); // the first file's texts stay
    }
}
