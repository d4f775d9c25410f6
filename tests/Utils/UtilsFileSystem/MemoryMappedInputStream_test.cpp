/*
 * Checks the memory-mapped input stream: which parts of a file it maps, which views it keeps, and
 * how position, end and failure behave. The fixture installs a test mapping layer that counts
 * layers and views, so tests can tell a reused view from a newly mapped one. Files are filled with
 * a pattern computed from the offset, which lets a read at any place be verified without keeping a
 * copy of the file. Streams must be gone by the end of the test body, because the counters are
 * balanced right after it.
 */
#include "Utils/UtilsFileSystem/VMemoryMappedInputStream.h"

#include "TempDirectory.h"
#include "TestMappingLayer.h"
#include "TestObservers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using UtilsFileSystem::VMemoryMappedInputStream;
using UtilsFileSystemTest::TestMappingState;

namespace
{
constexpr std::uint64_t MiB = 1048576;

// The low byte of offset * 7 repeats every 256 bytes, so the MiB number is mixed in to tell pages
// apart. Offset 5 gives 35, while offset 1048576 + 5 gives 35 ^ 1 = 34; a read served from the
// wrong page is noticed.
std::uint8_t PatternByte(std::uint64_t i_Offset)
{
    return static_cast<std::uint8_t>((i_Offset * 7) ^ (i_Offset >> 20));
}

class MemoryMappedInputStream : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.IsValid()); }
    void TearDown() override
    {
        // The test's streams are already destroyed here, so a layer still alive or a view without
        // its close is a leak.
        EXPECT_EQ(TestMappingState().m_LiveLayers, 0);
        EXPECT_EQ(TestMappingState().m_ViewsClosed, TestMappingState().m_ViewsMade);
    }

    // Makes the file hold the pattern bytes [0, i_Length), appending to what it holds.
    boost::filesystem::path GrowFile(std::uint64_t i_Length)
    {
        boost::filesystem::path const Path = m_Dir / "mapped.bin";
        // Continues from the present size, so the pattern has no seam. If the file is already long
        // enough nothing is added, and the call just returns its path.
        std::uint64_t const From = boost::filesystem::exists(Path) ? boost::filesystem::file_size(Path) : 0;
        std::vector<char> Bytes;
        for (std::uint64_t Offset = From; Offset < i_Length; ++Offset)
        {
            Bytes.push_back(static_cast<char>(PatternByte(Offset)));
        }
        std::ofstream(Path.native(), std::ios::binary | std::ios::app).write(Bytes.data(), Bytes.size());
        return Path;
    }

    // Reads i_Count bytes at i_Position and checks them against the pattern.
    static ::testing::AssertionResult ReadsPattern(VMemoryMappedInputStream& io_rStream, std::uint64_t i_Position,
                                                   std::size_t i_Count)
    {
        std::vector<std::uint8_t> Bytes(i_Count);
        // The position is set first on purpose: besides choosing the place, it clears a failure
        // left by an earlier read, provided the place lies within the file.
        if (!io_rStream.SetPosition(i_Position) || !io_rStream.Read(Bytes.data(), i_Count))
        {
            return ::testing::AssertionFailure() << "read of " << i_Count << " at " << i_Position << " failed";
        }
        for (std::size_t Index = 0; Index < i_Count; ++Index)
        {
            if (Bytes[Index] != PatternByte(i_Position + Index))
            {
                return ::testing::AssertionFailure() << "byte " << i_Position + Index << " differs";
            }
        }
        // A correct copy is not enough; the position must also stand right behind the last byte
        // read.
        if (io_rStream.GetPosition() != i_Position + i_Count)
        {
            return ::testing::AssertionFailure() << "position not advanced";
        }
        return ::testing::AssertionSuccess();
    }

    UtilsFileSystemTest::VTempDirectory m_Dir;
    // Members are destroyed in reverse order, so the test layer goes away before the directory
    // with the mapped files does.
    UtilsFileSystemTest::VTestMappingLayerScope m_Layer;
};
} // namespace

// Stands outside the fixture, so no test layer is installed and the stream meets the system's own,
// with which Open is expected to fail.
TEST(MemoryMappedInputStreamProduction, TheSystemsMappingLayerOpensNothing)
{
    UtilsFileSystemTest::VTempDirectory const Dir;
    boost::filesystem::path const Path = Dir / "plain.bin";
    std::ofstream(Path.native(), std::ios::binary) << "abc";
    VMemoryMappedInputStream Stream(16, 2);
    EXPECT_FALSE(Stream.Open(Path));
    EXPECT_FALSE(Stream.IsOpen());
    EXPECT_FALSE(Stream.Good());
    EXPECT_FALSE(Stream.EndOfData());
    std::uint64_t Value = 7;
    EXPECT_FALSE(Stream.Size(Value));
    EXPECT_FALSE(Stream.GetPosition(Value));
    EXPECT_FALSE(Stream.SetPosition(0));
    // Neither Size nor GetPosition wrote to its output while the stream was closed.
    EXPECT_EQ(Value, 7u);
    char Byte = 0;
    EXPECT_FALSE(Stream.Read(&Byte, 1));
    EXPECT_FALSE(Stream.Close());
}

TEST_F(MemoryMappedInputStream, OneViewCoversTheWholeFileAndEveryReadUsesIt)
{
    // Created outside the inner block so that it outlives the stream and also catches what is
    // logged while the stream closes.
    UtilsFileSystemTest::VLogRecorder const Log;
    UtilsFileSystemTest::VSystemDebugLevel const DebugLevel;
    {
        VMemoryMappedInputStream Stream(1, 2);
        ASSERT_TRUE(Stream.Open(GrowFile(2 * MiB)));
        EXPECT_TRUE(Stream.Good());
        std::uint64_t Size = 0;
        ASSERT_TRUE(Stream.Size(Size));
        EXPECT_EQ(Size, 2 * MiB);
        // Ends exactly at the last byte. EndOfData is then true although no read has failed.
        EXPECT_TRUE(ReadsPattern(Stream, 2 * MiB - 100, 100));
        EXPECT_TRUE(Stream.EndOfData());
        EXPECT_TRUE(ReadsPattern(Stream, 0, 10));
        EXPECT_TRUE(ReadsPattern(Stream, MiB - 5, 10)); // across what would be a page boundary
        EXPECT_TRUE(ReadsPattern(Stream, 0, 2 * MiB));
        // The four reads, from the end, the start, the middle and the whole length, all used the
        // view made by Open.
        EXPECT_EQ(TestMappingState().m_ViewsMade, 1);
        EXPECT_TRUE(Stream.Close());
        EXPECT_FALSE(Stream.Close());
    }
    std::vector<std::string> const Lines = Log.Lines();
    // The line must occur exactly once, even though Close is called twice and the destructor runs
    // afterwards.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                         "6:System -> VMemoryMappedInputStream stats: 1 swaps, 3 pages in file."),
              1);
}

TEST_F(MemoryMappedInputStream, PagesOfAGrowingFileAreKeptMostRecentlyUsedFirst)
{
    VMemoryMappedInputStream Stream(1, 2);
    ASSERT_TRUE(Stream.Open(GrowFile(MiB))); // page A: [0, 1 MiB), the whole file at open
    // The file grows after Open, so the reads below also require the stream to accept offsets
    // beyond the length it found when opening.
    GrowFile(3 * MiB + 1000);

    // The kept pages, front first, go through these states: B A after this read, A B when A is
    // used again, C A once B is dropped, A C after the next use of A, and B A when B has to be
    // mapped afresh in place of C. Only the reads that bring in B, C and then B again raise the
    // count, from 1 to 4.
    EXPECT_TRUE(ReadsPattern(Stream, MiB + MiB / 2, 64)); // maps B [1, 2) in front of A
    EXPECT_EQ(TestMappingState().m_ViewsMade, 2);
    EXPECT_TRUE(ReadsPattern(Stream, MiB / 2, 64)); // A comes to the front, nothing mapped
    EXPECT_EQ(TestMappingState().m_ViewsMade, 2);
    EXPECT_TRUE(ReadsPattern(Stream, 2 * MiB + 10, 64)); // neither: B, the last, is unmapped for C [2, 3)
    EXPECT_EQ(TestMappingState().m_ViewsMade, 3);
    EXPECT_EQ(TestMappingState().m_ViewsClosed, 1);
    EXPECT_TRUE(ReadsPattern(Stream, 100, 64)); // A was kept
    EXPECT_EQ(TestMappingState().m_ViewsMade, 3);
    EXPECT_TRUE(ReadsPattern(Stream, MiB + 10, 64)); // B was not
    EXPECT_EQ(TestMappingState().m_ViewsMade, 4);

    // A read across three pages, ending in the short last page [3 MiB, 3 MiB + 1000).
    EXPECT_TRUE(ReadsPattern(Stream, MiB - 10, 2 * MiB + 500));
    // 3 MiB + 990 + 10 is exactly the file's length, so the end is reported after a read that
    // succeeded. The longer read before it touches more pages than the two kept at a time, so it
    // cannot hold all its views at once.
    EXPECT_TRUE(ReadsPattern(Stream, 3 * MiB + 990, 10));
    EXPECT_TRUE(Stream.EndOfData());
}

TEST_F(MemoryMappedInputStream, AFileThatCannotBeMappedWholeOpensButEveryReadFails)
{
    UtilsFileSystemTest::VRecordingAssertHandler const Asserts;
    // The limit of 1 MiB is below the 3 MiB of the file, so the view over the whole file cannot be
    // made; Open still returns true.
    TestMappingState().m_MaximumViewLength = MiB;
    VMemoryMappedInputStream Stream(1, 2);
    ASSERT_TRUE(Stream.Open(GrowFile(3 * MiB)));
    char Byte = 0;
    EXPECT_FALSE(Stream.Read(&Byte, 1));
    EXPECT_FALSE(Stream.Good());
    // Setting a valid position makes the stream good again but does not bring back a view, so the
    // next read fails as the first did.
    EXPECT_TRUE(Stream.SetPosition(0));
    EXPECT_TRUE(Stream.Good());
    EXPECT_FALSE(Stream.Read(&Byte, 1));
    std::vector<std::string> const Messages = Asserts.Messages();
    // These are the texts of the asserted expressions. They are searched for, not indexed, so
    // their order and number are left open.
    EXPECT_NE(std::find(Messages.begin(), Messages.end(), "pData"), Messages.end());
    EXPECT_NE(std::find(Messages.begin(), Messages.end(), "!m_Pages.empty()"), Messages.end());
}

TEST_F(MemoryMappedInputStream, AReadPastTheEndFailsUntilThePositionReturnsIntoTheFile)
{
    std::uint64_t const Length = MiB / 2;
    VMemoryMappedInputStream Stream(1, 2);
    ASSERT_TRUE(Stream.Open(GrowFile(Length)));
    std::vector<char> Bytes(20);

    ASSERT_TRUE(Stream.SetPosition(Length - 10));
    // Unlike a refused request, this failed read does move the position: it starts at Length - 10,
    // takes the ten bytes that exist and stops at Length.
    EXPECT_FALSE(Stream.Read(Bytes.data(), 20)); // the 10 bytes there are copied, then the end
    EXPECT_EQ(Stream.GetPosition(), Length);
    EXPECT_FALSE(Stream.Good());
    // While the stream is in the failed state even an empty read is refused; after the recovery
    // below the same call succeeds.
    EXPECT_FALSE(Stream.Read(Bytes.data(), 0));

    ASSERT_TRUE(Stream.SetPosition(Length + 5)); // beyond the end: still failed
    EXPECT_FALSE(Stream.Good());
    EXPECT_TRUE(Stream.EndOfData());
    ASSERT_TRUE(Stream.SetPosition(Length)); // at the end: recovered, but nothing to read
    EXPECT_TRUE(Stream.Good());
    EXPECT_TRUE(Stream.Read(Bytes.data(), 0));
    EXPECT_FALSE(Stream.Read(Bytes.data(), 1));
    // The one-byte read just before has failed again, and the SetPosition inside ReadsPattern is
    // what makes this read possible.
    EXPECT_TRUE(ReadsPattern(Stream, 0, 20));
}

TEST_F(MemoryMappedInputStream, AMovedStreamContinuesWhereTheOldOneStood)
{
    VMemoryMappedInputStream First(1, 2);
    ASSERT_TRUE(First.Open(GrowFile(MiB)));
    EXPECT_TRUE(ReadsPattern(First, 0, 100));

    VMemoryMappedInputStream Second(std::move(First));
    EXPECT_FALSE(First.IsOpen());
    EXPECT_FALSE(First.Close());
    std::vector<std::uint8_t> Bytes(4);
    // No position is set first, so the read goes on at 100, where First stopped. The expected byte
    // is 700 modulo 256, which is 188.
    ASSERT_TRUE(Second.Read(Bytes.data(), 4));
    EXPECT_EQ(Bytes[0], PatternByte(100));

    // Built with other arguments than Second, so the assignment is tried between streams that were
    // set up differently.
    VMemoryMappedInputStream Third(4, 1);
    ASSERT_TRUE(Third.Open(GrowFile(MiB)));
    Third = std::move(Second); // closes Third's own file first
    // 100 bytes read through First and 4 through Second; the position moves along with the file.
    EXPECT_EQ(Third.GetPosition(), 104u);
    EXPECT_TRUE(ReadsPattern(Third, 500, 10));
    // Only the layer taken over from Second is left: the one Third opened for itself was released,
    // and the two moved-from streams hold none.
    EXPECT_EQ(TestMappingState().m_LiveLayers, 1);
}
