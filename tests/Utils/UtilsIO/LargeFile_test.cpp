/*
 * Tests VLargeFile, a file with one position for reading and writing, and the mapping layer behind
 * VMemoryMappedFile. Two separate states of VLargeFile matter: the good flag, which a failed
 * operation clears and a successful seek restores, and the loss of written bytes, which no later
 * call clears before Close reports it. Writes are buffered, so a refusal by the device may show
 * only at a later seek, size query or close. /dev/full, a directory and a pipe provide the
 * failures.
 */
#include "Utils/UtilsIO/VLargeFile.h"

#include "Utils/UtilsFileSystem/VMemoryMappedFile.h"

#include "tests/Utils/UtilsFileSystem/TempDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using UtilsFileSystemTest::VTempDirectory;
using UtilsFileSystemTest::WriteText;
using UtilsFileSystemTest::ReadText;
using UtilsIO::VLargeFile;
namespace fs = boost::filesystem;

namespace
{
class LargeFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Temp.IsValid());
        WriteText(m_Path, "0123456789");
    }

    VTempDirectory m_Temp;
    // Built from the directory above, so it must be declared after it: members are initialized in
    // the order of their declaration.
    fs::path const m_Path = m_Temp / "data.bin";
};
} // namespace

TEST_F(LargeFile, OpenRecordsTheLengthByModeAndRefusesASecondOpen)
{
    struct VCase
    {
        VLargeFile::EMode m_Mode;
        TUInt64 m_Length;
    };
    for (VCase const Case : {VCase{VLargeFile::EReadOnly, 10}, VCase{VLargeFile::EReadWrite, 10},
                             VCase{VLargeFile::ECreateReadWrite, 0}, VCase{VLargeFile::ECreateWrite, 0}})
    {
        // Written again in each round, because the create modes empty the file.
        WriteText(m_Path, "0123456789");
        VLargeFile File;
        ASSERT_TRUE(File.Open(m_Path, Case.m_Mode)) << Case.m_Mode;
        EXPECT_EQ(File.Length(), Case.m_Length);
        // Starts at 1, so the 0 expected below must come from the call.
        std::uint64_t Position = 1;
        EXPECT_TRUE(File.GetPosition(Position));
        EXPECT_EQ(Position, 0u);
        // The refusal must come before the file system is touched: with a create mode, a late one
        // would leave a new file behind.
        EXPECT_FALSE(File.Open(m_Temp / "other", VLargeFile::ECreateWrite)); // the first stays open
        EXPECT_FALSE(fs::exists(m_Temp / "other"));
        EXPECT_TRUE(File.Close());
        EXPECT_FALSE(File.Close());
    }
    VLargeFile File;
    // A value other than the four modes above is refused.
    EXPECT_FALSE(File.Open(m_Path, static_cast<VLargeFile::EMode>(4)));
    EXPECT_FALSE(File.Open(m_Temp / "missing", VLargeFile::EReadOnly));
    EXPECT_FALSE(File.IsOpen());
    ASSERT_TRUE(File.Open(m_Path, VLargeFile::EReadOnly)); // reopens after failures
}

TEST_F(LargeFile, AShortReadClearsTheGoodFlagUntilASeekSucceeds)
{
    VLargeFile File;
    ASSERT_TRUE(File.Open(m_Path, VLargeFile::EReadOnly));
    char Bytes[8] = {};
    // Reading nothing succeeds while the flag is good; the same call fails further down, once the
    // flag is cleared.
    EXPECT_TRUE(File.Read(Bytes, 0));
    ASSERT_TRUE(File.SetPosition(6));
    EXPECT_FALSE(File.Read(Bytes, 8)); // 4 bytes left
    EXPECT_FALSE(File.Good());
    EXPECT_TRUE(File.EndOfData());
    EXPECT_FALSE(File.Read(Bytes, 1));
    EXPECT_FALSE(File.Read(Bytes, 0));
    // The seek clears the failure, and reading resumes at the new position.
    ASSERT_TRUE(File.SetPosition(2));
    EXPECT_TRUE(File.Good());
    ASSERT_TRUE(File.Read(Bytes, 3));
    EXPECT_EQ(std::string(Bytes, 3), "234");
    // The read ended at 5, so advancing by 2 leads to the digit 7, and reading it leaves the
    // position at 8.
    ASSERT_TRUE(File.Advance(2));
    ASSERT_TRUE(File.Read(Bytes, 1));
    EXPECT_EQ(Bytes[0], '7');
    std::uint64_t Size = 0;
    ASSERT_TRUE(File.Size(Size));
    EXPECT_EQ(Size, 10u);
    std::uint64_t Position = 0;
    ASSERT_TRUE(File.GetPosition(Position));
    EXPECT_EQ(Position, 8u); // Size leaves the position where it was
    // No file offset can be this large, so the seek fails, and a failed seek clears the flag too.
    // The seek to the end then succeeds from that state.
    EXPECT_FALSE(File.SetPosition(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(File.Good());
    EXPECT_TRUE(File.SetPositionEnd());
}

TEST_F(LargeFile, ReadsAndWritesMixOnOneFileWithoutPositioningCalls)
{
    VLargeFile File;
    ASSERT_TRUE(File.Open(m_Path, VLargeFile::EReadWrite));
    char Bytes[3] = {};
    ASSERT_TRUE(File.Read(Bytes, 3));
    // C streams demand a positioning call between a read and a write; callers of this class need
    // none.
    ASSERT_TRUE(File.Write("abc", 3)); // at 3, straight after the read
    ASSERT_TRUE(File.Read(Bytes, 2));  // straight after the write
    EXPECT_EQ(std::string(Bytes, 2), "67");
    // Replaces the 8 and leaves the size at 10. Only the write after the move to the end makes the
    // file longer, giving 11 bytes.
    ASSERT_TRUE(File.Write("Z", 1));
    std::uint64_t Size = 0;
    ASSERT_TRUE(File.Size(Size));
    EXPECT_EQ(Size, 10u);
    ASSERT_TRUE(File.SetPositionEnd());
    ASSERT_TRUE(File.Write("!", 1));
    ASSERT_TRUE(File.Close());
    EXPECT_EQ(ReadText(m_Path), "012abc67Z9!");
}

TEST_F(LargeFile, AWriteTheDeviceRefusesIsReportedByClose)
{
    fs::path const Full = m_Temp / "full.bin";
    // The device fails each write for lack of space. The link gives it a path inside the temporary
    // directory.
    fs::create_symlink("/dev/full", Full);
    VLargeFile File;
    ASSERT_TRUE(File.Open(Full, VLargeFile::ECreateWrite));
    std::vector<char> const Bytes(100, 'x');
    EXPECT_TRUE(File.Write(Bytes.data(), Bytes.size())); // buffered
    EXPECT_FALSE(File.Close());

    // Written past the buffer, the loss shows at once.
    ASSERT_TRUE(File.Open(Full, VLargeFile::ECreateWrite));
    // One mebibyte does not fit in the buffer, so the device is reached during Write itself.
    std::vector<char> const Many(1 << 20, 'x');
    EXPECT_FALSE(File.Write(Many.data(), Many.size()));
    EXPECT_FALSE(File.Good());
    EXPECT_FALSE(File.Close());
}

// Close reports what the writes and the close did, nothing else: a read error leaves it true; bytes buffered
// that a seek or Size cannot write make it false, as a refused write does, also when a read comes after.
TEST_F(LargeFile, CloseReportsTheWritesAndTheCloseOnly)
{
    VLargeFile File;
    // Linux lets a directory be opened for reading, which gives a read error without any write.
    ASSERT_TRUE(File.Open(m_Temp.Path(), VLargeFile::EReadOnly)); // a directory: it opens, but reads fail
    char Byte = 0;
    EXPECT_FALSE(File.Read(&Byte, 1));
    EXPECT_TRUE(File.Close());

    fs::path const Full = m_Temp / "full.bin";
    fs::create_symlink("/dev/full", Full);
    ASSERT_TRUE(File.Open(Full, VLargeFile::ECreateReadWrite));
    EXPECT_TRUE(File.Write("abc", 3)); // buffered
    EXPECT_FALSE(File.SetPosition(0)); // the seek writes the buffer first, which fails
    EXPECT_TRUE(File.SetPosition(0));  // nothing buffered any more
    // Reading /dev/full yields zero bytes and succeeds. This good read must not hide the earlier
    // loss from Close.
    EXPECT_TRUE(File.Read(&Byte, 1));
    EXPECT_FALSE(File.Close());

    ASSERT_TRUE(File.Open(Full, VLargeFile::ECreateReadWrite));
    EXPECT_TRUE(File.Write("abc", 3));
    std::uint64_t Size = 0;
    EXPECT_FALSE(File.Size(Size)); // its seek writes the buffer first, which fails
    EXPECT_TRUE(File.SetPosition(0));
    EXPECT_TRUE(File.Read(&Byte, 1));
    EXPECT_FALSE(File.Close());
}

TEST_F(LargeFile, SizeAndPositionFailOnAPipe)
{
    int Pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(Pipe), 0);
    // Opening this path gives the class a descriptor of its own, so the test still closes its two.
    // The open does not block, because the write end is still held.
    fs::path const Reader = "/proc/self/fd/" + std::to_string(Pipe[0]);
    VLargeFile File;
    ASSERT_TRUE(File.Open(Reader, VLargeFile::EReadOnly));
    EXPECT_FALSE(File.Good()); // the length could not be found
    EXPECT_EQ(File.Length(), 0u);
    std::uint64_t Value = 0;
    EXPECT_FALSE(File.Size(Value));
    EXPECT_FALSE(File.GetPosition(Value));
    // After the failures the value is the largest number, which cannot be mistaken for a real
    // position.
    EXPECT_EQ(Value, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(File.Advance(1));
    // Nothing was written, so the failed queries leave Close true.
    EXPECT_TRUE(File.Close());
    ::close(Pipe[0]);
    ::close(Pipe[1]);
}

namespace
{
// A mapping layer that only records how it was asked.
struct VRecordedMapping
{
    int m_Opens = 0;
    // Both flags start true, so a false seen later was passed in by the file under test.
    bool m_bOpenedReadOnly = true;
    bool m_bViewReadOnly = true;
};
// Global because the factory creates the layer and the file owns it, which leaves the test no
// other way to see the calls.
VRecordedMapping g_Recorded;
std::byte g_ViewBytes[16];

// Accepts any path without touching the file and gives the same static bytes for any view, so the
// test can compare the pointer.
class VRecordingLayer final : public UtilsFileSystem::VMemoryMappedFileImpl
{
public:
    bool Open(fs::path const&, bool i_bReadOnly) override
    {
        ++g_Recorded.m_Opens;
        g_Recorded.m_bOpenedReadOnly = i_bReadOnly;
        return true;
    }
    std::byte const* MakeView(TUInt64, TUInt64, bool i_bReadOnly) override
    {
        g_Recorded.m_bViewReadOnly = i_bReadOnly;
        return g_ViewBytes;
    }
};
} // namespace

TEST(MemoryMappedFile, OpensForWritingOnlyThroughALayerThatMaps)
{
    UtilsFileSystem::VMemoryMappedFile File;
    EXPECT_FALSE(File.Open("/etc/hostname")); // this system's layer maps nothing
    EXPECT_FALSE(File.IsOpen());
    EXPECT_EQ(File.MakeReadWriteView(0, 1), nullptr);

    // The setter returns the factory it replaces. It is put back below, so that other tests get
    // the system's layer again.
    auto const Previous = UtilsFileSystem::SetMemoryMappedFileImplFactory(
        []() -> std::unique_ptr<UtilsFileSystem::VMemoryMappedFileImpl> { return std::make_unique<VRecordingLayer>(); });
    EXPECT_TRUE(File.Open("/etc/hostname"));
    EXPECT_FALSE(g_Recorded.m_bOpenedReadOnly);
    EXPECT_EQ(File.MakeReadWriteView(0, 16), g_ViewBytes);
    EXPECT_FALSE(g_Recorded.m_bViewReadOnly);
    UtilsFileSystem::SetMemoryMappedFileImplFactory(Previous);
    // The restored factory's layer cannot map, so this open fails, yet the file still holds the
    // recording layer from before.
    EXPECT_FALSE(File.Open("/etc/hostname")); // a failed open keeps the mapping held
    EXPECT_TRUE(File.IsOpen());
}
