/*
 * Feeds two transfer handlers by hand: a test calls their reply, item and end methods in the order
 * a transfer would, then compares the end result, the counts and what was kept. The list handler
 * keeps its items in memory, while the preview handler writes samples to a cache file that it
 * creates on the reply and that a reader can open after the end. Both judge success by setting the
 * number of items received against the count announced in the reply, so an end reported as Ok can
 * still turn into Failed.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionListHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"

#include "CacheTestSupport.h"
#include "tests/Utils/UtilsFileSystem/TestObservers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

using namespace KestrixUsbCacheTest;
using KestrixUsb::VTransferSessionListHandler;
using KestrixUsb::VTransferSessionPreviewHandler;
using EType = ZEL::EKestrixRecordType;

namespace
{
// The two counts play different parts: the first is what the end result is measured against, the
// second is merely handed on through MaximumSessionCount.
ZEL::IKestrixSessionListReply ListReply(TInt32 i_Count, TInt32 i_Maximum)
{
    ZEL::IKestrixSessionListReply Reply;
    Reply.m_SessionCount = i_Count;
    Reply.m_MaximumSessionCount = i_Maximum;
    return Reply;
}

// Sets just the first id byte, which is enough to tell sessions apart and check their order.
ZEL::IKestrixSessionInfo Session(unsigned char i_First)
{
    ZEL::IKestrixSessionInfo Info;
    Info.m_SessionId[0] = i_First;
    return Info;
}

ZEL::IKestrixSessionPreviewReply PreviewReply(TInt32 i_Count)
{
    ZEL::IKestrixSessionPreviewReply Reply;
    Reply.m_RecordCount = i_Count;
    return Reply;
}
} // namespace

// A good transfer result holds only if enough items came: 2 of 3 fails, while 4 for 3 passes and
// the extra one is kept. A count of -1 or no reply at all fails even with Ok given. A transfer
// that already failed keeps its own result, here NetworkFailure, instead of the general Failed.
TEST(SessionListHandler, CollectsTheSessionsAndEndsAsTheReplyAnnounced)
{
    // (announced sessions or none, items, transfer result, end result)
    for (auto const& [Announced, Items, Given, Expected] :
         std::vector<std::tuple<std::optional<TInt32>, int, ZEL::IResult, ZEL::IResult>>{
             {3, 3, ZEL::Result::Ok, ZEL::Result::Ok},
             {3, 2, ZEL::Result::Ok, ZEL::Result::Failed},
             {3, 4, ZEL::Result::Ok, ZEL::Result::Ok},
             {-1, 0, ZEL::Result::Ok, ZEL::Result::Failed},
             {std::nullopt, 0, ZEL::Result::Ok, ZEL::Result::Failed},
             {3, 1, ZEL::Result::NetworkFailure, ZEL::Result::NetworkFailure}})
    {
        auto const pHandler = ZEL::MakeShared<VTransferSessionListHandler>(nullptr, nullptr);
        // Before the reply the maximum reads -1, which cannot be mistaken for a real limit of 0.
        EXPECT_EQ(pHandler->MaximumSessionCount(), -1);
        if (Announced)
        {
            pHandler->SessionListReply(ListReply(*Announced, 64));
            EXPECT_EQ(pHandler->MaximumSessionCount(), 64);
        }
        for (int Index = 0; Index < Items; ++Index)
        {
            // Ids start at 1, so a default entry with a zero id would not pass for a received one.
            pHandler->SessionListItem(Session(static_cast<unsigned char>(Index + 1)));
        }
        pHandler->SessionListEnd(Given);
        EXPECT_EQ(EndResult(*pHandler), Expected) << Items << " items";
        EXPECT_EQ(pHandler->TransferredItemCount(), Items);
        std::vector<ZEL::IKestrixSessionInfo> const Sessions = pHandler->TransferredItems();
        // Has to stop the test on a mismatch, because the loop below indexes Sessions up to Items.
        ASSERT_EQ(Sessions.size(), static_cast<std::size_t>(Items));
        for (int Index = 0; Index < Items; ++Index)
        {
            EXPECT_EQ(Sessions[Index].m_SessionId[0], Index + 1);
        }
    }
}

TEST(SessionListHandler, AHugeAnnouncedCountReservesOnlyASmallBound)
{
    auto const pHandler = ZEL::MakeShared<VTransferSessionListHandler>(nullptr, nullptr);
    // The count comes from the reply, so it must not size memory directly: room for 2147483647
    // sessions could exhaust it before the first item arrives.
    pHandler->SessionListReply(ListReply(std::numeric_limits<TInt32>::max(), 64));
    pHandler->SessionListItem(Session(9));
    TInt32 Count = 0;
    EXPECT_TRUE(pHandler->TransferInfo(Count, 0));
    // The bound applies to the reservation alone; the announced count is still reported in full.
    EXPECT_EQ(Count, std::numeric_limits<TInt32>::max());
    pHandler->SessionListEnd(ZEL::Result::Ok);
    // One item against 2147483647 announced is too few, so the Ok given becomes Failed.
    EXPECT_EQ(EndResult(*pHandler), ZEL::Result::Failed);
}

TEST(SessionListHandler, WaitsReturnOnTheReplyOrTheEnd)
{
    auto const pHandler = ZEL::MakeShared<VTransferSessionListHandler>(nullptr, nullptr);
    // A value no reply here would deliver, so the later check shows that a failed TransferInfo
    // leaves its output untouched.
    TInt32 Count = -7;
    ZEL::IResult Result = ZEL::Result::NotSet;
    EXPECT_FALSE(pHandler->TransferInfo(Count, 0));
    EXPECT_FALSE(pHandler->Complete(Result, 0));
    pHandler->SessionListEnd(ZEL::Result::NotConnected);
    EXPECT_FALSE(pHandler->TransferInfo(Count, 1000000)); // at once: ended without a reply
    EXPECT_EQ(Count, -7);
    EXPECT_EQ(EndResult(*pHandler), ZEL::Result::NotConnected);
    EXPECT_FALSE(pHandler->TransferId().IsValid());
}

TEST(SessionListHandler, CallsProgressAfterTheReplyAndEachItemAndCompletionAfterTheEnd)
{
    std::vector<std::string> Calls;
    // The first callback is for completion, the second for progress. EndResult is called inside
    // the completion callback, so the handler must have stored its result before calling it.
    auto const pHandler = ZEL::MakeShared<VTransferSessionListHandler>(
        [&Calls](std::shared_ptr<VTransferSessionListHandler> const& i_rpHandler) {
            Calls.push_back("end " + std::to_string(EndResult(*i_rpHandler).Value()));
        },
        [&Calls](std::shared_ptr<VTransferSessionListHandler> const& i_rpHandler) {
            Calls.push_back("progress " + std::to_string(i_rpHandler->TransferredItemCount()));
        });
    pHandler->SessionListReply(ListReply(1, 8));
    pHandler->SessionListItem(Session(1));
    pHandler->SessionListEnd(ZEL::Result::Ok);
    // The reply itself reports progress with 0 items, and each item is counted before its call,
    // hence 1 for the first. The last 0 is the value of Ok.
    EXPECT_EQ(Calls, (std::vector<std::string>{"progress 0", "progress 1", "end 0"}));
}

namespace
{
// Gives each test a preview handler whose cache path lies in a fresh directory, with no completion
// callback and with progress calls counted.
class SessionPreviewHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pHandler = VTransferSessionPreviewHandler::SetupTransfer(ZEL::IKestrixUuid{0xAB}, Path(), nullptr,
                                                                   [this](auto const&) { ++m_ProgressCalls; });
    }
    boost::filesystem::path Path() const { return m_Dir / "s.preview.bin"; }
    void Item(EType i_Type, std::uint16_t i_Count, long long i_Start, long long i_End, TBytes const& i_rBytes)
    {
        m_pHandler->SessionPreviewItem(RecordHeader(i_Type, 0, i_Count, i_Start, i_End), AsStdBytes(i_rBytes));
    }

    VCacheDirectory m_Dir;
    int m_ProgressCalls = 0;
    // Declared last and so destroyed first, while the directory and the counter that its progress
    // callback reaches through this still exist.
    std::shared_ptr<VTransferSessionPreviewHandler> m_pHandler;
};
} // namespace

// Sample i of n gets the tick start + i * (end - start) / n, so the end tick itself is never used.
// Two samples over 100 to 300 get 100 and 200; four over 0 to 1000 get 0, 250, 500 and 750. In the
// file each sample takes 10 bytes, an 8-byte tick and a 2-byte signed magnitude, low byte first,
// so faff is -6.
TEST_F(SessionPreviewHandler, WritesEachMagnitudeWithItsTickInterpolatedAcrossTheRecord)
{
    EXPECT_FALSE(boost::filesystem::exists(Path())); // nothing before the reply
    m_pHandler->SessionPreviewReply(PreviewReply(4));
    EXPECT_TRUE(boost::filesystem::exists(Path()));
    Item(EType::EPreview6x, 2, 100, 300, Hex("0500 faff"));
    Item(EType::EPreview, 4, 0, 1000, Hex("0100 0200 0300 0400"));
    Item(EType::EQuaternion, 4, 0, 1000, Hex("0100 0200 0300 0400")); // counted, not written
    // A record without samples still counts as an item, adds nothing to the file and must not lead
    // to a division by its count.
    Item(EType::EPreview, 0, 0, 1000, {});
    EXPECT_EQ(m_pHandler->TransferredItemCount(), 4);
    // One call for the reply and three for four items: an item can be counted without reporting
    // progress.
    EXPECT_EQ(m_ProgressCalls, 1 + 3);
    EXPECT_EQ(m_pHandler->CacheSampleCount(), 0u); // not before the end
    m_pHandler->SessionPreviewEnd(ZEL::Result::Ok);
    EXPECT_EQ(EndResult(*m_pHandler), ZEL::Result::Ok);
    // Two samples from the first record and four from the second; this counts samples, whereas
    // TransferredItemCount counts records.
    EXPECT_EQ(m_pHandler->CacheSampleCount(), 6u);
    EXPECT_EQ(FileBytes(Path()), Hex("6400000000000000 0500  c800000000000000 faff"
                                     "0000000000000000 0100  fa00000000000000 0200"
                                     "f401000000000000 0300  ee02000000000000 0400"));

    KestrixUsb::VTransferCacheReader Reader = m_pHandler->PreviewCacheReader();
    ZEL::IKestrixPreviewSample Sample;
    ASSERT_TRUE(Reader.ReadValue(Sample));
    EXPECT_EQ(Sample.m_Tick, ZEL::ITick<16000000>(100));
    EXPECT_EQ(Sample.m_AccelerometerMagnitude, 5);
    // Reader is still alive here, so the removal has to work even then.
    m_pHandler->RemovePreviewCache();
    EXPECT_FALSE(boost::filesystem::exists(Path()));
    m_pHandler->RemovePreviewCache(); // missing: ignored
}

// The header promises 3 samples but 5 bytes hold two and a half. The two whole ones are written
// and the odd byte is dropped. Their spacing still comes from the promised count, 300 / 3 = 100,
// not from the two samples found.
TEST_F(SessionPreviewHandler, ARecordCutShortKeepsTheSamplesReadAndWarns)
{
    // Must exist before the item is delivered, since the warning is raised while the record is
    // read.
    UtilsFileSystemTest::VRecordingAssertHandler const Asserts;
    m_pHandler->SessionPreviewReply(PreviewReply(1));
    Item(EType::EPreview, 3, 0, 300, Hex("0700 0800 09"));
    m_pHandler->SessionPreviewEnd(ZEL::Result::Ok);
    EXPECT_EQ(FileBytes(Path()), Hex("0000000000000000 0700  6400000000000000 0800"));
    // The message is the text of the asserted expression, so renaming either variable in the
    // handler breaks this comparison.
    EXPECT_EQ(Asserts.Messages(), std::vector<std::string>{"SampleIndex == i_rTransferItemHeader.m_RecordSampleCount"});
}

// With -1 announced, 0 items are not too few and the result is Ok; compared as unsigned, -1 would
// become a huge count and fail. The list handler differs here and fails on -1. Without a reply the
// result is Failed, although the total then reads 0 and matches the 0 items.
TEST_F(SessionPreviewHandler, TheEndResultComparesItemsWithTheAnnouncedCountAsSignedNumbers)
{
    // (announced records or none, items, end result)
    for (auto const& [Announced, Items, Expected] : std::vector<std::tuple<std::optional<TInt32>, int, ZEL::IResult>>{
             {2, 2, ZEL::Result::Ok}, {2, 1, ZEL::Result::Failed}, {-1, 0, ZEL::Result::Ok},
             {std::nullopt, 0, ZEL::Result::Failed}})
    {
        VCacheDirectory const Dir;
        auto const pHandler = VTransferSessionPreviewHandler::SetupTransfer({}, Dir / "p.bin", nullptr, nullptr);
        if (Announced)
        {
            pHandler->SessionPreviewReply(PreviewReply(*Announced));
        }
        for (int Index = 0; Index < Items; ++Index)
        {
            // Records without samples are enough, because the end result depends on the number of
            // records.
            pHandler->SessionPreviewItem(RecordHeader(EType::EPreview, 0, 0, 0, 0), {});
        }
        pHandler->SessionPreviewEnd(ZEL::Result::Ok);
        EXPECT_EQ(EndResult(*pHandler), Expected);
        EXPECT_EQ(pHandler->TotalItemCount(), Announced.value_or(0)); // never waits after the end
    }
}

TEST_F(SessionPreviewHandler, AHandlerThatNeverRunsCreatesNothing)
{
    EXPECT_EQ(m_pHandler->TransferSessionUuid()[0], 0xAB);
    EXPECT_FALSE(m_pHandler->TransferId().IsValid());
    TInt32 Count = 0;
    EXPECT_FALSE(m_pHandler->TransferInfo(Count, 0));
    EXPECT_EQ(m_pHandler->TotalItemCount(), 0); // at once: pending, nothing will come
    // Destroys the handler first, so the check below also covers anything its destructor might
    // leave behind.
    m_pHandler.reset();
    EXPECT_TRUE(m_Dir.FileNames().empty());
}
