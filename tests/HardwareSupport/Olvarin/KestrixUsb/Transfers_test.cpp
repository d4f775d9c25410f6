// The three transfers, driven as the transfer queue drives them, with completed commands and notifications made
// from literal packets: their handler calls, counts and ends.
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionData.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionList.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferSessionPreview.h"

namespace KestrixUsbTest
{
namespace
{
using KestrixCommon::VCommand;
using KestrixCommon::VCommandCompletable;
using KestrixCommon::VPacket;
using KestrixUsb::TConnectionId;
using KestrixUsb::TTransferId;

// Message id shared by the commands, replies and notifications built here, so the packets of a
// test belong to one exchange.
constexpr std::uint8_t s_Id = 5;

// Turns literal bytes into the packet type the transfers take: the bytes are copied into a
// std::byte vector, which is then moved into the packet.
std::shared_ptr<VPacket> Packet(TBytes const& i_rBytes)
{
    std::vector<std::byte> bytes(i_rBytes.size());
    std::memcpy(bytes.data(), i_rBytes.data(), i_rBytes.size());
    return std::make_shared<VPacket>(std::move(bytes));
}

// The transfer's command (message id 5), completed with the result and the reply.
std::shared_ptr<VCommand> Completed(std::uint8_t i_CommandType, ZEL::IResult i_Result, TBytes const& i_rReply)
{
    // The command takes over the packet's contents by move, so the temporary from Packet() is used
    // up here. The completion is empty because each test hands the completed command to the
    // transfer itself.
    auto pCommand = ZEL::MakeShared<VCommandCompletable>(std::move(*Packet(PacketBytes(i_CommandType, s_Id))),
                                                         VCommand::TCompletion());
    // An empty reply is passed as a null packet, not as a packet of length zero.
    pCommand->Complete(i_Result, i_rReply.empty() ? nullptr : Packet(i_rReply), nullptr);
    return pCommand;
}

// Four bytes, lowest first. The cast to unsigned keeps the bit pattern of a negative count, so -1
// becomes FF FF FF FF.
TBytes CountPayload(std::int32_t i_Count)
{
    TBytes payload;
    AppendLe(payload, std::uint32_t(i_Count), 4);
    return payload;
}

// Owns the postal service that the transfers are given. Handler calls arrive as jobs on it, so a
// test reads the log through Calls(), which first lets those jobs run, and not straight after
// driving the transfer.
class TransfersTest : public ::testing::Test
{
protected:
    ~TransfersTest() override { m_pPostal->Stop(); }

    // The calls the handler received once every job posted so far has run.
    std::vector<std::string> Calls(VCallLog const& i_rLog)
    {
        std::promise<void> drained;
        // This marker job goes in behind the handler calls already posted. Waiting for it is
        // enough only because jobs run in the order they were posted.
        m_pPostal->Post([&] { drained.set_value(); }, nullptr);
        drained.get_future().wait();
        return i_rLog.Calls();
    }
    static std::string End(ZEL::IResult i_Result) { return VCallLog::EndText(i_Result); }

    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = MakePostalService();
};

// With a count of 0 there is no notification to wait for, so the reply itself has to end the
// transfer. Without that end the handler would wait for an item that is not announced.
TEST_F(TransfersTest, AListWhoseReplyAnnouncesNoSessionEndsRightAfterTheReply)
{
    auto pHandler = std::make_shared<VListRecorder>();
    KestrixUsb::Detail::VTransferSessionList transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler);
    // The list reply is longer than the other replies here: a second 32-bit number follows the
    // count.
    TBytes reply = CountPayload(0);
    AppendLe(reply, 64, 4);
    // The return value tells the driver whether the transfer is over: true here, false as long as
    // items are outstanding.
    EXPECT_TRUE(transfer.OnCommandReply(Completed(24, ZEL::Result::Ok, PacketBytes(25, s_Id, reply))));
    EXPECT_EQ((std::vector<std::string>{"reply 0", End(ZEL::Result::Ok)}), Calls(*pHandler));
}

TEST_F(TransfersTest, AListDeliversEachSessionThenEnds)
{
    auto pHandler = std::make_shared<VListRecorder>();
    KestrixUsb::Detail::VTransferSessionList transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler);
    TBytes reply = CountPayload(2);
    AppendLe(reply, 64, 4);
    EXPECT_FALSE(transfer.OnCommandReply(Completed(24, ZEL::Result::Ok, PacketBytes(25, s_Id, reply))));
    EXPECT_FALSE(transfer.OnNotifyPacket(Packet(PacketBytes(26, s_Id, SessionInfoPayload(11)))));
    // The second item reaches the announced count of 2, so this call returns true and the end
    // follows the item in the log.
    EXPECT_TRUE(transfer.OnNotifyPacket(Packet(PacketBytes(26, s_Id, SessionInfoPayload(12)))));
    EXPECT_EQ((std::vector<std::string>{"reply 2", "item 11", "item 12", End(ZEL::Result::Ok)}), Calls(*pHandler));
}

TEST_F(TransfersTest, DataDeliversEachRecordDecodedThenRawAndEndsAfterTheLast)
{
    auto pHandler = std::make_shared<VDataRecorder>();
    ZEL::IKestrixUuid session{};
    // One byte that is not zero makes this id differ from a default one, so the comparison at the
    // end would notice a reply that lost it.
    session[0] = 0x42;
    KestrixUsb::Detail::VTransferSessionData transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler, session);
    EXPECT_FALSE(transfer.OnCommandReply(Completed(32, ZEL::Result::Ok, PacketBytes(33, s_Id, CountPayload(3)))));
    for (int i = 0; i < 3; ++i)
    {
        // The second argument of RecordPayload, 24, is the number that comes back in the "item"
        // text.
        bool const bOver = transfer.OnNotifyPacket(Packet(PacketBytes(34, s_Id, RecordPayload(4, 24, 1000 * i))));
        EXPECT_EQ(i == 2, bOver);
    }
    // Each notification makes two calls, the decoded item before its raw bytes: 1 reply + 3 * 2 +
    // 1 end = 8 calls.
    std::vector<std::string> const Expected{"reply 3", "item 24", "raw 88", "item 24",
                                            "raw 88",  "item 24", "raw 88", End(ZEL::Result::Ok)};
    EXPECT_EQ(Expected, Calls(*pHandler));
    EXPECT_EQ(session, pHandler->m_SessionId); // the reply carries the session the transfer was started for
}

// The failure comes in place of a reply, so the log holds the end alone, with the result that was
// passed in.
TEST_F(TransfersTest, AFailedCommandEndsTheTransferWithoutAReplyCall)
{
    auto pHandler = std::make_shared<VPreviewRecorder>();
    KestrixUsb::Detail::VTransferSessionPreview transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler, {});
    EXPECT_TRUE(transfer.OnFailure(ZEL::Result::NotFound));
    EXPECT_EQ((std::vector<std::string>{End(ZEL::Result::NotFound)}), Calls(*pHandler));
}

TEST_F(TransfersTest, AReplyThatFailsItsReaderEndsTheTransferWithTheReadersFailure)
{
    auto pHandler = std::make_shared<VPreviewRecorder>();
    KestrixUsb::Detail::VTransferSessionPreview transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler, {});
    // The command itself succeeded, but its reply has type 33 where a preview reply has type 30.
    // The reader's InvalidType therefore replaces the Ok, and no reply call is made.
    EXPECT_TRUE(transfer.OnCommandReply(Completed(29, ZEL::Result::Ok, PacketBytes(33, s_Id, CountPayload(3)))));
    EXPECT_EQ((std::vector<std::string>{End(ZEL::Result::InvalidType)}), Calls(*pHandler));
}

TEST_F(TransfersTest, AnItemThatFailsItsReaderEndsTheTransfer)
{
    auto pHandler = std::make_shared<VPreviewRecorder>();
    KestrixUsb::Detail::VTransferSessionPreview transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler, {});
    EXPECT_FALSE(transfer.OnCommandReply(Completed(29, ZEL::Result::Ok, PacketBytes(30, s_Id, CountPayload(3)))));
    EXPECT_FALSE(transfer.OnNotifyPacket(Packet(PacketBytes(31, s_Id, RecordPayload(1, 2, 0)))));
    // Twenty zero bytes are too short for the record reader. The transfer ends with its EndOfData
    // after one of three items, and the item delivered before stays in the log.
    EXPECT_TRUE(transfer.OnNotifyPacket(Packet(PacketBytes(31, s_Id, TBytes(20, 0)))));
    EXPECT_EQ((std::vector<std::string>{"reply 3", "item 2", End(ZEL::Result::EndOfData)}), Calls(*pHandler));
}

// The number of delivered records never equals -1, so the transfer stays open however many arrive,
// and only a failure from outside ends it.
TEST_F(TransfersTest, ANegativeCountNeverCompletesByCount)
{
    auto pHandler = std::make_shared<VDataRecorder>();
    KestrixUsb::Detail::VTransferSessionData transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler, {});
    EXPECT_FALSE(transfer.OnCommandReply(Completed(32, ZEL::Result::Ok, PacketBytes(33, s_Id, CountPayload(-1)))));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(transfer.OnNotifyPacket(Packet(PacketBytes(34, s_Id, RecordPayload(1, 2, 0)))));
    EXPECT_TRUE(transfer.OnFailure(ZEL::Result::TimedOut));
    // Only the last call is compared, as the reply and the five records have left their own calls
    // before it.
    EXPECT_EQ(VCallLog::EndText(ZEL::Result::TimedOut), Calls(*pHandler).back());
}

TEST_F(TransfersTest, ANotificationBeforeTheReplyIsAProtocolFailure)
{
    // Has to exist before the notification is delivered, so that the failed check is recorded in
    // it.
    VAssertCapture asserts;
    auto pHandler = std::make_shared<VDataRecorder>();
    KestrixUsb::Detail::VTransferSessionData transfer(m_pPostal, TConnectionId(1), TTransferId(1), pHandler, {});
    EXPECT_TRUE(transfer.OnNotifyPacket(Packet(PacketBytes(34, s_Id, RecordPayload(1, 2, 0)))));
    EXPECT_EQ((std::vector<std::string>{End(ZEL::Result::ProtocolFailure)}), Calls(*pHandler));
    // The one message is the text of the failed condition: no command has been stored yet, as
    // OnCommandReply was not called.
    EXPECT_EQ(std::vector<std::string>{"m_pTransferCommand"}, asserts.Messages());
}
} // namespace
} // namespace KestrixUsbTest
