// The sensor-sim program as a process: unplugging on signals, the state file across restarts, the control file,
// reboots, the bootloader and the vanish fault.
#include "BusClient.h"
#include "EmulatorProcess.h"
#include "HostHarness.h"
#include "TempDirectory.h"

#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"
#include "tools/sensor-sim/Emulator/RebootGuard.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
using namespace SensorSimTest;
using KestrixCommon::VPacket;

// Starts the emulator as a child process in a temporary directory and talks to it over the socket
// it creates there. A test launches it with Arguments, waits for the socket file, connects a
// client, lets Attach take the greeting and the claim, then exchanges packets through Ask or sends
// signals. ExitStatus waits for the process to end, so checks on what it leaves behind come after
// that call. Ask and Next hand out frames in the order they arrive, so a notification has to be
// read before the next command is sent.
class EmulatorProcessTest : public testing::Test
{
protected:
    // The serial number is part of the socket's name, so 4242 here must match the --serial value
    // in Arguments.
    std::string SocketPath() const { return m_Directory / "sensor-4242.sock"; }

    std::vector<std::string> Arguments(std::vector<std::string> i_Extra) const
    {
        std::vector<std::string> arguments{"--dir", m_Directory.Path(), "--serial", "4242", "--seconds", "1"};
        arguments.insert(arguments.end(), i_Extra.begin(), i_Extra.end());
        return arguments;
    }

    // Waits for the next frame on the client (HELLO, CLAIM_REPLY or IN).
    static std::optional<IDeviceFrame> Next(VBusClient& io_rClient)
    {
        std::optional<IDeviceFrame> frame;
        // Stops on a frame, on a closed connection or after WaitFor's ten seconds, and the last
        // two both give an empty result. The frame is fetched before Open is looked at, so one
        // that arrives together with the close is still returned.
        WaitFor([&] {
            io_rClient.Poll();
            frame = io_rClient.NextFrame();
            return frame.has_value() || !io_rClient.Open();
        });
        return frame;
    }

    // Connects, takes the HELLO and claims interface 0.
    static void Attach(VBusClient& io_rClient)
    {
        ASSERT_TRUE(io_rClient.Connected());
        // A missing frame becomes a default one, so a timeout fails the comparison instead of
        // reading an empty optional. A failed ASSERT leaves only Attach; the calling test runs on.
        ASSERT_EQ(Next(io_rClient).value_or(IDeviceFrame{}).m_Type, 0x01);
        io_rClient.Claim();
        ASSERT_EQ(Next(io_rClient).value_or(IDeviceFrame{}).m_Fields, (std::vector<std::uint8_t>{0, 0}));
    }

    // Sends a command and returns the first packet of the answer.
    static VPacket Ask(VBusClient& io_rClient, VPacket i_Command, std::uint8_t i_Id)
    {
        // The command is a copy, so the stamped id does not reach the caller. The next frame is
        // taken as the answer without comparing its id or type: a notification still waiting would
        // be mistaken for the reply.
        i_Command.SetMessageId(KestrixCommon::TMessageId(i_Id));
        io_rClient.SendPacket(i_Command);
        std::optional<IDeviceFrame> const Frame = Next(io_rClient);
        EXPECT_TRUE(Frame);
        return Frame ? InPacket(*Frame) : VPacket(std::vector<std::byte>{});
    }

    // The Bluetooth status of a GET_BLE_STATUS reply or a NOTIFY_BLE_STATUS notification.
    static ZEL::IKestrixBluetoothInfo BluetoothStatus(VPacket const& i_rPacket)
    {
        // Starts from true, so that a caller's EXPECT_FALSE on m_Enabled cannot pass on a value
        // that was never read from the payload.
        ZEL::IKestrixBluetoothInfo info{true, true};
        KestrixCommon::TPayloadSpan payload = i_rPacket.Payload();
        EXPECT_EQ(KestrixCommon::ReadBleInfo(payload, info), ZEL::Result::Ok);
        return info;
    }

    // GoogleTest builds a new fixture for each test, so emulators of different tests can share
    // serial 4242 without meeting. The directory outlives the emulators and clients, which are
    // locals of the test body.
    VTempDirectory m_Directory;
};

TEST_F(EmulatorProcessTest, SignalsUnplugAndExitWithZero)
{
    // Both rounds use the same socket path. The second starts only after ExitStatus and the
    // destructor of the first round's emulator have run.
    for (int const Signal : {SIGTERM, SIGINT})
    {
        VEmulatorProcess emulator(Arguments({}));
        ASSERT_TRUE(emulator.Started());
        ASSERT_TRUE(WaitForFile(SocketPath(), true));
        VBusClient client(SocketPath());
        Attach(client);
        emulator.Signal(Signal);
        // Waits for the exit first, so the two checks below see the final state: socket file gone,
        // and Poll returning false on the client left connected.
        EXPECT_EQ(emulator.ExitStatus(), 0);
        EXPECT_FALSE(std::filesystem::exists(SocketPath()));
        EXPECT_FALSE(client.Poll());
    }
}

TEST_F(EmulatorProcessTest, RefusesBadOptionsAndATakenPlace)
{
    VEmulatorProcess bad(Arguments({"--rate", "3"}));
    // Status 2 stands for refused options and 1, below, for a place already taken. Both differ
    // from the 127 with which the child exits when it cannot execute the program.
    EXPECT_EQ(bad.ExitStatus(), 2);
    VEmulatorProcess first(Arguments({}));
    // The first emulator must own the socket before the second starts, or either of them could win
    // the place.
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VEmulatorProcess second(Arguments({}));
    EXPECT_EQ(second.ExitStatus(), 1);
    EXPECT_TRUE(std::filesystem::exists(SocketPath())); // the first is still plugged in
}

TEST_F(EmulatorProcessTest, StateFileKeepsDeletionAcrossRestarts)
{
    // Both runs get identical arguments, so the state file is the only thing that carries the
    // deletion from one to the other.
    std::vector<std::string> const WithState = Arguments({"--state", m_Directory / "state"});
    {
        VEmulatorProcess emulator(WithState);
        ASSERT_TRUE(WaitForFile(SocketPath(), true));
        VBusClient client(SocketPath());
        Attach(client);
        EXPECT_EQ(Ask(client, KestrixCommon::MarshalDeleteAllSessionsCommand(), 2).MessageType(),
                  KestrixCommon::EMessageType::DELETE_ALL_SESSIONS_RESULT);
        // Sent only after the deletion has been answered. The wait for the exit then keeps the two
        // processes from overlapping on the same socket and state file.
        emulator.Signal(SIGTERM);
        ASSERT_EQ(emulator.ExitStatus(), 0);
    }
    VEmulatorProcess again(WithState);
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VBusClient client(SocketPath());
    Attach(client);
    VPacket const Reply = Ask(client, KestrixCommon::MarshalTransferSessionListCommand(), 2);
    ASSERT_EQ(Reply.MessageType(), KestrixCommon::EMessageType::GET_SESSION_LIST_RESULT);
    EXPECT_EQ(Reply.Payload()[0], std::byte{0}); // no sessions
}

TEST_F(EmulatorProcessTest, ControlFileOnSigusr1)
{
    std::string const Control = m_Directory / "control";
    VEmulatorProcess emulator(Arguments({"--control", Control}));
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VBusClient client(SocketPath());
    Attach(client);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the signal makes the emulator read it.
    std::ofstream(Control) << "battery=42\nlogging=1\n";
    emulator.Signal(SIGUSR1);
    std::uint8_t id = 2;
    ZEL::IKestrixDeviceStatus status;
    // The signal is handled at some later moment, so the status is asked for again, with a new id
    // each time, until 42 percent shows up as about 0.42. The last reply stays in status for the
    // check after the loop.
    EXPECT_TRUE(WaitFor([&] {
        VPacket const Reply = Ask(client, KestrixCommon::MarshalDeviceStatusCommand(), id++);
        return KestrixCommon::MarshalDeviceStatusPayload(Reply.Payload(), status) == ZEL::Result::Ok &&
               status.m_BatteryRemaining > 0.41f && status.m_BatteryRemaining < 0.43f;
    }));
    EXPECT_TRUE(status.m_Session.IsActive());
}

// --bluetooth sets the state at plug-in; the control file changes it with a notification, as BLUETOOTH_ENABLE does,
// and a control file that leaves it alone keeps the state the command set, without a notification.
TEST_F(EmulatorProcessTest, BluetoothFromCommandLineAndControlFile)
{
    std::string const Control = m_Directory / "control";
    VEmulatorProcess emulator(Arguments({"--control", Control, "--bluetooth", "0"}));
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VBusClient client(SocketPath());
    Attach(client);
    std::uint8_t id = 2;
    EXPECT_FALSE(BluetoothStatus(Ask(client, KestrixCommon::MarshalGetBleStatusCommand(), id++)).m_Enabled);

    std::ofstream(Control) << "bluetooth=1\n";
    emulator.Signal(SIGUSR1);
    // This frame comes without a command. It has to be taken here, because the next Ask would
    // return it as its answer.
    std::optional<IDeviceFrame> const On = Next(client);
    ASSERT_TRUE(On);
    VPacket const OnPacket = InPacket(*On);
    EXPECT_EQ(OnPacket.MessageType(), KestrixCommon::EMessageType::NOTIFY_BLE_STATUS);
    EXPECT_TRUE(BluetoothStatus(OnPacket).m_Enabled);

    EXPECT_EQ(Ask(client, KestrixCommon::MarshalBluetoothEnableCommand(false), id++).MessageType(),
              KestrixCommon::EMessageType::BLUETOOTH_ENABLE_RESULT);
    // The reply comes first and the notification second, so Ask consumes the one and Next the
    // other.
    std::optional<IDeviceFrame> const Off = Next(client);
    ASSERT_TRUE(Off);
    VPacket const OffPacket = InPacket(*Off);
    EXPECT_EQ(OffPacket.MessageType(), KestrixCommon::EMessageType::NOTIFY_BLE_STATUS);
    EXPECT_FALSE(BluetoothStatus(OffPacket).m_Enabled);

    // The battery value serves as a marker: once 0.50 is reported, the control file has been
    // applied. A Bluetooth notification sent along the way would be picked up by Ask as the reply
    // and fail the type check in the loop.
    std::ofstream(Control) << "battery=50\n";
    emulator.Signal(SIGUSR1);
    ZEL::IKestrixDeviceStatus status;
    EXPECT_TRUE(WaitFor([&] {
        VPacket const Reply = Ask(client, KestrixCommon::MarshalDeviceStatusCommand(), id++);
        EXPECT_EQ(Reply.MessageType(), KestrixCommon::EMessageType::GET_DEVICE_STATUS_RESULT);
        return KestrixCommon::MarshalDeviceStatusPayload(Reply.Payload(), status) == ZEL::Result::Ok &&
               status.m_BatteryRemaining > 0.49f && status.m_BatteryRemaining < 0.51f;
    }));
    EXPECT_FALSE(BluetoothStatus(Ask(client, KestrixCommon::MarshalGetBleStatusCommand(), id++)).m_Enabled);
}

TEST_F(EmulatorProcessTest, RebootLeavesTheBusAndComesBack)
{
    VEmulatorProcess emulator(Arguments({}));
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VBusClient client(SocketPath());
    Attach(client);
    VPacket const Reply =
        Ask(client, KestrixCommon::MarshalFactoryRebootCommand(SensorSim::REBOOT_GUARD, ZEL::EKestrixRebootType::EApplication), 2);
    EXPECT_EQ(Reply.MessageType(), KestrixCommon::EMessageType::FACTORY_REBOOT_RESULT);
    // Wait for the closed connection before looking for the socket: right after the reply the old
    // socket file may still be there, and WaitForFile would return at once.
    EXPECT_TRUE(WaitFor([&] { return !client.Poll(); })); // unplugged
    ASSERT_TRUE(WaitForFile(SocketPath(), true));          // and back
    VBusClient after(SocketPath());
    Attach(after);
    // Unlike the application reboot, this one ends the process, so the test waits for an exit
    // status instead of a new socket.
    VPacket const Bootloader =
        Ask(after, KestrixCommon::MarshalFactoryRebootCommand(SensorSim::REBOOT_GUARD, ZEL::EKestrixRebootType::EBootloader), 3);
    EXPECT_EQ(Bootloader.MessageType(), KestrixCommon::EMessageType::FACTORY_REBOOT_RESULT);
    EXPECT_EQ(emulator.ExitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

TEST_F(EmulatorProcessTest, VanishesMidTransfer)
{
    VEmulatorProcess emulator(Arguments({"--vanish-after", "3"}));
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VBusClient client(SocketPath());
    Attach(client);
    VPacket command = KestrixCommon::MarshalTransferSessionDataCommand(SensorSim::SessionIdOf(4242, 0), 0, 1000);
    command.SetMessageId(KestrixCommon::TMessageId(2));
    client.SendPacket(command);
    int records = 0;
    // Ends when Next returns nothing, on a closed connection or a timeout; the check of Open below
    // tells the two apart.
    while (std::optional<IDeviceFrame> const Frame = Next(client))
    {
        // The size test comes first, so InPacket is not called for a zero-length packet. The
        // comparison adds 1 for a record and 0 for the reply.
        records += Frame->m_Fields.size() > 1 && InPacket(*Frame).MessageType() == KestrixCommon::EMessageType::NOTIFY_SESSION_DATA;
    }
    EXPECT_EQ(records, 3);
    EXPECT_FALSE(client.Open());
    EXPECT_EQ(emulator.ExitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}
} // namespace

namespace
{
// Commands are answered in the middle of a long transfer: CANCEL_TRANSFER's reply comes long before the end, and no
// record follows it.
TEST_F(EmulatorProcessTest, CancelStopsALongStream)
{
    // Spelled out instead of using Arguments, which fixes the length at one second: the stream
    // must still be running when the cancel arrives.
    VEmulatorProcess emulator({"--dir", m_Directory.Path(), "--serial", "4242", "--seconds", "120", "--rate", "0",
                               "--highg-rate", "0"});
    ASSERT_TRUE(WaitForFile(SocketPath(), true));
    VBusClient client(SocketPath());
    Attach(client);
    // Mirrors the command line above, so that Total counts the records of the same session. Change
    // the two together.
    SensorSim::ISessionSettings settings;
    settings.m_Seconds = 120;
    settings.m_OutputRate = 0;
    settings.m_HighGRate = 0;
    std::size_t const Total = SensorSim::VSessionLayout(settings, 4242, 0).Records().size();
    VPacket data = KestrixCommon::MarshalTransferSessionDataCommand(SensorSim::SessionIdOf(4242, 0), 0, 100000);
    data.SetMessageId(KestrixCommon::TMessageId(2));
    client.SendPacket(data);
    std::size_t records = 0;
    std::size_t afterCancel = 0;
    bool cancelled = false;
    bool answered = false;
    while (std::optional<IDeviceFrame> const Frame = Next(client))
    {
        if (Frame->m_Fields.size() <= 1)
        {
            continue; // a zero-length packet
        }
        KestrixCommon::EMessageType const Type = InPacket(*Frame).MessageType();
        if (Type == KestrixCommon::EMessageType::NOTIFY_SESSION_DATA)
        {
            ++records;
            afterCancel += answered;
        }
        // The count stays at 10 while frames of other types arrive, so the flag is needed to send
        // the cancel only once.
        if (records == 10 && !cancelled)
        {
            VPacket cancel = KestrixCommon::MarshalCancelTransferCommand();
            cancel.SetMessageId(KestrixCommon::TMessageId(3));
            client.SendPacket(cancel);
            cancelled = true;
        }
        if (Type == KestrixCommon::EMessageType::CANCEL_TRANSFER_RESULT)
        {
            answered = true;
            // Whatever was already on its way has arrived once a status request is answered.
            VPacket status = KestrixCommon::MarshalDeviceStatusCommand();
            status.SetMessageId(KestrixCommon::TMessageId(4));
            client.SendPacket(status);
        }
        if (Type == KestrixCommon::EMessageType::GET_DEVICE_STATUS_RESULT)
        {
            // Without this the loop would sit in Next until its timeout, since nothing more is
            // requested.
            break;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(afterCancel, 0u);
    // The bound is loose because records already under way when the cancel was sent are still
    // counted: more than 10 may arrive, but far from the whole session.
    EXPECT_LT(records, Total / 2);
}
} // namespace
