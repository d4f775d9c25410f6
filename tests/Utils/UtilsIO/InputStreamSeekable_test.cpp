/*
 * Checks which stream InputStreamSeekable chooses: the memory-mapped one when the file can be
 * mapped, otherwise the buffered one, and null when the file does not exist. Both kinds go through
 * the same reading helper, so they must behave alike behind the interface. A scope object puts a
 * test mapping layer in place, whose shared state counts the layers alive and can be told to
 * refuse opening. The last test uses the mapped stream directly.
 */
#include "Utils/UtilsIO/InputStreamSeekable.h"
#include "Utils/UtilsIO/VFileInputStreamVirtual.h"
#include "Utils/UtilsIO/VMemoryMappedInputStreamVirtual.h"

#include "tests/Utils/UtilsFileSystem/TempDirectory.h"
#include "tests/Utils/UtilsFileSystem/TestMappingLayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>

using namespace UtilsFileSystem;

namespace
{
class InputStreamSeekableFactory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.IsValid());
        // The temporary stream closes at the end of the statement, so the ten bytes are in the
        // file before a test opens it.
        std::ofstream(Existing().native(), std::ios::binary) << "0123456789";
    }
    boost::filesystem::path Existing() const { return m_Dir / "cache.bin"; }
    boost::filesystem::path Missing() const { return m_Dir / "missing.bin"; }

    static void ExpectReadsTheFile(ZEL::IInputStreamSeekable& io_rStream)
    {
        std::uint64_t Size = 0;
        ASSERT_TRUE(io_rStream.Size(Size));
        EXPECT_EQ(Size, 10u);
        // From 6, four bytes reach exactly the end at 10; only the further read fails and shows
        // the end.
        ASSERT_TRUE(io_rStream.SetPosition(6));
        char Bytes[4] = {};
        ASSERT_TRUE(io_rStream.Read(Bytes, 4));
        EXPECT_EQ(std::string(Bytes, 4), "6789");
        EXPECT_FALSE(io_rStream.Read(Bytes, 1));
        EXPECT_TRUE(io_rStream.EndOfData());
    }

    UtilsFileSystemTest::VTempDirectory m_Dir;
};
} // namespace

TEST_F(InputStreamSeekableFactory, WithTheSystemsMappingLayerGivesTheBufferedFileStream)
{
    std::unique_ptr<ZEL::IInputStreamSeekable> pStream = InputStreamSeekable(Existing(), 16, 2);
    ASSERT_NE(pStream, nullptr);
    // The interface hides the choice, so the cast is what reveals the class behind it.
    EXPECT_NE(dynamic_cast<VFileInputStreamVirtual*>(pStream.get()), nullptr);
    ExpectReadsTheFile(*pStream);
    EXPECT_EQ(InputStreamSeekable(Missing(), 16, 2), nullptr);
}

TEST_F(InputStreamSeekableFactory, PrefersTheMemoryMappedStreamWhenTheFileCanBeMapped)
{
    // Must be in place before the factory is called, since the choice is made in that call.
    UtilsFileSystemTest::VTestMappingLayerScope const Layer;
    {
        std::unique_ptr<ZEL::IInputStreamSeekable> pStream = InputStreamSeekable(Existing(), 16, 2);
        ASSERT_NE(pStream, nullptr);
        auto* const pMapped = dynamic_cast<VMemoryMappedInputStreamVirtual*>(pStream.get());
        ASSERT_NE(pMapped, nullptr);
        EXPECT_TRUE(pMapped->IsOpen());
        ExpectReadsTheFile(*pStream);
        EXPECT_EQ(InputStreamSeekable(Missing(), 16, 2), nullptr);
    }
    // Checked after the block, because an open stream keeps its layer. The attempt on the missing
    // file must not leave one behind either.
    EXPECT_EQ(UtilsFileSystemTest::TestMappingState().m_LiveLayers, 0);

    // The file exists but mapping is refused, so the factory has to fall back instead of returning
    // null.
    UtilsFileSystemTest::TestMappingState().m_bRefuseOpen = true;
    std::unique_ptr<ZEL::IInputStreamSeekable> pFallback = InputStreamSeekable(Existing(), 16, 2);
    EXPECT_NE(dynamic_cast<VFileInputStreamVirtual*>(pFallback.get()), nullptr);
}

TEST(MemoryMappedInputStreamVirtual, DefaultConstructedOpensAndClosesThroughTheWrapper)
{
    UtilsFileSystemTest::VTempDirectory const Dir;
    boost::filesystem::path const Path = Dir / "wrapped.bin";
    std::ofstream(Path.native(), std::ios::binary) << "wxyz";
    UtilsFileSystemTest::VTestMappingLayerScope const Layer;
    {
        VMemoryMappedInputStreamVirtual Stream;
        EXPECT_FALSE(Stream.IsOpen());
        ASSERT_TRUE(Stream.Open(Path));
        // The refused second open leaves the first untouched: the read below still starts at the
        // first byte.
        EXPECT_FALSE(Stream.Open(Path));
        char Bytes[2] = {};
        ASSERT_TRUE(Stream.ReadBuffers({{Bytes, 1}, {Bytes + 1, 1}}));
        EXPECT_EQ(std::string(Bytes, 2), "wx");
        std::shared_ptr<ZEL::IBufferConst> pShared;
        // Two of the four bytes are still unread, so it is not the end of the data that makes this
        // fail.
        EXPECT_FALSE(Stream.ReadShared(1, pShared));
        EXPECT_TRUE(Stream.Close());
        EXPECT_FALSE(Stream.IsOpen());
        ASSERT_TRUE(Stream.Open(Path)); // left open: the destructor closes it
    }
    EXPECT_EQ(UtilsFileSystemTest::TestMappingState().m_LiveLayers, 0);
}
