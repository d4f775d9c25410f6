/*
 * Writes small cache files from hex bytes and reads them back through a buffered reader, which
 * loads a block of values per refill and hands them out one at a time. The reader's second
 * argument is the block size in values, so small sizes force refills and 11250 fits a whole test
 * file in one. ReadValue returns false at the end, on a missing file or after a failure, and the
 * tests check that the caller's variable then keeps its last value.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "HardwareSupport/Olvarin/KestrixUsb/SessionCacheFormat.h"

#include "CacheTestSupport.h"
#include "tests/Utils/UtilsFileSystem/TestMappingLayer.h"

#include <gtest/gtest.h>

#include <utility>

using namespace KestrixUsbCacheTest;
using KestrixUsb::TCacheVector16;
using KestrixUsb::TSampleTimingEntry;
using KestrixUsb::VTransferCacheReader;

namespace
{
using TTick = ZEL::ITick<16000000>;

// Three timing entries: (0, 1000), (4, 1400), (8, 1800).
TBytes const s_ThreeTimingEntries = Hex("00000000 e803000000000000"
                                        "04000000 7805000000000000"
                                        "08000000 0807000000000000");

class TransferCacheReader : public ::testing::Test
{
protected:
    // Uses one fixed name, so a second call in the same test writes over the earlier file.
    boost::filesystem::path File(TBytes const& i_rBytes)
    {
        boost::filesystem::path const Path = m_Dir / "values.bin";
        WriteFile(Path, i_rBytes);
        return Path;
    }

    VCacheDirectory m_Dir;
};
} // namespace

TEST_F(TransferCacheReader, ReturnsTheValuesInFileOrderAcrossRefills)
{
    // Each entry takes 12 bytes, a 4-byte index and an 8-byte tick. Blocks of 2 give entries 0 and
    // 4 from the first refill and entry 8 from a second, half-filled one.
    VTransferCacheReader Reader(File(s_ThreeTimingEntries), 2);
    ASSERT_TRUE(Reader.IsOpen());
    TSampleTimingEntry Entry;
    ASSERT_TRUE(Reader.ReadValue(Entry));
    EXPECT_EQ(Entry, TSampleTimingEntry(0, TTick(1000)));
    ASSERT_TRUE(Reader.ReadValue(Entry));
    EXPECT_EQ(Entry, TSampleTimingEntry(4, TTick(1400)));
    ASSERT_TRUE(Reader.ReadValue(Entry));
    EXPECT_EQ(Entry, TSampleTimingEntry(8, TTick(1800)));
    EXPECT_FALSE(Reader.ReadValue(Entry));
    EXPECT_EQ(Entry, TSampleTimingEntry(8, TTick(1800)));
    // Asking again after the end must stay false and not hand out old values from the block.
    EXPECT_FALSE(Reader.ReadValue(Entry));
}

// The files hold fields back to back, low byte first, without the padding a struct may have in
// memory. Each block ends its reader before the next one writes the shared file again.
TEST_F(TransferCacheReader, ReadsEachValueTypeOfTheCacheFilesInItsPackedForm)
{
    {
        VTransferCacheReader Reader(File(Hex("0a00 14ff 1e00  01 02 03 04 05 06")), 11250);
        TCacheVector16 Vector{};
        ASSERT_TRUE(Reader.ReadValue(Vector));
        // The bytes 14ff form 0xff14, which is -236 as a signed 16-bit number.
        EXPECT_EQ(Vector, (TCacheVector16{10, -236, 30}));
    }
    {
        VTransferCacheReader Reader(File(Hex("00000040 ffffffff 00000100")), 11250);
        KestrixUsb::TCacheVector32 Vector{};
        ASSERT_TRUE(Reader.ReadValue(Vector));
        EXPECT_EQ(Vector, (KestrixUsb::TCacheVector32{0x40000000, -1, 0x10000}));
    }
    {
        // Two samples of 10 bytes. The second starts directly at offset 10, so stepping by a
        // padded struct size would miss it.
        VTransferCacheReader Reader(File(Hex("6400000000000000 0500  c800000000000000 faff")), 11250);
        ZEL::IKestrixPreviewSample Sample;
        ASSERT_TRUE(Reader.ReadValue(Sample));
        EXPECT_EQ(Sample.m_Tick, TTick(100));
        EXPECT_EQ(Sample.m_AccelerometerMagnitude, 5);
        ASSERT_TRUE(Reader.ReadValue(Sample));
        EXPECT_EQ(Sample.m_Tick, TTick(200));
        EXPECT_EQ(Sample.m_AccelerometerMagnitude, -6);
        EXPECT_FALSE(Reader.ReadValue(Sample));
    }
    {
        // One record of 28 bytes: a 4-byte frame number, an 8-byte tick starting at offset 4, then
        // two 8-byte doubles.
        VTransferCacheReader Reader(File(Hex("07000000 0024f40000000000 000000000000f03f 0000000000000040")), 11250);
        ZEL::IKestrixHardSyncRecord Event;
        ASSERT_TRUE(Reader.ReadValue(Event));
        EXPECT_EQ(Event.m_BeaconSyncFrameNumber, 7);
        EXPECT_EQ(Event.m_BeaconDeliveryTime, TTick(16000000));
        EXPECT_EQ(Event.m_DebugLocalPredictedTimeForBeaconSyncInSeconds, 1.0);
        EXPECT_EQ(Event.m_DebugPredictedPeriod, 2.0);
        EXPECT_FALSE(Reader.ReadValue(Event));
    }
}

// A block of 2 takes 12 bytes, so the second refill finds 8: one whole value and 2 bytes over.
// Those 2 bytes must neither become a value nor alter the one last returned.
TEST_F(TransferCacheReader, AFileCutShortGivesEveryWholeValueThenFalse)
{
    // 20 bytes read as 6-byte values: three values, the last 2 bytes are never returned.
    VTransferCacheReader Reader(File(Hex("0100 0200 0300  0400 0500 0600  0700 0800 0900  0a00")), 2);
    TCacheVector16 Vector{};
    for (short First : {1, 4, 7})
    {
        ASSERT_TRUE(Reader.ReadValue(Vector));
        EXPECT_EQ(Vector[0], First);
    }
    EXPECT_FALSE(Reader.ReadValue(Vector));
    EXPECT_EQ(Vector, (TCacheVector16{7, 8, 9}));
    EXPECT_FALSE(Reader.ReadValue(Vector));

    // A timing file cut inside its second entry.
    TBytes Cut = s_ThreeTimingEntries;
    // 20 bytes are one entry of 12 plus 8 of the next, so the second has its whole index but only
    // half its tick.
    Cut.resize(20);
    VTransferCacheReader CutReader(File(Cut), 11250);
    TSampleTimingEntry Entry;
    EXPECT_TRUE(CutReader.ReadValue(Entry));
    EXPECT_FALSE(CutReader.ReadValue(Entry));
    // The index that could be read was not stored either: a value is delivered whole or not at
    // all.
    EXPECT_EQ(Entry, TSampleTimingEntry(0, TTick(1000)));
}

TEST_F(TransferCacheReader, EmptyMissingAndZeroFillReadersReturnFalseAtOnce)
{
    TSampleTimingEntry Entry;
    VTransferCacheReader Empty(File({}), 11250);
    // An empty file opens normally and just has no values, unlike the missing one below; IsOpen
    // tells the two apart.
    EXPECT_TRUE(Empty.IsOpen());
    EXPECT_FALSE(Empty.ReadValue(Entry));

    VTransferCacheReader Missing(m_Dir / "missing.bin", 11250);
    EXPECT_FALSE(Missing.IsOpen());
    EXPECT_FALSE(Missing.ReadValue(Entry));

    // With a block size of 0 a refill can hold nothing, so the read must end with false although
    // the file has three entries.
    VTransferCacheReader ZeroFill(File(s_ThreeTimingEntries), 0);
    EXPECT_FALSE(ZeroFill.ReadValue(Entry));
}

// The move has to carry over both the unread part of the block and the position in the file. With
// blocks of 2, entry 4 is still in memory after the first read, and entry 8 must come from the
// file.
TEST_F(TransferCacheReader, AMovedReaderContinuesWhereTheOldOneStood)
{
    VTransferCacheReader First(File(s_ThreeTimingEntries), 2);
    TSampleTimingEntry Entry;
    ASSERT_TRUE(First.ReadValue(Entry));

    VTransferCacheReader Second(std::move(First));
    // Using First after the move is intended: a moved-from reader counts as closed and gives no
    // values.
    EXPECT_FALSE(First.IsOpen());
    EXPECT_FALSE(First.ReadValue(Entry));
    ASSERT_TRUE(Second.ReadValue(Entry)); // from the block taken over
    EXPECT_EQ(Entry.first, 4u);

    // Starts out on a missing file with another block size, so the assignment must replace a
    // failed state as well.
    VTransferCacheReader Third(m_Dir / "missing.bin", 5);
    Third = std::move(Second);
    EXPECT_FALSE(Second.ReadValue(Entry));
    ASSERT_TRUE(Third.ReadValue(Entry)); // a refill of the file taken over
    EXPECT_EQ(Entry.first, 8u);
    EXPECT_FALSE(Third.ReadValue(Entry));
}

TEST_F(TransferCacheReader, AFailedRefillLeavesTheReaderEmptyAndFailedForGood)
{
    // Through the paged stream over a test mapping layer: the file grows after the reader mapped it whole,
    // and the view of the grown file is refused, so the second refill's stream read fails.
    UtilsFileSystemTest::VTestMappingLayerScope const Layer;
    boost::filesystem::path const Path = File(s_ThreeTimingEntries);
    VTransferCacheReader Reader(Path, 3);
    ASSERT_TRUE(Reader.IsOpen());
    // The temporary stream closes at the end of this statement, so the file has grown from 36 to
    // 72 bytes before the first read.
    std::ofstream(Path.native(), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<char const*>(s_ThreeTimingEntries.data()), s_ThreeTimingEntries.size());
    // Views of up to 36 bytes still pass, which covers the old size, while one of all 72 is
    // refused.
    UtilsFileSystemTest::TestMappingState().m_MaximumViewLength = s_ThreeTimingEntries.size();

    TSampleTimingEntry Entry;
    // A block of 3 entries is exactly the 36 bytes already mapped, so these reads need no new
    // view.
    for (unsigned Index : {0u, 4u, 8u}) // the first refill lies in the view mapped at open
    {
        ASSERT_TRUE(Reader.ReadValue(Entry));
        EXPECT_EQ(Entry.first, Index);
    }
    EXPECT_FALSE(Reader.ReadValue(Entry)); // the second needs a view that is refused
    EXPECT_EQ(Entry.first, 8u);
    EXPECT_FALSE(Reader.IsOpen());
    // A view of all 72 bytes would now be allowed, so the false below shows that the reader
    // remembers its failure and does not try again.
    UtilsFileSystemTest::TestMappingState().m_MaximumViewLength = 2 * s_ThreeTimingEntries.size();
    EXPECT_FALSE(Reader.ReadValue(Entry)); // nothing that did not come from the file, ever
    // Reader is still in scope, so the failure itself must have released the mapping, not the
    // destructor.
    EXPECT_EQ(UtilsFileSystemTest::TestMappingState().m_LiveLayers, 0);
}
