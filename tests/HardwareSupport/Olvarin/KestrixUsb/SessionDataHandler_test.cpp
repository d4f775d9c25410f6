/*
 * Feeds hand-built records to the session data handler without a sensor and compares the cache
 * files it writes byte for byte. A transfer is replayed as an optional reply, then items, then an
 * end. Each item is split by output into files that share the handler's name prefix, while
 * counters and the tick range are kept in the handler. Ending the transfer flushes the files, so
 * contents are compared after it, though file names may be checked earlier. The later tests cover
 * the end result, the waiting calls, the callbacks, and reading and removing the cache.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"

#include "CacheTestSupport.h"
#include "tests/Utils/UtilsFileSystem/TestObservers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace KestrixUsbCacheTest;
using KestrixUsb::VTransferSessionDataHandler;
using EType = ZEL::EKestrixRecordType;
using EOutput = ZEL::EKestrixOutput;
using ESource = ZEL::EKestrixTimeSource;

namespace
{
// Bits of a record header's enabled outputs, combined with |. They decide how a payload is cut
// into values: ACC | GYRO makes a low-g sample 12 bytes, three 16-bit axes for each output.
constexpr unsigned ACC = 1, GYRO = 2, MAG = 4, QUAT = 8, HIGHG = 16;

// Four low-g samples of accelerometer and gyroscope.
TBytes const s_LowGPayload = Hex("0100 ffff 0001  0a00 1400 1e00"
                                 "0200 feff 0002  0b00 1500 1f00"
                                 "0300 fdff 0003  0c00 1600 2000"
                                 "0400 fcff 0004  0d00 1700 2100");
// The first and the second 6 bytes of each 12-byte sample above, gathered per output. The values
// differ in every sample, so a swapped, skipped or repeated one changes the bytes.
TBytes const s_LowGAccelerometerFile = Hex("0100 ffff 0001 0200 feff 0002 0300 fdff 0003 0400 fcff 0004");
TBytes const s_LowGGyroscopeFile = Hex("0a00 1400 1e00 0b00 1500 1f00 0c00 1600 2000 0d00 1700 2100");

// Two 64-byte quaternion samples: the first without compass (0xCC40), the second with (0xEC60).
TBytes const s_QuaternionPayload = Hex("40cc 0100 0200 0300 0400 0500 0600 0700 0800 0900"
                                       "01000000 02000000 03000000 04000000 05000000 06000000 9999"
                                       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                       "60ec 1100 1200 1300 1400 1500 1600 1700 1800 1900 2100 2200 2300"
                                       "11000000 12000000 13000000 14000000 15000000 16000000 9999"
                                       "00000100 00000200 00000300");

// Two hard-sync events: (7, tick 16000000, 1.0, 2.0) and (8, tick 32000000, 3.0, 4.0).
TBytes const s_HardSyncEvents = Hex("07000000 0024f40000000000 000000000000f03f 0000000000000040"
                                    "08000000 0048e80100000000 0000000000000840 0000000000001040");

// Gives each test an empty directory and a handler writing there under the prefix "s1". Tests that
// need a second handler, or one with callbacks, make it themselves under another prefix or in
// another directory.
class SessionDataHandler : public ::testing::Test
{
protected:
    void SetUp() override { m_pHandler = VTransferSessionDataHandler::ReadCache(m_Dir.Path(), "s1"); }

    void Item(ZEL::IKestrixRecordHeader const& i_rHeader, TBytes const& i_rPayload)
    {
        m_pHandler->SessionDataItem(i_rHeader, AsStdBytes(i_rPayload));
    }
    // Reads the file as it is on disk, so call End first; before that, written values may still be
    // buffered.
    TBytes Cache(std::string const& i_rSuffix) const { return FileBytes(m_Dir / ("s1" + i_rSuffix)); }
    std::set<std::string> Files() const { return m_Dir.FileNames(); }

    // Most tests of file contents pass Failed here: the files are flushed whatever the result, and
    // no reply has to be faked.
    void End(ZEL::IResult i_Result) { m_pHandler->SessionDataEnd(i_Result); }

    // Declared before the handler, so it is destroyed after it and the directory outlives the
    // object that writes into it.
    VCacheDirectory m_Dir;
    std::shared_ptr<VTransferSessionDataHandler> m_pHandler;
};
} // namespace

TEST_F(SessionDataHandler, LowGRecordsWriteOneFilePerOutputAndTimingEntriesAtTheirEdges)
{
    // Four samples from tick 1000 to 1400. The header arguments are record type, enabled outputs,
    // sample count, start tick and end tick.
    Item(RecordHeader(EType::ELowG, ACC | GYRO, 4, 1000, 1400), s_LowGPayload);
    EXPECT_EQ(Files(), (std::set<std::string>{"s1.lowg-accel.bin", "s1.lowg-gyro-uncal.bin", "s1.lowg-timing.bin"}));
    End(ZEL::Result::Failed); // flushes
    EXPECT_EQ(Cache(".lowg-accel.bin"), s_LowGAccelerometerFile);
    EXPECT_EQ(Cache(".lowg-gyro-uncal.bin"), s_LowGGyroscopeFile);
    // A timing entry is 12 little-endian bytes, a 32-bit sample index and a 64-bit tick: (0, 1000)
    // opens the record and (4, 1400) closes it. The closing index is one past the last sample.
    EXPECT_EQ(Cache(".lowg-timing.bin"), Hex("00000000 e803000000000000  04000000 7805000000000000"));
    EXPECT_EQ(m_pHandler->TransferredItemCount(), 1);
    // The size counts the 60-byte record header as well as the 4 * 12 payload bytes.
    EXPECT_EQ(m_pHandler->TransferSizeInBytes(), 60u + 48u);
    // 400 ticks at 16 MHz are 25 microseconds, which is 3375 ticks at 135 MHz.
    EXPECT_EQ(m_pHandler->SampleRangeDuration(), ZEL::ITick<135000000>(3375)); // 400 ticks of 16 MHz
    EXPECT_EQ(m_pHandler->EarliestStartTick(), ZEL::ITick<16000000>(1000));
    EXPECT_EQ(m_pHandler->LatestEndTick(), ZEL::ITick<16000000>(1400));
}

// The first record's closing entry (4, 1400) is also where the second one opens, so just (8, 1800)
// is added. The two record types differ, yet both append to the same low-g files and share one
// running sample index.
TEST_F(SessionDataHandler, ARecordFollowingOnAddsOnlyItsClosingTimingEntry)
{
    Item(RecordHeader(EType::ELowG6x, ACC | GYRO, 4, 1000, 1400), s_LowGPayload);
    Item(RecordHeader(EType::ELowG, ACC | GYRO, 4, 1400, 1800), s_LowGPayload);
    End(ZEL::Result::Failed);
    EXPECT_EQ(Cache(".lowg-timing.bin"),
              Hex("00000000 e803000000000000  04000000 7805000000000000  08000000 0807000000000000"));
    EXPECT_EQ(Cache(".lowg-accel.bin").size(), 48u);
}

TEST_F(SessionDataHandler, MagnetometerEntriesPairEachIndexWithItsOwnSamplesTick)
{
    // Accelerometer and magnetometer, divisor 9: magnetometer values with samples 9, 19, ..., 99.
    ZEL::IKestrixRecordHeader Header = RecordHeader(EType::ELowG, ACC | MAG, 100, 0, 100000);
    // A divisor of n means one magnetometer value per n + 1 samples, so 9 gives ten values in 100
    // samples. The loop below lays the payload out the same way, with (Sample + 1) % 10.
    Header.m_AcquisitionMode.m_MagnetometerDivisor = 9;
    TBytes Payload;
    for (int Sample = 0, Magnetometer = 0; Sample < 100; ++Sample)
    {
        for (short Axis : {1, 2, 3})
        {
            Append<short>(Payload, static_cast<short>(Sample * Axis));
        }
        if ((Sample + 1) % 10 == 0)
        {
            for (short Value : {short(Magnetometer), short(Magnetometer + 100), short(-Magnetometer)})
            {
                Append(Payload, Value);
            }
            ++Magnetometer;
        }
    }
    Item(Header, Payload);
    End(ZEL::Result::Failed);

    TBytes const Magnetometer = Cache(".lowg-mag-uncal.bin");
    ASSERT_EQ(Magnetometer.size(), 60u);
    EXPECT_EQ(TBytes(Magnetometer.begin(), Magnetometer.begin() + 6), Hex("0000 6400 0000"));
    // The tenth value: 9, 109 and -9.
    EXPECT_EQ(TBytes(Magnetometer.end() - 6, Magnetometer.end()), Hex("0900 6d00 f7ff"));
    // Magnetometer sample 0 lies at low-g sample 9, sample 9 (the last) at low-g sample 99.
    EXPECT_EQ(Cache(".mag-timing.bin"), Hex("00000000 2823000000000000  09000000 b882010000000000"));
    // With 100000 ticks over 100 samples, a sample lasts 1000 ticks, which puts the magnetometer
    // entries above at ticks 9000 and 99000. The closing conventions differ: low-g closes at index
    // 100, one past the end, but the magnetometer closes at index 9, its last value.
    EXPECT_EQ(Cache(".lowg-timing.bin"), Hex("00000000 0000000000000000  64000000 a086010000000000"));
    EXPECT_EQ(Cache(".lowg-accel.bin").size(), 600u);
}

// With divisor 0, rate code 0 gives one value per 10 samples, code 4 one per 2 and code 10 one per
// sample. The last case shows that a given divisor wins over the rate: 4 means one value per 5
// samples, so 2 among 10.
TEST_F(SessionDataHandler, AMagnetometerDivisorOfZeroIsTakenFromTheOutputRate)
{
    // (output rate code, divisor given, magnetometer values among 10 samples); the payload has room for a value
    // with every sample, so a wrong divisor shows in the file's size.
    for (auto const& [Rate, Divisor, Expected] :
         std::vector<std::tuple<int, int, std::size_t>>{{0, 0, 1}, {4, 0, 5}, {10, 0, 10}, {0, 4, 2}})
    {
        // A directory per case, because values are appended and a shared file would add up the
        // sizes of the cases.
        VCacheDirectory const Dir;
        auto const pHandler = VTransferSessionDataHandler::ReadCache(Dir.Path(), "d");
        ZEL::IKestrixRecordHeader Header = RecordHeader(EType::ELowG, MAG, 10, 0, 1000);
        Header.m_AcquisitionMode.m_OutputRate = ZEL::EKestrixOutputRate(Rate);
        Header.m_AcquisitionMode.m_MagnetometerDivisor = static_cast<std::uint8_t>(Divisor);
        pHandler->SessionDataItem(Header, AsStdBytes(TBytes(10 * 6, 0x11)));
        pHandler->SessionDataEnd(ZEL::Result::Failed);
        EXPECT_EQ(FileBytes(Dir / "d.lowg-mag-uncal.bin").size(), Expected * 6) << "rate " << Rate;
    }
}

// The two sample kinds have the same length but different layouts, told apart by their leading
// 16-bit value. Both fill the accelerometer, gyroscope, bias and quaternion files; just the second
// adds to the magnetometer files, so those hold one value where the others hold two.
TEST_F(SessionDataHandler, QuaternionSamplesFillTheirOutputsWithOrWithoutCompass)
{
    Item(RecordHeader(EType::EQuaternion, ACC | GYRO | MAG | QUAT, 2, 0, 2000), s_QuaternionPayload);
    End(ZEL::Result::Failed);
    EXPECT_EQ(Cache(".lowg-accel.bin"), Hex("0100 0200 0300 1100 1200 1300"));
    EXPECT_EQ(Cache(".lowg-gyro-uncal.bin"), Hex("0400 0500 0600 1400 1500 1600"));
    EXPECT_EQ(Cache(".lowg-gyro-bias.bin"), Hex("0700 0800 0900 1700 1800 1900"));
    EXPECT_EQ(Cache(".lowg-quat6.bin"), Hex("01000000 02000000 03000000 11000000 12000000 13000000"));
    EXPECT_EQ(Cache(".lowg-quat9.bin"), Hex("04000000 05000000 06000000 14000000 15000000 16000000"));
    EXPECT_EQ(Cache(".lowg-mag-uncal.bin"), Hex("2100 2200 2300"));
    EXPECT_EQ(Cache(".lowg-mag-cal.bin"), Hex("00000100 00000200 00000300"));
    EXPECT_EQ(Cache(".lowg-timing.bin"), Hex("00000000 0000000000000000  02000000 d007000000000000"));
    // One compass sample: its opening and closing entries are the same, (0, tick of sample 1).
    EXPECT_EQ(Cache(".mag-timing.bin"), Hex("00000000 e803000000000000"));
}

// An event takes 28 bytes and follows 8 leading bytes. The first payload has 8 + 27 bytes and
// yields nothing, not even a file. The full 64 bytes yield two events, and 63 bytes yield one, as
// the cut second event is dropped.
TEST_F(SessionDataHandler, HardSyncRecordsWriteEveryWholeEventAfterTheirTwoLeadingValues)
{
    TBytes Payload = Hex("01000000 02000000");
    Payload.insert(Payload.end(), s_HardSyncEvents.begin(), s_HardSyncEvents.end());
    Item(RecordHeader(EType::EHardSync, 0, 0, 0, 0), TBytes(Payload.begin(), Payload.begin() + 35)); // no event
    EXPECT_FALSE(m_pHandler->HasOutputCache(ESource::EHardSync));
    Item(RecordHeader(EType::EHardSync, 0, 0, 0, 0), Payload);                                        // two
    Item(RecordHeader(EType::EHardSync, 0, 0, 0, 0), TBytes(Payload.begin(), Payload.end() - 1)); // one
    End(ZEL::Result::Failed);
    TBytes Expected = s_HardSyncEvents;
    Expected.insert(Expected.end(), s_HardSyncEvents.begin(), s_HardSyncEvents.begin() + 28);
    EXPECT_EQ(Cache(".hardsync-timing.bin"), Expected);
    EXPECT_EQ(Files(), std::set<std::string>{"s1.hardsync-timing.bin"});
}

// Samples are written in both cases. Without the high-g bit the handler reports a failed check and
// carries on, leaving a timing file that exists but has no entries.
TEST_F(SessionDataHandler, HighGRecordsAreTimedOnlyWhenTheModeEnablesHighG)
{
    UtilsFileSystemTest::VRecordingAssertHandler const Asserts;
    TBytes const Payload = Hex("0100 0200 0300 0400 0500 0600");
    Item(RecordHeader(EType::EHighG, HIGHG, 2, 100, 300), Payload);
    EXPECT_TRUE(Asserts.Messages().empty());
    End(ZEL::Result::Failed);
    EXPECT_EQ(Cache(".highg.bin"), Payload);
    EXPECT_EQ(Cache(".highg-timing.bin"), Hex("00000000 6400000000000000  02000000 2c01000000000000"));

    VCacheDirectory const Dir;
    auto const pHandler = VTransferSessionDataHandler::ReadCache(Dir.Path(), "h");
    pHandler->SessionDataItem(RecordHeader(EType::EHighG6x, ACC, 2, 100, 300), AsStdBytes(Payload));
    pHandler->SessionDataEnd(ZEL::Result::Failed);
    EXPECT_EQ(FileBytes(Dir / "h.highg.bin"), Payload);
    EXPECT_TRUE(pHandler->HasOutputCache(ESource::EHighG));
    EXPECT_TRUE(FileBytes(Dir / "h.highg-timing.bin").empty());
    // The expected message is the text of the handler's checked expression, so rewording that
    // expression means changing this string too.
    EXPECT_EQ(Asserts.Messages(), std::vector<std::string>{
                                      "i_rRecordHeader.m_AcquisitionMode.m_EnabledOutputs.IsSet( "
                                      "ZEL::IKestrixAcquisitionMode::EHighG )"});
}

TEST_F(SessionDataHandler, RecordsCutShortKeepTheirWholeValuesButNoClosingEntries)
{
    UtilsFileSystemTest::VRecordingAssertHandler const Asserts;
    // 42 bytes are three samples of 12 and the accelerometer half of the fourth. That is why the
    // accelerometer file gets four values from this record and the gyroscope file three.
    TBytes const Cut(s_LowGPayload.begin(), s_LowGPayload.begin() + 42); // 3.5 samples
    Item(RecordHeader(EType::ELowG, ACC | GYRO, 4, 1000, 1400), Cut);
    TBytes Quaternions(s_QuaternionPayload.begin(), s_QuaternionPayload.begin() + 64);
    Append<std::uint16_t>(Quaternions, 0x1234); // a sample header of neither kind
    // Padded to two full 64-byte samples, so that the unknown sample header is what stops the
    // reading and not a lack of bytes.
    Quaternions.resize(128, 0);
    Item(RecordHeader(EType::EQuaternion, ACC | GYRO | QUAT, 2, 1400, 1800), Quaternions);
    End(ZEL::Result::Failed);

    EXPECT_EQ(Cache(".lowg-accel.bin"), Hex("0100 ffff 0001 0200 feff 0002 0300 fdff 0003 0400 fcff 0004"
                                            "0100 0200 0300"));
    EXPECT_EQ(Cache(".lowg-gyro-uncal.bin").size(), 3u * 6 + 6);
    EXPECT_EQ(Cache(".lowg-quat6.bin").size(), 12u);
    // Opening entries only: (0, 1000) of the first record, (4, 1400) of the second.
    EXPECT_EQ(Cache(".lowg-timing.bin"), Hex("00000000 e803000000000000  04000000 7805000000000000"));
    std::vector<std::string> const Messages = Asserts.Messages();
    // Once per record: both stop before the announced sample count, one for lack of bytes and one
    // at the unknown header.
    EXPECT_EQ(std::count(Messages.begin(), Messages.end(), "SampleIndex == i_rRecordHeader.m_RecordSampleCount"), 2);
    EXPECT_EQ(std::count(Messages.begin(), Messages.end(),
                         "Header == QUATERNION_DATA_WITH_COMPASS || Header == QUATERNION_DATA_WITHOUT_COMPASS"),
              1);
}

// The empty record writes (0, 5000). Its end and the next record's start would both be (0, 6000),
// but index 0 already has an entry, so the next one written is (4, 7000).
TEST_F(SessionDataHandler, ARecordWithoutSamplesIsTimedAtItsStart)
{
    Item(RecordHeader(EType::ELowG, ACC, 0, 5000, 6000), {});
    Item(RecordHeader(EType::ELowG, ACC, 4, 6000, 7000),
         Hex("0100 0100 0100 0200 0200 0200 0300 0300 0300 0400 0400 0400"));
    End(ZEL::Result::Failed);
    EXPECT_EQ(Cache(".lowg-timing.bin"), Hex("00000000 8813000000000000  04000000 581b000000000000"));
}

TEST_F(SessionDataHandler, RecordsWithoutSamplesAreCountedButLeaveTheTickRange)
{
    // Before any record the period is that of 1125 Hz: 135000000 / 1125 = 120000. The 225 Hz
    // records below change it to 135000000 / 225 = 600000, even though they carry no samples.
    EXPECT_EQ(m_pHandler->MergedOutputPeriod(), ZEL::ITick<135000000>(120000));
    ZEL::IKestrixRecordHeader Header = RecordHeader(EType::EOther, ACC, 0, 10, 99999);
    Header.m_AcquisitionMode.m_OutputRate = ZEL::EKestrixOutputRate::E225Hz;
    Item(Header, Hex("0102"));
    Header.m_RecordType = EType::EOther6x;
    Item(Header, {});
    EXPECT_EQ(m_pHandler->TransferredItemCount(), 2);
    // Two headers of 60 bytes and one payload of 2.
    EXPECT_EQ(m_pHandler->TransferSizeInBytes(), 122u);
    EXPECT_EQ(m_pHandler->MergedOutputPeriod(), ZEL::ITick<135000000>(600000));
    EXPECT_EQ(m_pHandler->SampleRangeDuration(), ZEL::ITick<135000000>(0));
    // The range keeps its starting values, Max for the start and Min for the end, which the first
    // record with samples replaces. Check for them before using these ticks as times.
    EXPECT_EQ(m_pHandler->EarliestStartTick(), ZEL::ITick<16000000>::Max());
    EXPECT_EQ(m_pHandler->LatestEndTick(), ZEL::ITick<16000000>::Min());
    EXPECT_TRUE(Files().empty());
}

// Ok becomes Failed when no reply came or fewer items arrived than announced; more items than
// announced are accepted. The other results given here pass through unchanged.
TEST_F(SessionDataHandler, TheEndResultChecksTheReplyAndTheItemCount)
{
    // (reply record count or -1 for none, items, transfer result, end result)
    using TCase = std::tuple<int, int, ZEL::IResult, ZEL::IResult>;
    for (auto const& [Announced, Items, Given, Expected] : std::vector<TCase>{
             {-1, 0, ZEL::Result::Ok, ZEL::Result::Failed},
             {3, 3, ZEL::Result::Ok, ZEL::Result::Ok},
             {3, 2, ZEL::Result::Ok, ZEL::Result::Failed},
             {3, 4, ZEL::Result::Ok, ZEL::Result::Ok},
             {3, 3, ZEL::Result::TimedOut, ZEL::Result::TimedOut},
             {0, 0, ZEL::Result::OkButNoEffect, ZEL::Result::OkButNoEffect}})
    {
        auto const pHandler = VTransferSessionDataHandler::ReadCache(m_Dir.Path(), "e");
        if (Announced >= 0)
        {
            ZEL::IKestrixSessionDataReply Reply;
            Reply.m_RecordCount = Announced;
            pHandler->SessionDataReply(Reply);
        }
        for (int Index = 0; Index < Items; ++Index)
        {
            // Records of this type are counted but write no file, so the cases can share one
            // directory and prefix.
            pHandler->SessionDataItem(RecordHeader(EType::EOther, 0, 0, 0, 0), {});
        }
        pHandler->SessionDataEnd(Given);
        EXPECT_EQ(EndResult(*pHandler), Expected) << Announced << " announced, " << Items << " items";
    }
}

TEST_F(SessionDataHandler, WaitsReturnOnTheReplyOrTheEndAndNeverHangAfterTheEnd)
{
    ZEL::IResult Result = ZEL::Result::NotSet;
    // A marker value: it must still be there at the end, which shows that TransferInfo leaves the
    // count alone when it returns false.
    TInt32 Count = -5;
    EXPECT_FALSE(m_pHandler->Complete(Result, 0));
    EXPECT_FALSE(m_pHandler->TransferInfo(Count, 0));
    EXPECT_EQ(m_pHandler->TotalItemCount(), 0); // at once: no transfer was started, nothing will come
    End(ZEL::Result::Canceled);
    EXPECT_TRUE(m_pHandler->Complete(Result, 0));
    EXPECT_EQ(Result, ZEL::Result::Canceled);
    EXPECT_FALSE(m_pHandler->TransferInfo(Count, 1000000)); // returns at once: ended without a reply
    EXPECT_EQ(m_pHandler->TotalItemCount(), 0);
    EXPECT_EQ(Count, -5);

    auto const pReplied = VTransferSessionDataHandler::ReadCache(m_Dir.Path(), "r");
    ZEL::IKestrixSessionDataReply Reply;
    Reply.m_RecordCount = 12;
    pReplied->SessionDataReply(Reply);
    // The reply alone is enough here; the transfer has not ended.
    EXPECT_TRUE(pReplied->TransferInfo(Count, 0));
    EXPECT_EQ(Count, 12);
    EXPECT_EQ(pReplied->TotalItemCount(), 12);
}

// The callbacks call back into the handler, which could block if its lock were still held. The
// result must be stored before the end callback runs, since Complete is asked there with no
// waiting time. Calls has no lock and is compared straight after the end, so the test relies on
// callbacks running inside the handler calls.
TEST_F(SessionDataHandler, CallbacksRunAfterTheLockIsReleasedAndMayQueryTheHandler)
{
    std::vector<std::string> Calls;
    auto const pHandler = ZEL::MakeShared<VTransferSessionDataHandler>(
        ZEL::IKestrixUuid{1, 2, 3}, m_Dir.Path(), "c",
        [&Calls](std::shared_ptr<VTransferSessionDataHandler> const& i_rpHandler) {
            ZEL::IResult Result = ZEL::Result::NotSet;
            i_rpHandler->Complete(Result, 0);
            Calls.push_back("end " + std::to_string(Result.Value()));
        },
        [&Calls](std::shared_ptr<VTransferSessionDataHandler> const& i_rpHandler) {
            Calls.push_back("progress " + std::to_string(i_rpHandler->TransferredItemCount()) + "/" +
                            std::to_string(i_rpHandler->TotalItemCount()));
        });
    ZEL::IKestrixSessionDataReply Reply;
    Reply.m_RecordCount = 1;
    pHandler->SessionDataReply(Reply);
    pHandler->SessionDataItem(RecordHeader(EType::ELowG, ACC | GYRO, 4, 0, 400), AsStdBytes(s_LowGPayload));
    pHandler->SessionDataEnd(ZEL::Result::Ok);
    // The reply and the item each report progress once, and the end comes last with the value of
    // Ok, 0.
    EXPECT_EQ(Calls, (std::vector<std::string>{"progress 0/1", "progress 1/1", "end 0"}));
    EXPECT_EQ(pHandler->TransferSessionUuid()[2], 3);
}

TEST_F(SessionDataHandler, ReadersReturnWhatWasWrittenAndRemovalDeletesEveryCacheFile)
{
    Item(RecordHeader(EType::ELowG, ACC | GYRO, 4, 1000, 1400), s_LowGPayload);
    // No reply was given, so this transfer ends as Failed, and its files can still be read.
    End(ZEL::Result::Ok);
    EXPECT_TRUE(m_pHandler->HasOutputCache(EOutput::EAccelerometer));
    EXPECT_FALSE(m_pHandler->HasOutputCache(EOutput::EHighGAccelerometer));
    KestrixUsb::VTransferCacheReader Accelerometer = m_pHandler->OutputCacheReader(EOutput::EAccelerometer);
    KestrixUsb::TCacheVector16 Value{};
    ASSERT_TRUE(Accelerometer.ReadValue(Value));
    // The first six bytes, 0100 ffff 0001, read as signed little-endian 16-bit values.
    EXPECT_EQ(Value, (KestrixUsb::TCacheVector16{1, -1, 256}));
    KestrixUsb::VTransferCacheReader Timing = m_pHandler->OutputCacheReader(ESource::ELowG);
    KestrixUsb::TSampleTimingEntry Entry;
    ASSERT_TRUE(Timing.ReadValue(Entry));
    // Each read moves on by one entry, so the second one replaces the opening entry with the
    // closing one.
    ASSERT_TRUE(Timing.ReadValue(Entry));
    EXPECT_EQ(Entry, KestrixUsb::TSampleTimingEntry(4, ZEL::ITick<16000000>(1400)));

    // A file without the handler's prefix, which the removal must leave in place.
    KestrixUsbCacheTest::WriteFile(m_Dir / "other.bin", Hex("00"));
    m_pHandler->RemoveOutputCache();
    EXPECT_EQ(Files(), std::set<std::string>{"other.bin"});
    m_pHandler->RemoveOutputCache(); // nothing left: nothing happens
    EXPECT_EQ(Files(), std::set<std::string>{"other.bin"});
}
