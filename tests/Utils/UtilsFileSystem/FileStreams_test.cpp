/*
 * Exercises the buffered file streams by preparing small files, acting on them through a stream
 * and often reading the result back with the standard library, which knows nothing of the streams'
 * own buffers. The fixture notes the number of live file buffers before the test body runs, and
 * the same number must be there once the body's local streams are gone. Bytes written may stay in
 * a stream's buffer until Flush or Close, so the moment at which a test looks at the file on disk
 * is part of what it checks.
 */
#include "Utils/UtilsFileSystem/FileAccess.h"
#include "Utils/UtilsFileSystem/VFileInputStream.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include "Core/IOInterface/ZELIO.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using UtilsFileSystem::VFileInputStream;
using UtilsFileSystem::VFileOutputStream;
using UtilsFileSystemTest::VTempDirectory;

namespace
{
class FileStreams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.IsValid());
        m_Baseline = UtilsFileSystem::Detail::OwnedFileBufferCount();
    }
    // Runs after the test body has returned and its local streams are destroyed, so a buffer that
    // a close, move or destructor failed to free shows up here.
    void TearDown() override { EXPECT_EQ(UtilsFileSystem::Detail::OwnedFileBufferCount(), m_Baseline); }

    boost::filesystem::path WriteFile(char const* i_pName, std::string const& i_rContents)
    {
        boost::filesystem::path const Path = m_Dir / i_pName;
        // The temporary stream is destroyed at the end of this statement, so the contents are
        // written out before the path is handed back.
        std::ofstream(Path.native(), std::ios::binary) << i_rContents;
        return Path;
    }
    // Sees only what has reached the file, not what a stream still holds in its buffer; the
    // buffering tests rely on that. A file that cannot be opened reads as an empty string.
    static std::string Contents(boost::filesystem::path const& i_rPath)
    {
        std::ifstream Stream(i_rPath.native(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
    }
    // Counted relative to the baseline, so buffers owned before the test began do not disturb the
    // numbers.
    std::size_t OpenBuffers() const { return UtilsFileSystem::Detail::OwnedFileBufferCount() - m_Baseline; }

    VTempDirectory m_Dir;
    std::size_t m_Baseline = 0;
};
} // namespace

TEST_F(FileStreams, ReadsWholeBlocksOnlyAndReportsTheEnd)
{
    VFileInputStream Stream;
    ASSERT_TRUE(Stream.Open(WriteFile("in.bin", "abcdefgh")));
    char Buffer[10] = {};
    // A read of nothing is refused even on an open stream, whereas ReadAt and the output stream's
    // Write accept a length of zero.
    EXPECT_FALSE(Stream.Read(Buffer, 0));
    ASSERT_TRUE(Stream.Read(Buffer, 4));
    EXPECT_EQ(std::string(Buffer, 4), "abcd");
    EXPECT_FALSE(Stream.EndOfData());
    // Four of the eight bytes are left, so a request for ten comes up short: that counts as a
    // failure and raises the end state.
    EXPECT_FALSE(Stream.Read(Buffer, 10));
    EXPECT_TRUE(Stream.EndOfData());
    EXPECT_TRUE(Stream.Close());
    EXPECT_FALSE(Stream.Close());
    EXPECT_FALSE(Stream.Read(Buffer, 1));
    // The end state does not outlive the file: a closed stream is not at its end.
    EXPECT_FALSE(Stream.EndOfData());
}

TEST_F(FileStreams, PositioningWorksOnlyWhileOpen)
{
    VFileInputStream Closed;
    // The odd starting value tells "set to zero" from "left alone": on a closed stream Size clears
    // its output, while GetPosition does not touch it.
    std::uint64_t Value = 77;
    EXPECT_FALSE(Closed.Size(Value));
    EXPECT_EQ(Value, 0u);
    Value = 77;
    EXPECT_FALSE(Closed.GetPosition(Value));
    EXPECT_EQ(Value, 77u);
    EXPECT_FALSE(Closed.SetPosition(0));

    VFileInputStream Stream;
    ASSERT_TRUE(Stream.Open(WriteFile("in.bin", "0123456789")));
    // Moving to 6 before asking for the size would expose a Size that seeks to the end and does
    // not come back.
    ASSERT_TRUE(Stream.SetPosition(6));
    std::uint64_t Size = 0;
    ASSERT_TRUE(Stream.Size(Size));
    EXPECT_EQ(Size, 10u);
    std::uint64_t Position = 0;
    ASSERT_TRUE(Stream.GetPosition(Position));
    EXPECT_EQ(Position, 6u); // Size leaves the position where it was
    char Digit = 0;
    ASSERT_TRUE(Stream.Read(&Digit, 1));
    EXPECT_EQ(Digit, '6');
    EXPECT_TRUE(Stream.SetPosition(1000)); // past the end is allowed
    // File offsets are signed, so the largest unsigned 64-bit value has no valid offset to map to
    // and must be refused.
    EXPECT_FALSE(Stream.SetPosition(std::numeric_limits<std::uint64_t>::max()));
}

// A positioned read goes past the stream's buffer: buffered reads continue where they stood, and a
// read at a position does not see beyond the end of the file.
TEST_F(FileStreams, ReadAtLeavesThePositionAndTheBufferedReadsAlone)
{
    VFileInputStream Stream;
    char Buffer[8] = {};
    EXPECT_FALSE(Stream.ReadAt(0, Buffer, 1)); // closed
    ASSERT_TRUE(Stream.Open(WriteFile("in.bin", "0123456789")));
    ASSERT_TRUE(Stream.Read(Buffer, 2)); // the stream's buffer now holds the file
    EXPECT_TRUE(Stream.ReadAt(5, Buffer, 0));
    ASSERT_TRUE(Stream.ReadAt(6, Buffer, 4));
    EXPECT_EQ(std::string(Buffer, 4), "6789");
    ASSERT_TRUE(Stream.ReadAt(0, Buffer, 3));
    EXPECT_EQ(std::string(Buffer, 3), "012");
    // Bytes 7 to 9 exist but 7 + 4 = 11 passes the length of 10; a partial result is not accepted.
    EXPECT_FALSE(Stream.ReadAt(7, Buffer, 4));
    EXPECT_FALSE(Stream.ReadAt(10, Buffer, 1));
    // Position plus length wraps round to 0 here, so an end check that simply added the two would
    // let this read through.
    EXPECT_FALSE(Stream.ReadAt(std::numeric_limits<std::uint64_t>::max(), Buffer, 1));
    std::uint64_t Position = 0;
    // Still 2, from the one buffered read above; the next buffered read therefore yields "234",
    // whatever the positioned reads fetched between.
    ASSERT_TRUE(Stream.GetPosition(Position));
    EXPECT_EQ(Position, 2u);
    ASSERT_TRUE(Stream.Read(Buffer, 3));
    EXPECT_EQ(std::string(Buffer, 3), "234");
    EXPECT_FALSE(Stream.EndOfData());
}

TEST_F(FileStreams, OpenOnAnOpenStreamKeepsTheFirstFileAndTouchesNothing)
{
    boost::filesystem::path const Second = WriteFile("second.bin", "keep me");
    VFileOutputStream Output;
    ASSERT_TRUE(Output.Open(m_Dir / "first.bin"));
    // The refusal has to come before the second file is opened, because opening it for output
    // would already cut it to nothing.
    EXPECT_FALSE(Output.Open(Second));
    EXPECT_EQ(Contents(Second), "keep me"); // not truncated by the refused open
    ASSERT_TRUE(Output.Write("1", 1));
    ASSERT_TRUE(Output.Close());
    EXPECT_EQ(Contents(m_Dir / "first.bin"), "1");

    VFileInputStream Input;
    ASSERT_TRUE(Input.Open(m_Dir / "first.bin"));
    // The second file begins with 'k', so reading '1' below proves that the stream still belongs
    // to the first.
    EXPECT_FALSE(Input.Open(Second));
    char Byte = 0;
    ASSERT_TRUE(Input.Read(&Byte, 1));
    EXPECT_EQ(Byte, '1');
    EXPECT_FALSE(Input.Open(m_Dir / "missing.bin"));
}

TEST_F(FileStreams, OutputTruncatesAndSeekingBackOverwrites)
{
    // The old text is 26 bytes long against the 8 written below, so a missing truncation would
    // leave a visible tail.
    boost::filesystem::path const Path = WriteFile("out.bin", "old contents that are long");
    VFileOutputStream Stream;
    ASSERT_TRUE(Stream.Open(Path));
    EXPECT_TRUE(Stream.Write(nullptr, 0));
    ASSERT_TRUE(Stream.Write("abcdefgh", 8));
    std::uint64_t Position = 0;
    ASSERT_TRUE(Stream.GetPosition(Position));
    EXPECT_EQ(Position, 8u);
    // Going back to offset 2 makes "XY" replace "cd". The write ends at 4, inside the file, so the
    // size stays 8.
    ASSERT_TRUE(Stream.SetPosition(2));
    ASSERT_TRUE(Stream.Write("XY", 2));
    std::uint64_t Size = 0;
    ASSERT_TRUE(Stream.Size(Size));
    EXPECT_EQ(Size, 8u);
    ASSERT_TRUE(Stream.Flush());
    ASSERT_TRUE(Stream.Close());
    EXPECT_EQ(Contents(Path), "abXYefgh");
    EXPECT_FALSE(Stream.Write("a", 1));
    EXPECT_FALSE(Stream.Flush());
}

TEST_F(FileStreams, MovingHandsTheFileOverAndLeavesTheSourceClosed)
{
    VFileOutputStream First;
    ASSERT_TRUE(First.Open(m_Dir / "a.bin"));
    VFileOutputStream Second(std::move(First));
    // Looking at the moved-from stream is intended: it must be closed, so that its destructor has
    // nothing left to release.
    EXPECT_FALSE(First.IsOpen());
    EXPECT_TRUE(Second.IsOpen());
    // One buffer, not two: it travels with the file instead of being allocated again by the new
    // owner.
    EXPECT_EQ(OpenBuffers(), 1u);

    VFileOutputStream Third;
    ASSERT_TRUE(Third.Open(m_Dir / "b.bin"));
    EXPECT_EQ(OpenBuffers(), 2u);
    Third = std::move(Second); // closes b.bin first
    EXPECT_EQ(OpenBuffers(), 1u);
    ASSERT_TRUE(Third.Write("x", 1));
    {
        VFileInputStream Reader;
        ASSERT_TRUE(Reader.Open(m_Dir / "b.bin"));
        VFileInputStream Taken = std::move(Reader);
        // One buffer belongs to Third and one to Taken; Reader gave its own away and holds none.
        EXPECT_EQ(OpenBuffers(), 2u);
    } // the destructor closes the file and frees its buffer
    EXPECT_EQ(OpenBuffers(), 1u);
    EXPECT_TRUE(Third.Close());
    // The file opened by First went through Second to Third, so the byte written by Third lands in
    // a.bin.
    EXPECT_EQ(Contents(m_Dir / "a.bin"), "x");
}

TEST_F(FileStreams, WritesAreHeldInTheEightMebibyteBuffer)
{
    // 4 << 20 is 4194304 bytes, half of the buffer, so nothing should reach the disk before Flush.
    std::vector<char> const Block(4 << 20, 'z');
    VFileOutputStream Stream;
    ASSERT_TRUE(Stream.Open(m_Dir / "big.bin"));
    ASSERT_TRUE(Stream.Write(Block.data(), Block.size()));
    EXPECT_EQ(boost::filesystem::file_size(m_Dir / "big.bin"), 0u);
    ASSERT_TRUE(Stream.Flush());
    EXPECT_EQ(boost::filesystem::file_size(m_Dir / "big.bin"), Block.size());
    EXPECT_TRUE(Stream.Close());
}

TEST_F(FileStreams, SmallWritesPastTheBufferKeepEveryByteInOrder)
{
    // A multiple of 3 that passes the buffer's end. With a buffer of 8388608 bytes it is (2796202
    // + 1000) * 3 = 8391606, and since 8388608 is not divisible by 3, one chunk straddles the
    // boundary.
    std::size_t const Total = (UtilsFileSystem::FILE_BUFFER_SIZE / 3 + 1000) * 3;
    VFileOutputStream Stream;
    ASSERT_TRUE(Stream.Open(m_Dir / "many.bin"));
    for (std::size_t Written = 0; Written < Total; Written += 3)
    {
        // Each chunk spells its own offset, lowest byte first: offset 0x012345 is stored as 45 23
        // 01. A lost, repeated or misplaced chunk therefore shows.
        unsigned char const Chunk[3] = {static_cast<unsigned char>(Written), static_cast<unsigned char>(Written >> 8),
                                        static_cast<unsigned char>(Written >> 16)};
        ASSERT_TRUE(Stream.Write(Chunk, 3));
    }
    // The position includes bytes still waiting in the buffer, not just those already in the file.
    std::uint64_t Position = 0;
    ASSERT_TRUE(Stream.GetPosition(Position));
    EXPECT_EQ(Position, Total);
    ASSERT_TRUE(Stream.Close());

    std::string const Written = Contents(m_Dir / "many.bin");
    ASSERT_EQ(Written.size(), Total);
    for (std::size_t Offset = 0; Offset < Total; Offset += 3)
    {
        // Stops at the first wrong chunk and prints its offset, as one shift would otherwise
        // report a failure for every chunk after it.
        ASSERT_EQ(static_cast<unsigned char>(Written[Offset]), static_cast<unsigned char>(Offset)) << Offset;
        ASSERT_EQ(static_cast<unsigned char>(Written[Offset + 2]), static_cast<unsigned char>(Offset >> 16)) << Offset;
    }
}

// Small writes copy straight into a fully buffered file's buffer; a file that is line buffered or unbuffered
// must still get the C library's own behaviour.
TEST_F(FileStreams, LineBufferedAndUnbufferedFilesKeepTheirFlushRules)
{
    // Opens up the protected file pointer so that the test can change the buffering mode behind
    // the stream's back.
    struct VExposedStream : VFileOutputStream
    {
        FILE* File() const { return m_pFile; }
    };
    VExposedStream Lines;
    ASSERT_TRUE(Lines.Open(m_Dir / "lines.txt"));
    // The C library wants setvbuf called after opening and before any other operation on the file,
    // hence its place ahead of the first Write.
    ASSERT_EQ(std::setvbuf(Lines.File(), nullptr, _IOLBF, 64), 0);
    ASSERT_TRUE(Lines.Write("ab\ncd", 5));
    // Only the text up to the newline goes out; "cd" waits until the next newline completes its
    // line.
    EXPECT_EQ(Contents(m_Dir / "lines.txt"), "ab\n");
    ASSERT_TRUE(Lines.Write("e", 1));
    ASSERT_TRUE(Lines.Write("\n", 1));
    EXPECT_EQ(Contents(m_Dir / "lines.txt"), "ab\ncde\n");

    VExposedStream Unbuffered;
    ASSERT_TRUE(Unbuffered.Open(m_Dir / "direct.bin"));
    ASSERT_EQ(std::setvbuf(Unbuffered.File(), nullptr, _IONBF, 0), 0);
    ASSERT_TRUE(Unbuffered.Write("x", 1));
    ASSERT_TRUE(Unbuffered.Write("yz", 2));
    // Read while the stream is still open and unflushed, so each write must have gone straight to
    // the file.
    EXPECT_EQ(Contents(m_Dir / "direct.bin"), "xyz");
    EXPECT_TRUE(Lines.Close());
    EXPECT_TRUE(Unbuffered.Close());
}

TEST_F(FileStreams, RecordSerialisationRunsOnTheFileStreams)
{
    std::vector<std::pair<std::uint32_t, std::uint64_t>> const Entries = {{1, 0x10}, {2, 0x0807060504030201}};
    VFileOutputStream Output;
    ASSERT_TRUE(Output.Open(m_Dir / "index.bin"));
    ASSERT_TRUE(ZEL::IO::Write(Output, Entries));
    ASSERT_TRUE(Output.Close());
    // A four-byte count, then a four-byte key and an eight-byte value per entry, lowest byte first
    // and without padding: 4 + 2 * 12 = 28. The length is given explicitly because the literal
    // contains zero bytes, at which it would otherwise end.
    std::string const Expected("\x02\x00\x00\x00"
                               "\x01\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00"
                               "\x02\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08",
                               28);
    EXPECT_EQ(Contents(m_Dir / "index.bin"), Expected);

    VFileInputStream Input;
    ASSERT_TRUE(Input.Open(m_Dir / "index.bin"));
    std::vector<std::pair<std::uint32_t, std::uint64_t>> Back;
    ASSERT_TRUE(ZEL::IO::Read(Input, Back));
    EXPECT_EQ(Back, Entries);
    std::uint32_t Extra = 0;
    // Fails only if reading the entries consumed all 28 bytes, so this also checks that nothing is
    // left over.
    EXPECT_FALSE(ZEL::IO::Read(Input, Extra));
}
