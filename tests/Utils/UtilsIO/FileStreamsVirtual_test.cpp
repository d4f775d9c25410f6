/*
 * Drives the file streams through the abstract stream interfaces, from opening to destruction. A
 * plain stream is opened first and then moved into its virtual wrapper, which from then on owns
 * the file and closes it. The count of owned file buffers, compared with its value at the start,
 * shows whether a file is still held. The second test uses /dev/full to follow bytes that were
 * accepted into the buffer but could not be written.
 */
#include "Utils/UtilsIO/VFileInputStreamVirtual.h"
#include "Utils/UtilsIO/VFileOutputStreamVirtual.h"

#include "Utils/UtilsFileSystem/FileAccess.h"

#include "tests/Utils/UtilsFileSystem/TempDirectory.h"
#include "tests/Utils/UtilsFileSystem/TestObservers.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace UtilsFileSystem;

namespace
{
// The smallest shared buffer a test can hand to WriteShared. Data points into the vector, so the
// vector must not change while a stream uses it.
struct VBytes : ZEL::IBufferConst
{
    std::vector<char> m_Bytes;
    void const* Data() const override { return m_Bytes.data(); }
    std::size_t Size() const override { return m_Bytes.size(); }
};
} // namespace

TEST(FileStreamsVirtual, FilesWrittenAndReadThroughTheInterfacesCloseWithTheirOwner)
{
    UtilsFileSystemTest::VTempDirectory const Dir;
    ASSERT_TRUE(Dir.IsValid());
    // Later counts are compared with this one, so buffers already owned elsewhere do not disturb
    // the test.
    std::size_t const Baseline = Detail::OwnedFileBufferCount();
    boost::filesystem::path const Path = Dir / "virtual.bin";
    {
        VFileOutputStream File;
        ASSERT_TRUE(File.Open(Path));
        std::unique_ptr<ZEL::IOutputStreamSeekable> pOutput =
            std::make_unique<VFileOutputStreamVirtual>(std::move(File));
        // The move leaves the source closed, so the file has a single owner.
        EXPECT_FALSE(File.IsOpen());
        ASSERT_TRUE(pOutput->WriteBuffers({{"abc", 3}, {"de", 2}}));
        auto pShared = std::make_shared<VBytes>();
        pShared->m_Bytes = {'f', 'g'};
        ASSERT_TRUE(pOutput->WriteShared(pShared));
        // Going back to 0 makes the next write replace the first letter; the size stays 3 + 2 + 2
        // = 7.
        ASSERT_TRUE(pOutput->SetPosition(0));
        ASSERT_TRUE(pOutput->Write("A", 1));
        std::uint64_t Size = 0;
        ASSERT_TRUE(pOutput->Size(Size));
        EXPECT_EQ(Size, 7u);
        EXPECT_EQ(Detail::OwnedFileBufferCount(), Baseline + 1);
    } // destroying the owner closes the file
    EXPECT_EQ(Detail::OwnedFileBufferCount(), Baseline);
    EXPECT_EQ(boost::filesystem::file_size(Path), 7u);

    VFileInputStream File;
    ASSERT_TRUE(File.Open(Path));
    std::unique_ptr<ZEL::IInputStreamSeekable> pInput = std::make_unique<VFileInputStreamVirtual>(std::move(File));
    char First[3] = {};
    char Rest[4] = {};
    ASSERT_TRUE(pInput->ReadBuffers({{First, 3}, {Rest, 4}}));
    EXPECT_EQ(std::string(First, 3) + std::string(Rest, 4), "Abcdefg");
    std::uint64_t Position = 0;
    ASSERT_TRUE(pInput->GetPosition(Position));
    EXPECT_EQ(Position, 7u);
    // All 7 bytes are consumed, so one more byte fails, and the end is reported after that
    // failure.
    EXPECT_FALSE(pInput->Read(First, 1));
    EXPECT_TRUE(pInput->EndOfData());
    std::shared_ptr<ZEL::IBufferConst> pShared;
    EXPECT_FALSE(pInput->ReadShared(1, pShared));
    // The stream keeps its buffer until it is destroyed, so it must go before the count is
    // compared.
    pInput.reset();
    EXPECT_EQ(Detail::OwnedFileBufferCount(), Baseline);
}

// /dev/full refuses every byte: the loss shows at Flush or Close, or as a warning when the owner is destroyed
// with the file still open; a good file flushes and closes cleanly.
TEST(FileStreamsVirtual, LostBytesShowAtFlushCloseOrDestruction)
{
    UtilsFileSystemTest::VTempDirectory const Dir;
    ASSERT_TRUE(Dir.IsValid());
    UtilsFileSystemTest::VLogRecorder const Log;
    UtilsFileSystemTest::VRecordingAssertHandler const Checks;
    // Uses EXPECT because ASSERT returns without a value, which a lambda returning a stream cannot
    // do.
    auto const Opened = [](boost::filesystem::path const& i_rPath) {
        VFileOutputStream File;
        EXPECT_TRUE(File.Open(i_rPath)) << i_rPath;
        return File;
    };
    // Small enough to stay in the stream's buffer, so Write succeeds even where the device refuses
    // everything.
    std::vector<char> const Data(100, 'd');
    {
        VFileOutputStreamVirtual Good(Opened(Dir / "good.bin"));
        ASSERT_TRUE(Good.Write(Data.data(), Data.size()));
        EXPECT_TRUE(Good.Flush());
        // Measured while the file is still open, so the bytes got there by Flush and not by Close.
        EXPECT_EQ(boost::filesystem::file_size(Dir / "good.bin"), Data.size());
        EXPECT_TRUE(Good.Close());
        EXPECT_FALSE(Good.Close()); // none open
        EXPECT_FALSE(Good.Flush());

        VFileOutputStreamVirtual Full(Opened("/dev/full"));
        EXPECT_TRUE(Full.Write(Data.data(), Data.size())); // still in the buffer
        EXPECT_FALSE(Full.Flush());
        // The loss is not forgotten once Flush has reported it: Close fails as well.
        EXPECT_FALSE(Full.Close());
    }
    EXPECT_TRUE(Checks.Messages().empty()); // both closed by their owner: nothing left to report
    {
        VFileOutputStreamVirtual Full(Opened("/dev/full"));
        EXPECT_TRUE(Full.Write(Data.data(), Data.size()));
    }
    // A destructor has no result to return, so the failed close shows as exactly one recorded
    // check.
    EXPECT_EQ(Checks.Messages(), std::vector<std::string>{"bClosed"});
}
