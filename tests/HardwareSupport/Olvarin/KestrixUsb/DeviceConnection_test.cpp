// The device connection against scripted sensors on the simulated bus: the start-up drain, sending with
// zero-length packets, reply matching and error responses, one command in flight, time-outs, shutdowns, failures
// of the USB transfers and the ownership of what a transfer sends.
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixUsb/DeviceConnectionUsb.h"

#include <libusb.h>

#include <future>

namespace KestrixUsbTest
{
namespace
{
using KestrixCommon::EMessageType;
using KestrixCommon::VCommand;
using KestrixCommon::VPacket;
using KestrixUsb::Detail::EConnectionState;
using KestrixUsb::Detail::VDeviceConnectionUsb;
using KestrixUsb::Detail::VLibUsbCoreServices;
using KestrixUsb::Detail::VLibUsbDevice;
using ELevel = ZEL::ILogCategorised::ELogLevel;

// Raw message types for comparing frames byte by byte. The reply's type is the command's plus one
// (2 is answered by 3), and EchoReply relies on that.
constexpr std::uint8_t s_GetDeviceStatus = 2;
constexpr std::uint8_t s_GetDeviceStatusResult = 3;

// The outcome of one command as its completion saw it.
struct IOutcome
{
    ZEL::IResult m_Result = ZEL::Result::Ok;
    TBytes m_Reply; // empty without a reply packet
    // Independent of m_Result: a command can fail and still have been written, when the sensor
    // took its packet and the connection ended before the reply.
    bool m_bWritten = false;
};

// Runs one connection against one scripted sensor. Send() uses m_pConnection unchecked, so a test
// must first call Start(), or MakeConnection() when it needs a connection that is not started yet.
class DeviceConnectionTest : public ::testing::Test
{
protected:
    // Members are built in the order of their declaration, so the log capture is installed before
    // the postal service and before any connection exists that could log.
    DeviceConnectionTest() : m_pLog(VLogCapture::Install()) {}

    // Tears down in dependency order: the connection is closed, then released, then the USB
    // services go, and the postal service stops last. The connection's callbacks reach this
    // fixture through a captured this, so they must be finished before its members are destroyed.
    ~DeviceConnectionTest() override
    {
        if (m_pConnection)
        {
            // A test may have shut the connection down already. The first result stands, so this
            // call adds no second entry to m_Shutdowns.
            m_pConnection->Shutdown(ZEL::Result::Ok);
            EXPECT_TRUE(WaitUntil([&] { return m_pConnection->State() != EConnectionState::ERunning; }));
            if (m_bStarted)
            {
                // Only a started connection is expected to reach EClosed; one that was made but
                // not started is merely required not to be running.
                EXPECT_TRUE(WaitUntil([&] { return m_pConnection->State() == EConnectionState::EClosed; }));
            }
        }
        // An explicit reset is needed because the mutex and the two vectors are declared after the
        // connection: left to the implicit destruction they would die first, while its callbacks
        // still refer to them.
        m_pConnection.reset();
        m_pServices.reset();
        m_pPostal->Stop();
    }

    // Plugs the scripted sensor, starts a connection on it and records its notifications and shutdown.
    void Start(std::function<void(VScriptedSensor&)> const& i_rSetUp = {})
    {
        m_pSensor = std::make_unique<VScriptedSensor>(m_Bus.Directory(), ISensorPlace{});
        // The set-up runs before Plug(), so responders and writes on claim are in place before the
        // connection can find and claim the sensor.
        if (i_rSetUp)
            i_rSetUp(*m_pSensor);
        m_pSensor->Plug();
        // Made before MakeConnection(), which reuses existing services, so that the listed device
        // and the connection belong to the same ones.
        m_pServices = ZEL::MakeShared<VLibUsbCoreServices>(m_pPostal);
        std::vector<std::shared_ptr<VLibUsbDevice>> devices;
        ASSERT_TRUE(bool(m_pServices->ListDevices(devices)));
        ASSERT_EQ(1u, devices.size());
        m_pConnection = MakeConnection();
        ASSERT_EQ(ZEL::Result::Ok, m_pConnection->Start(devices[0]));
        // Reached only when Start() returned Ok, as a failed ASSERT leaves this method early. The
        // destructor then knows that it may wait for EClosed.
        m_bStarted = true;
    }
    // The callbacks are added before the connection is started, so that nothing framed during the
    // start-up drain is missed. Creates the services itself if the test has not gone through
    // Start().
    std::shared_ptr<VDeviceConnectionUsb> MakeConnection()
    {
        if (!m_pServices)
            m_pServices = ZEL::MakeShared<VLibUsbCoreServices>(m_pPostal);
        auto pConnection = ZEL::MakeShared<VDeviceConnectionUsb>(m_pServices);
        pConnection->NotificationPacketCallback().Add([this](std::shared_ptr<VPacket> const& i_rpPacket) {
            std::lock_guard lock(m_Mutex);
            m_Notifications.push_back(ToBytes(i_rpPacket->Data()));
        });
        pConnection->ShutdownCallback().Add([this](ZEL::IResult i_Result) {
            std::lock_guard lock(m_Mutex);
            m_Shutdowns.push_back(i_Result);
        });
        return pConnection;
    }

    // Sends a command; the future gets its outcome.
    std::future<IOutcome> Send(VPacket i_Packet)
    {
        // Shared ownership keeps the promise alive until the completion has run, which can be long
        // after this method returned. A command completed twice would not pass unnoticed, because
        // the second set_value throws std::future_error.
        auto pPromise = std::make_shared<std::promise<IOutcome>>();
        std::future<IOutcome> outcome = pPromise->get_future();
        m_pConnection->SendCommand(std::move(i_Packet), [pPromise](std::shared_ptr<VCommand> const& i_rpCommand) {
            IOutcome result{i_rpCommand->Result(), {}, i_rpCommand->RequestWritten()};
            // There is no reply packet when a command timed out or was ended by its connection;
            // m_Reply then stays empty.
            if (i_rpCommand->Reply())
                result.m_Reply = ToBytes(i_rpCommand->Reply()->Data());
            pPromise->set_value(result);
        });
        return outcome;
    }
    static IOutcome Get(std::future<IOutcome>& io_rOutcome)
    {
        // Ten seconds is the limit for an ordinary outcome; the time-out test waits longer on the
        // future before it calls this. get() invalidates the future, so each outcome can be
        // fetched once.
        EXPECT_EQ(std::future_status::ready, io_rOutcome.wait_for(std::chrono::seconds(10)));
        return io_rOutcome.valid() ? io_rOutcome.get() : IOutcome{ZEL::Result::NotSet, {}, false};
    }
    static TBytes ToBytes(std::vector<std::byte> const& i_rBytes)
    {
        TBytes bytes(i_rBytes.size());
        std::memcpy(bytes.data(), i_rBytes.data(), i_rBytes.size());
        return bytes;
    }
    // A GET_DEVICE_STATUS command whose whole packet is i_Size bytes.
    static VPacket StatusCommand(std::size_t i_Size = 4)
    {
        // The header takes 4 bytes, so i_Size 64 gives a 60-byte payload. i_Size must be at least
        // 4: the subtraction is unsigned and would wrap to a huge size.
        std::vector<std::byte> payload(i_Size - 4);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = std::byte(i * 7);
        return VPacket(EMessageType::GET_DEVICE_STATUS, payload);
    }
    // Answers every command with its reply type and an empty payload.
    static std::vector<TBytes> EchoReply(TBytes const& i_rOut)
    {
        // Copies the id of the command, because the connection matches replies by id: type 2 with
        // id 5 is answered by type 3 with id 5.
        return {PacketBytes(std::uint8_t(TypeOf(i_rOut) + 1), IdOf(i_rOut))};
    }
    std::vector<TBytes> Notifications() const
    {
        // Returns a copy made under the lock, so a test can compare it while the callback goes on
        // appending.
        std::lock_guard lock(m_Mutex);
        return m_Notifications;
    }
    std::vector<ZEL::IResult> Shutdowns() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Shutdowns;
    }
    // Waits until the connection has closed and reported its shutdown; returns the reported results.
    std::vector<ZEL::IResult> WaitShutdown()
    {
        // Returns as soon as the first report is in. A test that wants to rule out a second one
        // must read Shutdowns() again once the connection is closed.
        EXPECT_TRUE(WaitUntil([&] { return !Shutdowns().empty(); }));
        return Shutdowns();
    }

    VTestBus m_Bus;
    std::shared_ptr<VLogCapture> m_pLog;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = MakePostalService();
    std::unique_ptr<VScriptedSensor> m_pSensor;
    std::shared_ptr<VLibUsbCoreServices> m_pServices;
    std::shared_ptr<VDeviceConnectionUsb> m_pConnection;
    // Set after a successful start, by Start() or by a test that starts the connection itself; the
    // destructor depends on it.
    bool m_bStarted = false;
    mutable std::mutex m_Mutex;
    std::vector<TBytes> m_Notifications;   // m_Mutex
    std::vector<ZEL::IResult> m_Shutdowns; // m_Mutex
};

TEST_F(DeviceConnectionTest, HandlesWhatTheSensorHadQueuedBeforeTheFirstCommand)
{
    TBytes const StaleNotification = PacketBytes(34, 9, TBytes(10, 0x55));
    Start([&](VScriptedSensor& rSensor) {
        // Both packets are waiting when the drain begins. The notification must reach its
        // subscribers, while the reply with id 7 belongs to no command and may only be logged, not
        // taken for the answer to the first command.
        rSensor.SetWritesOnClaim({StaleNotification, PacketBytes(1, 7, {1, 2, 3})});
        rSensor.SetResponder(&EchoReply);
    });
    EXPECT_TRUE(m_pConnection->ConnectionId().IsValid());
    auto outcome = Send(StatusCommand());
    IOutcome const Outcome = Get(outcome);
    EXPECT_EQ(ZEL::Result::Ok, Outcome.m_Result);
    EXPECT_EQ(PacketBytes(s_GetDeviceStatusResult, 2), Outcome.m_Reply);
    EXPECT_EQ(PacketBytes(s_GetDeviceStatus, 2), m_pSensor->OutFrames().at(0)); // the first id is 2
    // Notifications are delivered independently of the command's completion, so the stale one has
    // to be waited for even though the reply is already here.
    EXPECT_TRUE(WaitUntil([&] { return Notifications() == std::vector<TBytes>{StaleNotification}; }));
    EXPECT_TRUE(
        m_pLog->Has(ELevel::Error, "Received unexpected reply : MessageType = GET_DEVICE_INFO_RESULT, MessageId = 7"));
}

TEST_F(DeviceConnectionTest, FramesBytesThatArriveWithTheDrainTimeOut)
{
    // 104 bytes with the header: 64 arrive in the receive that times out and 40 in a later one.
    // The connection must keep the first part and join the two, or the notification would be lost.
    TBytes const StaleNotification = PacketBytes(34, 9, TBytes(100, 0x55));
    // The first receive ends with LIBUSB_TRANSFER_TIMED_OUT as soon as it holds the first 64-byte packet.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_PARTIAL, 64, 0x81, 0, 1));
    Start([&](VScriptedSensor& rSensor) { rSensor.SetWritesOnClaim({StaleNotification}); });
    EXPECT_TRUE(WaitUntil([&] { return Notifications() == std::vector<TBytes>{StaleNotification}; }));
    EXPECT_EQ(EConnectionState::ERunning, m_pConnection->State());
}

// A bulk transfer ends at a packet shorter than the maximum, here 64 bytes. A command that fills
// its last packet needs an empty one behind it, or the sensor could not tell where it ends.
TEST_F(DeviceConnectionTest, SendsAZeroLengthPacketAfterACommandOfWholeUsbPackets)
{
    Start([](VScriptedSensor& rSensor) { rSensor.SetResponder(&EchoReply); });
    struct ICase
    {
        // 60 ends in a short packet; 64 and 128 are one and two full ones. 65539 is 1024 full
        // packets and 3 bytes, the largest command (4 + 65535); 65536 is exactly 1024 full
        // packets.
        std::size_t m_Size;
        bool m_bZeroLengthPacket;
    };
    std::vector<TBytes> expected;
    std::uint8_t id = 2;
    for (ICase const Case :
         {ICase{60, false}, ICase{64, true}, ICase{128, true}, ICase{65539, false}, ICase{65536, true}})
    {
        VPacket packet = StatusCommand(Case.m_Size);
        // Sends a copy, so packet still has its original id byte. The connection numbers what it
        // sends, which is why byte 1 of the expected frame is patched below, from 2 up to 6 over
        // the five cases.
        auto outcome = Send(packet);
        EXPECT_EQ(ZEL::Result::Ok, Get(outcome).m_Result) << Case.m_Size;
        TBytes sent = ToBytes(packet.Data());
        sent[1] = id++;
        expected.push_back(sent);
        // The sensor records a zero-length packet as an empty frame, so its place in the sequence
        // is checked as well.
        if (Case.m_bZeroLengthPacket)
            expected.push_back({});
    }
    EXPECT_EQ(expected, m_pSensor->WaitOut(expected.size()));
}

struct IReplyCase
{
    char const* m_pName;
    // The last entry is the packet that must complete the command; those before it must be
    // dropped.
    std::vector<TBytes> m_Writes; // the sensor's answer to the command with id 2
    ZEL::IResult m_Result;
    char const* m_pLogLine; // an Error line of "KestrixUSB", or null
    char const* m_pCheck;   // a failed check, or null
};

class DeviceConnectionReplyTest : public DeviceConnectionTest, public ::testing::WithParamInterface<IReplyCase>
{
};

TEST_P(DeviceConnectionReplyTest, CompletesTheCommandInFlightByMessageId)
{
    IReplyCase const& rCase = GetParam();
    // Installed before the connection starts, so that a check failing while the reply is parsed is
    // collected here and compared below.
    VAssertCapture asserts;
    Start([&](VScriptedSensor& rSensor) { rSensor.SetResponder([&](TBytes const&) { return rCase.m_Writes; }); });
    auto outcome = Send(StatusCommand());
    IOutcome const Outcome = Get(outcome);
    EXPECT_EQ(rCase.m_Result, Outcome.m_Result) << Outcome.m_Result.Description();
    // An error response is handed over as the reply too, beside the failed result, so the caller
    // can still look at its bytes.
    EXPECT_EQ(rCase.m_Writes.back(), Outcome.m_Reply);
    if (rCase.m_pLogLine != nullptr)
    {
        EXPECT_TRUE(m_pLog->Has(ELevel::Error, rCase.m_pLogLine));
    }
    else
    {
        EXPECT_TRUE(m_pLog->Lines().empty());
    }
    std::vector<std::string> const Checks =
        rCase.m_pCheck != nullptr ? std::vector<std::string>{rCase.m_pCheck} : std::vector<std::string>{};
    EXPECT_EQ(Checks, asserts.Messages());
    // An error response, even a truncated one, fails its command only; the connection stays
    // usable.
    EXPECT_EQ(EConnectionState::ERunning, m_pConnection->State());
}

// Matching goes by id alone, so type 25 with id 2 still completes the command with Ok. The result
// code is four little-endian bytes: E7 03 00 00 is 999, which has no entry in the table and
// becomes Failed. The truncated case carries two of the four bytes and also trips a check.
INSTANTIATE_TEST_SUITE_P(
    Replies, DeviceConnectionReplyTest,
    ::testing::Values(IReplyCase{"Reply", {PacketBytes(3, 2, {9})}, ZEL::Result::Ok, nullptr, nullptr},
                      IReplyCase{"AnotherCommandsReplyType", {PacketBytes(25, 2)}, ZEL::Result::Ok, nullptr, nullptr},
                      IReplyCase{"ErrorBusy",
                                 {PacketBytes(255, 2, {17, 0, 0, 0})},
                                 ZEL::Result::WouldBlock,
                                 "Received error response : ResultCode = ErrorBusy, MessageId = 2",
                                 nullptr},
                      IReplyCase{"ErrorOutsideTheTable",
                                 {PacketBytes(255, 2, {0xE7, 0x03, 0, 0})},
                                 ZEL::Result::Failed,
                                 "Received error response : ResultCode = Unknown, MessageId = 2",
                                 nullptr},
                      IReplyCase{"TruncatedError",
                                 {PacketBytes(255, 2, {17, 0})},
                                 ZEL::Result::Failed,
                                 "Received truncated error response : MessageId = 2.",
                                 "BytesRead != 0"},
                      IReplyCase{"UnknownIdFirst",
                                 {PacketBytes(3, 3), PacketBytes(3, 2)},
                                 ZEL::Result::Ok,
                                 "Received unexpected reply : MessageType = GET_DEVICE_STATUS_RESULT, MessageId = 3",
                                 nullptr}),
    [](::testing::TestParamInfo<IReplyCase> const& i_rInfo) { return i_rInfo.param.m_pName; });

TEST_F(DeviceConnectionTest, SendsTheNextCommandOnlyAfterTheReplyToTheCurrentOne)
{
    Start();
    auto first = Send(StatusCommand());
    auto second = Send(StatusCommand());
    ASSERT_EQ(1u, m_pSensor->WaitOut(1).size());
    // A bounded wait for something that must not happen: the second command would show up as
    // another frame if it did not wait for the first reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, m_pSensor->OutFrames().size());
    m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, 2));
    EXPECT_EQ(ZEL::Result::Ok, Get(first).m_Result);
    EXPECT_EQ(PacketBytes(s_GetDeviceStatus, 3), m_pSensor->WaitOut(2).at(1));
    m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, 3));
    EXPECT_EQ(ZEL::Result::Ok, Get(second).m_Result);
}

// A sensor that leaves one command unanswered is still on the bus: only that command times out, the next one is
// sent, and a late reply to the first is dropped.
TEST_F(DeviceConnectionTest, ACommandWithoutReplyTimesOutAloneAndTheNextIsSent)
{
    Start();
    auto first = Send(StatusCommand());
    auto second = Send(StatusCommand());
    // Waits for the connection's own command time-out plus a margin of 5 seconds; Get() alone
    // might give up too early.
    EXPECT_EQ(std::future_status::ready,
              first.wait_for(std::chrono::seconds(VDeviceConnectionUsb::s_CommandTimeoutSeconds + 5)));
    IOutcome const TimedOut = Get(first);
    EXPECT_EQ(ZEL::Result::TimedOut, TimedOut.m_Result);
    EXPECT_TRUE(TimedOut.m_Reply.empty());
    EXPECT_TRUE(m_pLog->Has(ELevel::Error, "Command timed out : MessageType = GET_DEVICE_STATUS, MessageId = 2"));
    EXPECT_EQ(PacketBytes(s_GetDeviceStatus, 3), m_pSensor->WaitOut(2).at(1));
    // This late reply arrives while the command with id 3 is in flight. It must be dropped, not
    // complete that one, which the id in Answered.m_Reply confirms.
    m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, 2));
    m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, 3));
    IOutcome const Answered = Get(second);
    EXPECT_EQ(ZEL::Result::Ok, Answered.m_Result);
    EXPECT_EQ(PacketBytes(s_GetDeviceStatusResult, 3), Answered.m_Reply);
    EXPECT_TRUE(m_pLog->Has(ELevel::Error,
                            "Received unexpected reply : MessageType = GET_DEVICE_STATUS_RESULT, MessageId = 2"));
    EXPECT_EQ(EConnectionState::ERunning, m_pConnection->State());
    EXPECT_TRUE(Shutdowns().empty());
}

TEST_F(DeviceConnectionTest, ShutdownCompletesPendingCommandsAndReportsItsResultOnce)
{
    m_pSensor = std::make_unique<VScriptedSensor>(m_Bus.Directory(), ISensorPlace{});
    m_pSensor->Plug();
    // Does without Start(), since the first command has to be sent on a connection that is not
    // started; such a command fails instead of being queued.
    m_pConnection = MakeConnection();
    auto beforeStart = Send(StatusCommand());
    EXPECT_EQ(ZEL::Result::Failed, Get(beforeStart).m_Result);
    std::vector<std::shared_ptr<VLibUsbDevice>> devices;
    ASSERT_TRUE(bool(m_pServices->ListDevices(devices)));
    ASSERT_EQ(ZEL::Result::Ok, m_pConnection->Start(devices.at(0)));
    m_bStarted = true;
    EXPECT_EQ(ZEL::Result::AlreadyInProgress, m_pConnection->Start(devices.at(0)));
    auto inFlight = Send(StatusCommand());
    auto queued = Send(StatusCommand());
    m_pSensor->WaitOut(1);
    // The first call decides the reported result; NetworkFailure from the second must appear
    // nowhere. Commands ended by a shutdown with Ok get ShuttingDown, as Ok would claim that they
    // had succeeded.
    m_pConnection->Shutdown(ZEL::Result::Ok);
    m_pConnection->Shutdown(ZEL::Result::NetworkFailure);
    EXPECT_EQ(ZEL::Result::ShuttingDown, Get(inFlight).m_Result);
    EXPECT_EQ(ZEL::Result::ShuttingDown, Get(queued).m_Result);
    auto afterShutdown = Send(StatusCommand());
    EXPECT_EQ(ZEL::Result::ShuttingDown, Get(afterShutdown).m_Result);
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::Ok}, WaitShutdown());
    EXPECT_EQ(EConnectionState::EClosed, m_pConnection->State());
    // Read again after EClosed, because a repeated report could have come after WaitShutdown()
    // returned.
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::Ok}, Shutdowns());
    EXPECT_TRUE(m_pLog->Has(ZEL::ILogCategorised::Debug, "LIBUSB transfer cancelled."));
}

// A command that the end of its connection completes says whether its packet went out whole: the one in flight that
// the sensor took did, the one queued behind it and one whose send failed did not; the reply read says so too.
TEST_F(DeviceConnectionTest, ACommandEndedByItsConnectionTellsWhetherItsPacketWentOut)
{
    Start();
    auto answered = Send(StatusCommand());
    m_pSensor->WaitOut(1);
    m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, 2));
    IOutcome const Answered = Get(answered);
    EXPECT_EQ(ZEL::Result::Ok, Answered.m_Result);
    EXPECT_TRUE(Answered.m_bWritten);

    auto taken = Send(StatusCommand());
    auto queued = Send(StatusCommand());
    // Frames are counted from the start of the test: the first is the answered command, the second
    // is taken. Waiting for it guarantees that the sensor has that packet before the shutdown.
    m_pSensor->WaitOut(2);
    m_pConnection->Shutdown(ZEL::Result::NotConnected);
    IOutcome const Taken = Get(taken);
    IOutcome const Queued = Get(queued);
    EXPECT_EQ(ZEL::Result::NotConnected, Taken.m_Result);
    EXPECT_TRUE(Taken.m_bWritten);
    EXPECT_EQ(ZEL::Result::NotConnected, Queued.m_Result);
    EXPECT_FALSE(Queued.m_bWritten);
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::NotConnected}, WaitShutdown());
}

TEST_F(DeviceConnectionTest, ACommandWhoseSendFailedOrWasCancelledDidNotGoOut)
{
    Start([](VScriptedSensor& rSensor) { rSensor.SetResponder(&EchoReply); });
    auto answered = Send(StatusCommand()); // sent once the start-up drain is over
    ASSERT_EQ(ZEL::Result::Ok, Get(answered).m_Result);
    // Set after the first command has been answered, so that the stall strikes the second send.
    // Endpoint 0x01 carries data to the sensor, 0x81 data from it.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_STATUS, LIBUSB_TRANSFER_STALL, 0x01, 0, 1));
    auto stalled = Send(StatusCommand());
    // Whether the stall or the shutdown comes first, the command completes once its send has returned.
    m_pConnection->Shutdown(ZEL::Result::NetworkFailure);
    IOutcome const Stalled = Get(stalled);
    EXPECT_EQ(ZEL::Result::NetworkFailure, Stalled.m_Result);
    EXPECT_FALSE(Stalled.m_bWritten);
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::NetworkFailure}, WaitShutdown());
    // The one frame is the answered command; the stalled one did not reach the sensor.
    EXPECT_EQ(1u, m_pSensor->OutFrames().size());
}

// A send that returned without moving its whole packet did not write it, however it returned: with a failure, or
// reported done having moved nothing.
class DeviceConnectionSendTest : public DeviceConnectionTest,
                                 public ::testing::WithParamInterface<libusb_transfer_status>
{
};

TEST_P(DeviceConnectionSendTest, ACommandWhosePacketDidNotGoOutWholeWasNotWritten)
{
    Start([](VScriptedSensor& rSensor) { rSensor.SetResponder(&EchoReply); });
    auto answered = Send(StatusCommand()); // sent once the start-up drain is over
    ASSERT_EQ(ZEL::Result::Ok, Get(answered).m_Result);
    // With LIBUSB_TRANSFER_COMPLETED the status looks like success although no byte moved, so the
    // connection has to compare the transferred length and not just the status.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_STATUS, GetParam(), 0x01, 0, 1));
    auto unsent = Send(StatusCommand());
    // The send, submitted already, returns in the event handling that reads the first notification; the second
    // is read only after that handling, the send's callback included, is over.
    for (std::size_t const Count : {1u, 2u})
    {
        m_pSensor->WriteIn(PacketBytes(34, 0, TBytes(2, 7)));
        ASSERT_TRUE(WaitUntil([&] { return Notifications().size() == Count; }));
    }
    m_pConnection->Shutdown(ZEL::Result::NotConnected);
    IOutcome const Unsent = Get(unsent);
    // The result is the one given to Shutdown(), so the failed send had neither completed the
    // command nor closed the connection by itself. A refused submission, in contrast, closes it at
    // once.
    EXPECT_EQ(ZEL::Result::NotConnected, Unsent.m_Result);
    EXPECT_FALSE(Unsent.m_bWritten);
    EXPECT_EQ(1u, m_pSensor->OutFrames().size());
}

INSTANTIATE_TEST_SUITE_P(SendEnds, DeviceConnectionSendTest,
                         ::testing::Values(LIBUSB_TRANSFER_STALL, LIBUSB_TRANSFER_COMPLETED),
                         [](::testing::TestParamInfo<libusb_transfer_status> const& i_rInfo) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return i_rInfo.param == LIBUSB_TRANSFER_STALL ? "Stalled" : "DoneWithNothingMoved";
                         });

TEST_F(DeviceConnectionTest, ASensorUnpluggedFailsEveryPendingCommandWithNetworkFailure)
{
    Start();
    auto inFlight = Send(StatusCommand());
    auto queued = Send(StatusCommand());
    // Makes sure that one command is really in flight and the other still queued when the sensor
    // goes, so both kinds are covered.
    m_pSensor->WaitOut(1);
    m_pSensor->Unplug();
    EXPECT_EQ(ZEL::Result::NetworkFailure, Get(inFlight).m_Result);
    EXPECT_EQ(ZEL::Result::NetworkFailure, Get(queued).m_Result);
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::NetworkFailure}, WaitShutdown());
    EXPECT_TRUE(m_pLog->Has(ELevel::Debug, "LIBUSB transfer failed with error code: 5 - LIBUSB_TRANSFER_NO_DEVICE"));
}

// Bytes that cannot become a packet (a garbled answer) are dropped; the packets after them are framed and the
// connection goes on.
TEST_F(DeviceConnectionTest, AReceiveWithoutAWholePacketIsDroppedAndTheConnectionGoesOn)
{
    Start();
    auto status = Send(StatusCommand());
    m_pSensor->WaitOut(1);
    // If these 10 bytes were kept as the start of a 104-byte packet, the 6-byte notification
    // written next would be swallowed as payload and not be delivered.
    m_pSensor->WriteIn({3, 2, 100, 0, 1, 2, 3, 4, 5, 6}); // the reply's header announces 100 payload bytes, 6 follow
    m_pSensor->WriteIn(PacketBytes(34, 0, TBytes(2, 7)));
    ASSERT_TRUE(WaitUntil([&] { return Notifications().size() == 1; }));
    EXPECT_EQ(PacketBytes(34, 0, TBytes(2, 7)), Notifications().at(0));
    EXPECT_TRUE(m_pLog->Has(ELevel::Error, "LIBUSB transfer did not contain a full packet"));
    // Dropping the garbled reply leaves its command in flight, so a proper reply with the same id
    // can still complete it.
    m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, 2));
    EXPECT_EQ(ZEL::Result::Ok, Get(status).m_Result);
    EXPECT_EQ(EConnectionState::ERunning, m_pConnection->State());
    EXPECT_TRUE(Shutdowns().empty());
}

TEST_F(DeviceConnectionTest, TheLargestPacketsArriveWhole)
{
    Start();
    // 65535 is the largest payload that the two length bytes of the header can announce.
    TBytes const Largest = PacketBytes(34, 4, TBytes(65535, 0x31));      // 65,539 bytes: ends in a short packet
    TBytes const WholePackets = PacketBytes(34, 4, TBytes(65532, 0x32)); // 65,536 bytes: needs a zero-length packet
    m_pSensor->WriteIn(Largest);
    m_pSensor->WriteIn(WholePackets);
    // The empty write is the zero-length packet that ends the transfer of WholePackets.
    m_pSensor->WriteIn({});
    EXPECT_TRUE(WaitUntil([&] { return Notifications().size() == 2; }));
    EXPECT_EQ((std::vector<TBytes>{Largest, WholePackets}), Notifications());
    EXPECT_EQ(EConnectionState::ERunning, m_pConnection->State());
}

TEST_F(DeviceConnectionTest, ARefusedSendShutsTheConnectionDown)
{
    Start();
    // The fault hits the submission itself, so no transfer callback will follow; the connection
    // has to end the command and shut down from the failed submit.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_SUBMIT, LIBUSB_ERROR_IO, 0x01, 0, 1));
    auto outcome = Send(StatusCommand());
    EXPECT_EQ(ZEL::Result::NetworkFailure, Get(outcome).m_Result);
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::NetworkFailure}, WaitShutdown());
    EXPECT_TRUE(m_pSensor->OutFrames().empty());
}

TEST_F(DeviceConnectionTest, ARefusedReceiveShutsTheConnectionDown)
{
    // The last two arguments let one submission pass and then refuse one. Start() therefore still
    // returns Ok, and the failure is seen through the shutdown callback.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_SUBMIT, LIBUSB_ERROR_IO, 0x81, 1, 1));
    Start(); // the drain's first receive passes; the one after it is refused
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::NetworkFailure}, WaitShutdown());
}

TEST_F(DeviceConnectionTest, AFailedReceiveShutsTheConnectionDown)
{
    Start();
    // Commands go out after the start-up drain, so once the sensor has this frame the pending
    // receive is an ordinary one and the fault below cannot strike the drain.
    auto outcome = Send(StatusCommand()); // after the drain
    m_pSensor->WaitOut(1);
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_STATUS, LIBUSB_TRANSFER_STALL, 0x81, 0, 1));
    m_pSensor->WriteIn(PacketBytes(34, 0)); // completes the pending receive; the next one stalls
    EXPECT_EQ(ZEL::Result::NetworkFailure, Get(outcome).m_Result);
    EXPECT_EQ(std::vector<ZEL::IResult>{ZEL::Result::NetworkFailure}, WaitShutdown());
    EXPECT_TRUE(m_pLog->Has(ELevel::Debug, "LIBUSB transfer failed with error code: 4 - LIBUSB_TRANSFER_STALL"));
}

TEST_F(DeviceConnectionTest, WhatASendCarriesLivesUntilItsOwnCallbackHasRun)
{
    Start([](VScriptedSensor& rSensor) { rSensor.SetResponder(&EchoReply); });
    auto first = Send(StatusCommand());
    ASSERT_EQ(ZEL::Result::Ok, Get(first).m_Result);
    // Without a responder the test writes each reply itself, which it must do while the sensor is
    // not reading any commands.
    m_pSensor->SetResponder({});
    m_pSensor->PauseReading(true);
    // While the sensor reads nothing, sends stay pending once the socket is full; each command is answered (its
    // reply written blind) and released meanwhile.
    std::vector<TBytes> sent;
    // Eight commands with ids 3 to 10, 524,288 bytes together. Each packet and its command are
    // gone at the end of their round, so a send still pending must own its bytes or it would
    // transmit freed memory.
    for (std::uint8_t id = 3; id < 11; ++id)
    {
        VPacket packet = StatusCommand(65536);
        auto outcome = Send(packet);
        m_pSensor->WriteIn(PacketBytes(s_GetDeviceStatusResult, id));
        ASSERT_EQ(ZEL::Result::Ok, Get(outcome).m_Result) << int(id);
        TBytes bytes = ToBytes(packet.Data());
        bytes[1] = id;
        sent.push_back(bytes);
        sent.push_back({});
    }
    m_pSensor->PauseReading(false);
    std::vector<TBytes> const Out = m_pSensor->WaitOut(1 + sent.size());
    // 17 frames: the first answered command, then eight packets each followed by a zero-length
    // one. The size must be checked before std::equal, which reads sent.size() frames from the
    // second on without looking at the end of Out.
    ASSERT_EQ(1 + sent.size(), Out.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), Out.begin() + 1)) << "a send carried bytes it did not own";
}
} // namespace
} // namespace KestrixUsbTest
