// The emulator on the simulated bus: the wire format's frames against the fixtures of docs/usb-simulation.md, and a
// device serving raw socket clients.
#include "BusClient.h"
#include "HostHarness.h"
#include "TempDirectory.h"
#include "TestBytes.h"

#include "tools/sensor-sim/Emulator/BusDevice.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace
{
using namespace SensorSim;
using namespace SensorSimTest;

TEST(BusFrames, MatchTheDocumentedExample)
{
    ISensorIdentity identity = MakeSensorIdentity(1);
    identity.m_BcdDevice = 0x0102;
    identity.m_Bus = 1;
    identity.m_Ports = {2, 3};
    EXPECT_EQ(HelloFrame(identity), HexU8("0c 00 00 00 01 01 56 31 01 00 02 01 01 02 02 03"));
    EXPECT_EQ(ClaimReplyFrame(0, true), HexU8("03 00 00 00 11 00 00"));
    EXPECT_EQ(ClaimReplyFrame(0, false), HexU8("03 00 00 00 11 00 01"));
    std::vector<std::byte> const Data = Hex("01 06 00");
    EXPECT_EQ(InFrame(0x81, Data.data(), Data.size()), HexU8("05 00 00 00 21 81 01 06 00"));
    EXPECT_EQ(InFrame(0x81, nullptr, 0), HexU8("02 00 00 00 21 81"));
}

TEST(BusFrames, HostFramesCutAnywhere)
{
    std::vector<std::uint8_t> const Stream =
        HexU8("02 00 00 00 10 00 | 06 00 00 00 20 01 00 05 00 00 | 02 00 00 00 20 01 | 02 00 00 00 12 00");
    auto const Cut = [&](std::size_t i_Step) {
        VHostFrameReader reader;
        std::vector<IHostFrame> frames;
        for (std::size_t offset = 0; offset < Stream.size(); offset += i_Step)
        {
            reader.Append(Stream.data() + offset, std::min(i_Step, Stream.size() - offset));
            IHostFrame frame;
            while (reader.Next(frame) == VHostFrameReader::EResult::EFrame)
            {
                frames.push_back(frame);
            }
        }
        return frames;
    };
    for (std::size_t step : {std::size_t(1), std::size_t(5), Stream.size()})
    {
        std::vector<IHostFrame> const Frames = Cut(step);
        ASSERT_EQ(Frames.size(), 4u) << step;
        EXPECT_EQ(Frames[0].m_Type, 0x10);
        EXPECT_EQ(Frames[1].m_Type, 0x20);
        EXPECT_EQ(Frames[1].m_Address, 0x01);
        EXPECT_EQ(Frames[1].m_Data, Hex("00 05 00 00"));
        EXPECT_TRUE(Frames[2].m_Data.empty()); // a zero-length OUT transfer
        EXPECT_EQ(Frames[3].m_Type, 0x12);
    }
    for (char const* pBad : {"00 00 00 00", "01 00 10 00", "01 00 00 00 55", "03 00 00 00 10 00 00",
                             "0c 00 00 00 01 01 56 31 01 00 02 01 01 02 02 03", "01 00 00 00 20", "03 00 00 00 21 81 00"})
    {
        VHostFrameReader reader;
        std::vector<std::uint8_t> const Bytes = HexU8(pBad);
        reader.Append(Bytes.data(), Bytes.size());
        IHostFrame frame;
        EXPECT_EQ(reader.Next(frame), VHostFrameReader::EResult::EMalformed) << pBad;
    }
}

class BusDeviceTest : public testing::Test
{
protected:
    explicit BusDeviceTest(double i_SessionSeconds = 2)
        : m_Path(m_Directory / "sensor-7.sock"), m_Host(Options(i_SessionSeconds)),
          m_Device(m_Path, m_Host.State(), TEST_REBOOT_GUARD)
    {
    }

    static IEmulatorOptions Options(double i_SessionSeconds)
    {
        IEmulatorOptions options = TestOptions();
        options.m_Settings.m_Seconds = i_SessionSeconds;
        options.m_Settings.m_QuaternionRate = 100; // records of 1344 bytes: IN frames followed by a ZLP
        return options;
    }

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_Device.Plug(error)) << error;
    }

    // Serves until the predicate holds (bounded, so that a failure cannot hang the run).
    bool ServeUntil(std::function<bool()> const& i_rDone)
    {
        for (int round = 0; round < 2000; ++round)
        {
            if (i_rDone())
            {
                return true;
            }
            m_LastAction = m_Device.Serve(1, nullptr);
            if (m_LastAction)
            {
                return i_rDone();
            }
        }
        return false;
    }

    // Serves a few rounds and collects every frame the client receives.
    std::vector<IDeviceFrame> Collect(VBusClient& io_rClient, int i_Rounds = 20)
    {
        std::vector<IDeviceFrame> frames;
        for (int round = 0; round < i_Rounds; ++round)
        {
            m_Device.Serve(1, nullptr);
            io_rClient.Poll();
            while (std::optional<IDeviceFrame> frame = io_rClient.NextFrame())
            {
                frames.push_back(*frame);
            }
        }
        return frames;
    }

    IDeviceFrame Next(VBusClient& io_rClient)
    {
        std::optional<IDeviceFrame> frame;
        EXPECT_TRUE(ServeUntil([&] {
            io_rClient.Poll();
            frame = io_rClient.NextFrame();
            return frame.has_value();
        }));
        return frame.value_or(IDeviceFrame{});
    }

    // With nothing to do, Serve waits out its whole time-out (a lower bound: a loaded machine only makes it longer).
    void ExpectIdle()
    {
        auto const Start = std::chrono::steady_clock::now();
        m_Device.Serve(200, nullptr);
        EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(195)) << "Serve found work";
    }

    VTempDirectory m_Directory;
    std::string m_Path;
    VHost m_Host;
    VBusDevice m_Device;
    std::optional<EBusAction> m_LastAction;
};

TEST_F(BusDeviceTest, AppearsAtomicallyAndUnplugRemovesTheSocket)
{
    EXPECT_TRUE(std::filesystem::exists(m_Path));
    EXPECT_FALSE(std::filesystem::exists(m_Path + ".tmp"));
    VBusDevice twin(m_Path, m_Host.State(), TEST_REBOOT_GUARD);
    std::string error;
    EXPECT_FALSE(twin.Plug(error)); // a live device keeps its place
    EXPECT_NE(error.find("another device"), std::string::npos);

    VBusClient client(m_Path);
    ASSERT_TRUE(client.Connected());
    IDeviceFrame const Hello = Next(client);
    EXPECT_EQ(Hello.m_Type, 0x01);
    // Version 1, vendor 0x3156, product 1, bcdDevice 0x1002 (firmware 10.2), bus 1, the ports of serial 12345: 49.106.
    EXPECT_EQ(Hello.m_Fields, HexU8("01 | 56 31 | 01 00 | 02 10 | 01 | 02 31 6a"));
}

TEST_F(BusDeviceTest, OneClaimAtATime)
{
    VBusClient first(m_Path);
    VBusClient second(m_Path);
    EXPECT_EQ(Next(first).m_Type, 0x01);
    EXPECT_EQ(Next(second).m_Type, 0x01);
    first.Claim();
    EXPECT_EQ(Next(first).m_Fields, HexU8("00 00"));
    second.Claim();
    EXPECT_EQ(Next(second).m_Fields, HexU8("00 01")); // busy
    first.Claim();
    EXPECT_EQ(Next(first).m_Fields, HexU8("00 00")); // the holder may claim again

    // OUT frames of the connection without the claim are ignored; the holder's get their answer.
    VPacket status = KestrixCommon::MarshalDeviceStatusCommand();
    status.SetMessageId(KestrixCommon::TMessageId(3));
    second.SendPacket(status);
    EXPECT_TRUE(Collect(second).empty());
    first.SendPacket(status);
    IDeviceFrame const Reply = Next(first);
    EXPECT_EQ(Reply.m_Type, 0x21);
    EXPECT_EQ(Reply.m_Fields[0], 0x81);
    EXPECT_EQ(InPacket(Reply).MessageType(), KestrixCommon::EMessageType::GET_DEVICE_STATUS_RESULT);

    // Closing the holder's connection releases the claim.
    first.Close();
    Collect(second, 5);
    second.Claim();
    EXPECT_EQ(Next(second).m_Fields, HexU8("00 00"));
}

// Records whose size is a multiple of 64 are each followed by a zero-length IN frame; a new claim starts with nothing
// left of the previous host's stream.
TEST_F(BusDeviceTest, StreamsWithZeroLengthPacketsAndForgetsItOnRelease)
{
    VBusClient first(m_Path);
    Next(first);
    first.Claim();
    Next(first);
    VPacket data = KestrixCommon::MarshalTransferSessionDataCommand(SessionIdOf(TEST_SERIAL, 0), 0, 1000);
    data.SetMessageId(KestrixCommon::TMessageId(4));
    first.SendPacket(data);
    std::vector<IDeviceFrame> const Frames = Collect(first, 50);
    ASSERT_GT(Frames.size(), 4u);
    EXPECT_EQ(InPacket(Frames[0]).MessageType(), KestrixCommon::EMessageType::GET_SESSION_DATA_RESULT);
    std::size_t zeroLength = 0;
    for (std::size_t i = 1; i < Frames.size(); ++i)
    {
        std::size_t const DataBytes = Frames[i].m_Fields.size() - 1;
        if (DataBytes == 0)
        {
            ++zeroLength;
            ASSERT_EQ((Frames[i - 1].m_Fields.size() - 1) % 64, 0u) << "a ZLP only after a 64-multiple";
        }
        else if (DataBytes % 64 == 0)
        {
            ASSERT_TRUE(i + 1 < Frames.size());
            EXPECT_EQ(Frames[i + 1].m_Fields.size(), 1u) << "a 64-multiple is followed by a ZLP";
        }
    }
    EXPECT_EQ(zeroLength, 10u); // the ten quaternion records of 2 s at 100 Hz

    VPacket again = data;
    again.SetMessageId(KestrixCommon::TMessageId(5));
    first.SendPacket(again);
    Collect(first, 3);
    first.Release();
    VBusClient second(m_Path);
    Next(second);
    second.Claim();
    EXPECT_EQ(Next(second).m_Fields, HexU8("00 00"));
    EXPECT_TRUE(Collect(second).empty()) << "nothing unsolicited after a claim";
}

TEST_F(BusDeviceTest, MalformedHostFramesCloseOnlyThatConnection)
{
    VBusClient bad(m_Path);
    VBusClient good(m_Path);
    Next(bad);
    Next(good);
    bad.SendRaw(HexU8("01 00 00 00 55"));
    EXPECT_TRUE(ServeUntil([&] { return !bad.Poll(); }));
    good.Claim();
    EXPECT_EQ(Next(good).m_Fields, HexU8("00 00"));
}

TEST_F(BusDeviceTest, RebootAfterItsReplyHasGone)
{
    VBusClient client(m_Path);
    Next(client);
    client.Claim();
    Next(client);
    VPacket reboot = KestrixCommon::MarshalFactoryRebootCommand(TEST_REBOOT_GUARD, ZEL::EKestrixRebootType::EApplication);
    reboot.SetMessageId(KestrixCommon::TMessageId(6));
    client.SendPacket(reboot);
    ASSERT_TRUE(ServeUntil([&] { return m_LastAction.has_value(); }));
    EXPECT_EQ(m_LastAction, EBusAction::EReboot);
    client.Poll();
    std::optional<IDeviceFrame> const Reply = client.NextFrame();
    ASSERT_TRUE(Reply);
    EXPECT_EQ(InPacket(*Reply).MessageType(), KestrixCommon::EMessageType::FACTORY_REBOOT_RESULT);
    m_Device.Unplug();
    EXPECT_FALSE(std::filesystem::exists(m_Path));
    EXPECT_FALSE(client.Poll()); // the connection is closed: the unplug
}

// Sessions long enough for a transfer to fill the socket and the emulator's own queue behind it.
class BusDeviceLongSessionTest : public BusDeviceTest
{
protected:
    BusDeviceLongSessionTest() : BusDeviceTest(120) {}

    // Streams while the client reads nothing, until the socket is full and the stream waits; returns the bytes the
    // socket then holds for the client.
    std::size_t FillTheSocket(VBusClient& io_rClient)
    {
        std::size_t unread = 0;
        for (int round = 0, unchanged = 0; round < 500 && unchanged < 3; ++round)
        {
            m_Device.Serve(1, nullptr);
            std::size_t const Now = io_rClient.Unread();
            unchanged = Now == unread ? unchanged + 1 : 0;
            unread = Now;
        }
        return unread;
    }
};

// A RELEASE drops the running transfer at once, even when the same connection claims again: the host gets what its
// socket held and the end of a frame partly sent (so the frames stay whole), never the queue behind them; the claim's
// reply comes next, nothing after it, and the emulator waits idle.
TEST_F(BusDeviceLongSessionTest, ReleaseDropsTheQueuedTransferOnTheSameConnection)
{
    VBusClient client(m_Path);
    Next(client);
    client.Claim();
    ASSERT_EQ(Next(client).m_Fields, HexU8("00 00"));
    std::uint8_t id = 10;
    for (bool const ClaimWithTheRelease : {false, true})
    {
        SCOPED_TRACE(ClaimWithTheRelease ? "claim sent with the release" : "claim sent after the release");
        VPacket data = KestrixCommon::MarshalTransferSessionDataCommand(SessionIdOf(TEST_SERIAL, 0), 0, 100000);
        data.SetMessageId(KestrixCommon::TMessageId(id++));
        client.SendPacket(data);
        std::size_t const InSocket = FillTheSocket(client);
        ASSERT_GT(InSocket, 0u);
        client.Release();
        if (ClaimWithTheRelease)
        {
            client.Claim();
        }
        std::vector<IDeviceFrame> frames = Collect(client);
        if (!ClaimWithTheRelease)
        {
            ExpectIdle();
            client.Claim();
            std::vector<IDeviceFrame> const More = Collect(client);
            frames.insert(frames.end(), More.begin(), More.end());
        }
        // The transfer's frames, whole, then the reply to the claim, then nothing.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames.back().m_Type, 0x11);
        EXPECT_EQ(frames.back().m_Fields, HexU8("00 00"));
        std::size_t received = 0;
        for (std::size_t i = 0; i + 1 < frames.size(); ++i)
        {
            ASSERT_EQ(frames[i].m_Type, 0x21) << "frame " << i;
            ASSERT_EQ(frames[i].m_Fields.at(0), 0x81) << "frame " << i;
            received += 5 + frames[i].m_Fields.size();
        }
        std::size_t const LastFrame = 5 + frames[frames.size() - 2].m_Fields.size();
        EXPECT_LT(received, InSocket + LastFrame) << "sent after the release: more than the end of one frame";
        EXPECT_TRUE(Collect(client, 5).empty());
        ExpectIdle();
    }
}
} // namespace
