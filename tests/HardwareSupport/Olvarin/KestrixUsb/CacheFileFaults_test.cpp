// Cache files that cannot be created or written: the failure reaches the handler's end result.
#include "HardwareSupport/Olvarin/KestrixUsb/VSampleCacheWriter.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"

#include "CacheTestSupport.h"
#include "tests/Utils/UtilsFileSystem/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <functional>

using namespace KestrixUsbCacheTest;
using KestrixUsb::VTransferSessionDataHandler;
using KestrixUsb::VTransferSessionPreviewHandler;
using EType = ZEL::EKestrixRecordType;
using UtilsFileSystemTest::VFileSizeLimit;

namespace
{
// Output bits of a record header; they are combined for a record that carries both sensors.
constexpr unsigned ACC = 1, GYRO = 2;

// A low-g record of accelerometer and gyroscope samples.
TBytes LowGPayload(std::uint16_t i_Samples)
{
    TBytes Payload;
    for (std::uint16_t Sample = 0; Sample < i_Samples; ++Sample)
    {
        // Six 16-bit values per sample, three for each sensor. Four samples are 48 bytes, of which
        // 24 go to each output file.
        for (int Value = 0; Value < 6; ++Value)
        {
            Append<std::int16_t>(Payload, static_cast<std::int16_t>(Sample + Value));
        }
    }
    return Payload;
}

class CacheFileFaults : public ::testing::Test
{
protected:
    // Runs while the directory is still empty. The tests put their obstacles in place afterwards,
    // and the handler meets them when it opens its output files during the transfer.
    void SetUp() override { m_pHandler = VTransferSessionDataHandler::ReadCache(m_Dir.Path(), "f"); }

    // A whole transfer of i_Records low-g records of the same outputs, calling i_AfterFirstRecord (when given)
    // once the first has been handled; its end result.
    ZEL::IResult Transfer(std::uint16_t i_Samples, int i_Records = 1,
                          std::function<void()> const& i_AfterFirstRecord = nullptr)
    {
        ZEL::IKestrixSessionDataReply Reply;
        Reply.m_RecordCount = i_Records;
        // The reply announces the number of records, then come the items, then the end. EndResult
        // is asked for last, once SessionDataEnd has closed the transfer.
        m_pHandler->SessionDataReply(Reply);
        for (int Record = 0; Record < i_Records; ++Record)
        {
            m_pHandler->SessionDataItem(
                RecordHeader(EType::ELowG, ACC | GYRO, i_Samples, Record * 16000LL, (Record + 1) * 16000LL),
                AsStdBytes(LowGPayload(i_Samples)));
            // By now the output files are open, so the callback can act on files in use. It needs
            // a second record if writing is to go on after it.
            if (Record == 0 && i_AfterFirstRecord)
            {
                i_AfterFirstRecord();
            }
        }
        // The transfer itself is reported as good, so any other end result comes from the cache
        // files.
        m_pHandler->SessionDataEnd(ZEL::Result::Ok);
        return EndResult(*m_pHandler);
    }

    // Declared before the handler and so destroyed after it: the handler is gone before the
    // directory object is.
    VCacheDirectory m_Dir;
    std::shared_ptr<VTransferSessionDataHandler> m_pHandler;
};
} // namespace

TEST_F(CacheFileFaults, AWriterThatFailedWritesNothingMore)
{
    // /dev/full can be opened like an ordinary file, but writing to it fails with the error for a
    // full disk.
    boost::filesystem::create_symlink("/dev/full", m_Dir / "full.bin");
    KestrixUsb::Detail::VSampleCacheWriter Writer(m_Dir / "full.bin");
    ASSERT_TRUE(Writer.IsOpen());
    EXPECT_TRUE(Writer.WriteSample(std::int32_t(1))); // buffered
    // The failure shows up here and not at the write above, because that write just filled the
    // buffer.
    EXPECT_FALSE(Writer.FlushFile());
    EXPECT_EQ(Writer.Result(), ZEL::Result::DiskFull);
    EXPECT_FALSE(Writer.WriteSample(std::int32_t(2)));
    // The buffered value stays counted although it never reached the disk; the refused one is not
    // counted. The count alone does not tell how much is in the file.
    EXPECT_EQ(Writer.SampleCount(), 1u);
    // Closing reports the first failure again instead of a success of its own.
    EXPECT_EQ(Writer.Close(), ZEL::Result::DiskFull);

    // A missing parent directory fails at opening, so this writer has its failure before the first
    // write and counts nothing.
    KestrixUsb::Detail::VSampleCacheWriter Missing(m_Dir / "no-such-directory" / "x.bin");
    EXPECT_FALSE(Missing.IsOpen());
    EXPECT_EQ(Missing.Result(), ZEL::Result::FileIOFailure);
    EXPECT_FALSE(Missing.WriteSample(std::int32_t(1)));
    EXPECT_EQ(Missing.SampleCount(), 0u);
}

TEST_F(CacheFileFaults, AFullDiskEndsTheTransferWithDiskFull)
{
    boost::filesystem::create_symlink("/dev/full", m_Dir / "f.lowg-accel.bin");
    EXPECT_EQ(Transfer(4), ZEL::Result::DiskFull);
    // Four samples of three 16-bit values are 24 bytes. One file's failure decides the end result
    // but does not stop writing to the others.
    EXPECT_EQ(FileBytes(m_Dir / "f.lowg-gyro-uncal.bin").size(), 24u); // the other files are whole
    EXPECT_EQ(FileBytes(m_Dir / "f.lowg-timing.bin").size(), 24u);
}

TEST_F(CacheFileFaults, AFileSizeLimitEndsTheTransferWithDiskFull)
{
    {
        // The limit lies below the 6000 bytes that 1000 samples need, so writing fails partway
        // through the file. The inner block ends the limit before the size is checked.
        VFileSizeLimit const Limit(4096);
        ASSERT_TRUE(Limit.IsSet());
        EXPECT_EQ(Transfer(1000), ZEL::Result::DiskFull); // 6000 bytes per output file
    }
    EXPECT_LE(boost::filesystem::file_size(m_Dir / "f.lowg-accel.bin"), 4096u);
}

TEST_F(CacheFileFaults, ARemovedDirectoryEndsTheTransferWithFileIOFailure)
{
    // A plain remove is enough because nothing has been written yet. The files then cannot be
    // created at all.
    boost::filesystem::remove(m_Dir.Path());
    EXPECT_EQ(Transfer(4), ZEL::Result::FileIOFailure);
    // After the failure the handler must not offer the output as cached, or a reader would go
    // looking for a file that is not there.
    EXPECT_FALSE(m_pHandler->HasOutputCache(ZEL::EKestrixOutput::EAccelerometer));
}

// Files already open when their directory goes keep taking writes, and flushing and closing them succeed: only
// that the path no longer leads to them shows that their data is lost.
TEST_F(CacheFileFaults, ADirectoryRemovedDuringTheTransferEndsItWithFileIOFailure)
{
    // remove_all is needed here since the first record has already created files. The second
    // record is written after they are gone.
    EXPECT_EQ(Transfer(4, 2, [this] { boost::filesystem::remove_all(m_Dir.Path()); }), ZEL::Result::FileIOFailure);
    EXPECT_FALSE(m_pHandler->HasOutputCache(ZEL::EKestrixOutput::EAccelerometer));
}

TEST_F(CacheFileFaults, AFileReplacedDuringTheTransferEndsItWithFileIOFailure)
{
    auto const Replace = [this]
    {
        // The new file has the same path but is another file, so checking that the path exists
        // would not notice the loss.
        boost::filesystem::remove(m_Dir / "f.lowg-accel.bin");
        WriteFile(m_Dir / "f.lowg-accel.bin", Hex("0100"));
    };
    EXPECT_EQ(Transfer(4, 2, Replace), ZEL::Result::FileIOFailure);
    EXPECT_EQ(FileBytes(m_Dir / "f.lowg-accel.bin"), Hex("0100")); // the stranger's file is left alone
    // Two records of 24 bytes: the output that was not replaced is complete.
    EXPECT_EQ(FileBytes(m_Dir / "f.lowg-gyro-uncal.bin").size(), 48u);
}

TEST_F(CacheFileFaults, ATransferThatFailedKeepsItsOwnFailure)
{
    boost::filesystem::remove(m_Dir.Path());
    // One accelerometer sample of three 16-bit values. It is sent by hand because Transfer would
    // end with Ok, and this test needs a transfer that fails by itself.
    m_pHandler->SessionDataItem(RecordHeader(EType::ELowG, ACC, 1, 0, 10), AsStdBytes(Hex("010002000300")));
    m_pHandler->SessionDataEnd(ZEL::Result::TimedOut);
    // The missing directory would give FileIOFailure; the transfer's own result takes precedence
    // over it.
    EXPECT_EQ(EndResult(*m_pHandler), ZEL::Result::TimedOut);
}

TEST_F(CacheFileFaults, APreviewCacheThatCannotBeWrittenFailsThePreview)
{
    ZEL::IKestrixSessionPreviewReply Reply;
    Reply.m_RecordCount = 1;
    boost::filesystem::create_symlink("/dev/full", m_Dir / "full.preview.bin");
    // (cache path, end result)
    for (auto const& [Path, Expected] : {std::pair(m_Dir / "full.preview.bin", ZEL::Result::DiskFull),
                                         std::pair(m_Dir / "gone" / "p.bin", ZEL::Result::FileIOFailure)})
    {
        auto const pHandler = VTransferSessionPreviewHandler::SetupTransfer({}, Path, nullptr, nullptr);
        pHandler->SessionPreviewReply(Reply);
        pHandler->SessionPreviewItem(RecordHeader(EType::EPreview, 0, 2, 0, 100), AsStdBytes(Hex("0100 0200")));
        pHandler->SessionPreviewEnd(ZEL::Result::Ok);
        EXPECT_EQ(EndResult(*pHandler), Expected) << Path;
        // Two samples were handed over, but this count is of samples that got into the file,
        // unlike the writer's SampleCount, which includes buffered ones.
        EXPECT_EQ(pHandler->CacheSampleCount(), 0u) << Path; // none reached the file
    }
}
