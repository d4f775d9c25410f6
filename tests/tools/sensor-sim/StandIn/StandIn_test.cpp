// Emulators on the simulated bus as libusb's callers see them through the stand-in: listed with their descriptors
// and places, and answering over bulk transfers with one packet per completed receive.
#include "EmulatorProcess.h"
#include "TempDirectory.h"

#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "tools/sensor-sim/Emulator/RebootGuard.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace
{
using namespace SensorSimTest;
using KestrixCommon::VPacket;

// One emulator per serial in a private bus directory, and a libusb context on that bus.
class StandInTest : public testing::Test
{
protected:
    void Start(std::string const& i_rSerial, std::vector<std::string> i_Extra = {})
    {
        std::vector<std::string> arguments{"--dir", m_Directory.Path(), "--serial", i_rSerial, "--seconds", "1"};
        arguments.insert(arguments.end(), i_Extra.begin(), i_Extra.end());
        m_Emulators.push_back(std::make_unique<VEmulatorProcess>(arguments));
        ASSERT_TRUE(WaitForFile(m_Directory / ("sensor-" + i_rSerial + ".sock"), true));
    }

    void OpenContext()
    {
        setenv("USBSIM_DIR", m_Directory.Path().c_str(), 1);
        ASSERT_EQ(libusb_init(&m_pContext), 0);
        unsetenv("USBSIM_DIR");
    }

    // Opens the only device on the bus and claims its interface 0.
    void OpenTheSensor()
    {
        libusb_device** ppList = nullptr;
        ASSERT_EQ(libusb_get_device_list(m_pContext, &ppList), 1);
        ASSERT_EQ(libusb_open(ppList[0], &m_pHandle), 0);
        libusb_free_device_list(ppList, 1);
        ASSERT_EQ(libusb_claim_interface(m_pHandle, 0), 0);
    }

    void TearDown() override
    {
        if (m_pHandle != nullptr)
        {
            libusb_release_interface(m_pHandle, 0);
            libusb_close(m_pHandle);
        }
        if (m_pContext != nullptr)
        {
            libusb_exit(m_pContext);
        }
        for (auto const& pEmulator : m_Emulators)
        {
            pEmulator->Signal(SIGTERM);
            EXPECT_EQ(pEmulator->ExitStatus(), 0);
        }
    }

    struct ITransferResult
    {
        int m_Status = -1;
        std::vector<std::uint8_t> m_Data;
    };

    static void LIBUSB_CALL OnTransfer(libusb_transfer* i_pTransfer) { *static_cast<int*>(i_pTransfer->user_data) = 1; }

    // One bulk transfer, waited for by handling events (at most i_TimeoutMs of libusb time-out).
    ITransferResult Bulk(unsigned char i_Endpoint, std::vector<std::uint8_t> i_Data, int i_Capacity = 0,
                         unsigned i_TimeoutMs = 5000)
    {
        if (i_Capacity > 0)
        {
            i_Data.assign(static_cast<std::size_t>(i_Capacity), 0);
        }
        libusb_transfer* const pTransfer = libusb_alloc_transfer(0);
        int completed = 0;
        libusb_fill_bulk_transfer(pTransfer, m_pHandle, i_Endpoint, i_Data.data(), static_cast<int>(i_Data.size()),
                                  OnTransfer, &completed, i_TimeoutMs);
        ITransferResult result;
        if (libusb_submit_transfer(pTransfer) == 0)
        {
            while (completed == 0)
            {
                timeval timeout{1, 0};
                libusb_handle_events_timeout_completed(m_pContext, &timeout, &completed);
            }
            result.m_Status = pTransfer->status;
            result.m_Data.assign(i_Data.begin(), i_Data.begin() + pTransfer->actual_length);
        }
        libusb_free_transfer(pTransfer);
        return result;
    }

    // Sends a command packet on endpoint 0x01 (with a ZLP after a 64-multiple, as the sensor link does).
    void SendCommand(VPacket i_Command, std::uint8_t i_Id)
    {
        i_Command.SetMessageId(KestrixCommon::TMessageId(i_Id));
        std::vector<std::uint8_t> bytes;
        for (std::byte const B : i_Command.Data())
        {
            bytes.push_back(static_cast<std::uint8_t>(B));
        }
        ASSERT_EQ(Bulk(0x01, bytes).m_Status, LIBUSB_TRANSFER_COMPLETED);
    }

    // One 4096-byte receive on endpoint 0x81, as the sensor link makes them.
    ITransferResult Receive(unsigned i_TimeoutMs = 5000) { return Bulk(0x81, {}, 4096, i_TimeoutMs); }

    // Handles events (the stand-in reads from the sensors meanwhile) for the time given.
    void HandleEventsFor(std::chrono::milliseconds i_Time)
    {
        auto const End = std::chrono::steady_clock::now() + i_Time;
        while (std::chrono::steady_clock::now() < End)
        {
            timeval timeout{0, 20000};
            libusb_handle_events_timeout(m_pContext, &timeout);
        }
    }

    VTempDirectory m_Directory;
    std::vector<std::unique_ptr<VEmulatorProcess>> m_Emulators;
    libusb_context* m_pContext = nullptr;
    libusb_device_handle* m_pHandle = nullptr;
};

TEST_F(StandInTest, TwoEmulatorsAndAnotherVendorAreListed)
{
    Start("101");
    Start("202", {"--firmware", "9.4.1-b"});
    Start("303", {"--vendor", "0x1234", "--product", "0x5678"});
    OpenContext();
    libusb_device** ppList = nullptr;
    ssize_t const Count = libusb_get_device_list(m_pContext, &ppList);
    ASSERT_EQ(Count, 3);
    struct ISeen
    {
        std::uint16_t m_Vendor;
        std::uint16_t m_Product;
        std::uint16_t m_BcdDevice;
        std::vector<std::uint8_t> m_Ports;
    };
    std::map<std::uint8_t, ISeen> seen; // by first port number: 102, 203 and 49 ... for the serials
    for (ssize_t i = 0; i < Count; ++i)
    {
        libusb_device_descriptor descriptor{};
        ASSERT_EQ(libusb_get_device_descriptor(ppList[i], &descriptor), 0);
        std::uint8_t ports[7] = {};
        int const PortCount = libusb_get_port_numbers(ppList[i], ports, 7);
        ASSERT_GT(PortCount, 0);
        EXPECT_EQ(libusb_get_bus_number(ppList[i]), 1);
        seen[ports[0]] = {descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice,
                          std::vector<std::uint8_t>(ports, ports + PortCount)};
    }
    libusb_free_device_list(ppList, 1);
    // Default places: the serial's digits in base 255, each plus 1 (101 -> 102, 202 -> 203, 303 -> 2.49).
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.at(102).m_Vendor, 0x3156);
    EXPECT_EQ(seen.at(102).m_Product, 0x0001);
    EXPECT_EQ(seen.at(102).m_BcdDevice, 0x1002);
    EXPECT_EQ(seen.at(203).m_BcdDevice, 0x0904);
    EXPECT_EQ(seen.at(2).m_Vendor, 0x1234);
    EXPECT_EQ(seen.at(2).m_Ports, (std::vector<std::uint8_t>{2, 49}));
}

// Through the stand-in every completed 4096-byte receive holds exactly one whole packet: each packet ends in a
// short packet or is followed by a zero-length packet, and the reply comes before the first notification.
TEST_F(StandInTest, EveryReceiveHoldsOnePacket)
{
    Start("101", {"--quat-rate", "100"});
    OpenContext();
    OpenTheSensor();

    SendCommand(KestrixCommon::MarshalDeviceInfoCommand(), 2);
    ITransferResult const Info = Receive();
    ASSERT_EQ(Info.m_Status, LIBUSB_TRANSFER_COMPLETED);
    std::vector<std::byte> bytes(Info.m_Data.size());
    std::transform(Info.m_Data.begin(), Info.m_Data.end(), bytes.begin(), [](std::uint8_t i_B) { return std::byte(i_B); });
    VPacket command = KestrixCommon::MarshalDeviceInfoCommand();
    command.SetMessageId(KestrixCommon::TMessageId(2));
    auto pCommand = ZEL::MakeShared<KestrixCommon::VCommandCompletable>(std::move(command), nullptr);
    pCommand->Complete(ZEL::Result::Ok, std::make_shared<VPacket>(bytes), nullptr);
    ZEL::IKestrixDeviceInfo info;
    ASSERT_EQ(KestrixCommon::MarshalDeviceInfoReply(*pCommand, info), ZEL::Result::Ok);
    EXPECT_EQ(info.m_SerialNumber, "SN000101");

    SendCommand(KestrixCommon::MarshalTransferSessionDataCommand(SensorSim::SessionIdOf(101, 0), 0, 1000), 3);
    SensorSim::ISessionSettings settings;
    settings.m_Seconds = 1;
    settings.m_QuaternionRate = 100;
    std::size_t const Records = SensorSim::VSessionLayout(settings, 101, 0).Records().size();
    std::size_t sixtyFourMultiples = 0;
    for (std::size_t i = 0; i <= Records; ++i)
    {
        ITransferResult const Received = Receive();
        ASSERT_EQ(Received.m_Status, LIBUSB_TRANSFER_COMPLETED) << "receive " << i;
        ASSERT_GE(Received.m_Data.size(), 4u);
        std::size_t const Length = Received.m_Data[2] | (Received.m_Data[3] << 8);
        EXPECT_EQ(Received.m_Data.size(), Length + 4) << "receive " << i << " holds one whole packet";
        EXPECT_EQ(Received.m_Data[0], i == 0 ? 33 : 34) << "the reply first, then the records";
        sixtyFourMultiples += Received.m_Data.size() % 64 == 0;
    }
    EXPECT_EQ(sixtyFourMultiples, 5u); // the quaternion records of 1 s at 100 Hz
}

// The reply to FACTORY_REBOOT reaches the receive that waited for it, although the sensor leaves the bus right after
// writing it; the receives after it end with LIBUSB_TRANSFER_NO_DEVICE.
TEST_F(StandInTest, RebootReplyArrivesBeforeTheSensorLeaves)
{
    Start("101");
    OpenContext();
    OpenTheSensor();
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(4096), std::vector<std::uint8_t>(4096)};
    int completed[2] = {0, 0};
    libusb_transfer* pReceives[2] = {libusb_alloc_transfer(0), libusb_alloc_transfer(0)};
    for (int i = 0; i < 2; ++i)
    {
        libusb_fill_bulk_transfer(pReceives[i], m_pHandle, 0x81, buffers[i].data(), 4096, OnTransfer, &completed[i], 5000);
        ASSERT_EQ(libusb_submit_transfer(pReceives[i]), 0);
    }
    SendCommand(KestrixCommon::MarshalFactoryRebootCommand(SensorSim::REBOOT_GUARD, ZEL::EKestrixRebootType::EApplication), 2);
    while (completed[1] == 0)
    {
        timeval timeout{1, 0};
        libusb_handle_events_timeout_completed(m_pContext, &timeout, &completed[1]);
    }
    ASSERT_EQ(completed[0], 1);
    EXPECT_EQ(pReceives[0]->status, LIBUSB_TRANSFER_COMPLETED);
    std::vector<std::byte> reply(static_cast<std::size_t>(pReceives[0]->actual_length));
    std::transform(buffers[0].begin(), buffers[0].begin() + pReceives[0]->actual_length, reply.begin(),
                   [](std::uint8_t i_B) { return std::byte(i_B); });
    EXPECT_EQ(VPacket(reply).MessageType(), KestrixCommon::EMessageType::FACTORY_REBOOT_RESULT);
    EXPECT_EQ(pReceives[1]->status, LIBUSB_TRANSFER_NO_DEVICE);
    libusb_free_transfer(pReceives[0]);
    libusb_free_transfer(pReceives[1]);
}

// A context keeps one connection to a sensor for its whole life: a handle released during a long transfer and claimed
// again gets nothing of that transfer, neither what the stand-in read ahead nor what the emulator had queued, and the
// emulator waits idle while nobody holds the claim.
TEST_F(StandInTest, ReleaseDuringATransferLeavesNothingForTheNextClaim)
{
    Start("101", {"--quat-rate", "100", "--seconds", "300"}); // 2 MB of records: more than all the buffers between
    OpenContext();
    OpenTheSensor();
    SendCommand(KestrixCommon::MarshalTransferSessionDataCommand(SensorSim::SessionIdOf(101, 0), 0, 100000), 3);
    ITransferResult const Reply = Receive();
    ASSERT_EQ(Reply.m_Status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(Reply.m_Data.at(0), std::uint8_t(KestrixCommon::EMessageType::GET_SESSION_DATA_RESULT));
    HandleEventsFor(std::chrono::milliseconds(200)); // the stand-in reads ahead, the emulator queues behind it

    ASSERT_EQ(libusb_release_interface(m_pHandle, 0), 0);
    std::chrono::milliseconds const Before = m_Emulators[0]->CpuTime();
    HandleEventsFor(std::chrono::milliseconds(500));
    EXPECT_LT(m_Emulators[0]->CpuTime() - Before, std::chrono::milliseconds(250)) << "the emulator does not wait idle";

    ASSERT_EQ(libusb_claim_interface(m_pHandle, 0), 0);
    SendCommand(KestrixCommon::MarshalDeviceStatusCommand(), 4);
    ITransferResult const Status = Receive();
    ASSERT_EQ(Status.m_Status, LIBUSB_TRANSFER_COMPLETED);
    ASSERT_GE(Status.m_Data.size(), 2u);
    EXPECT_EQ(Status.m_Data[0], std::uint8_t(KestrixCommon::EMessageType::GET_DEVICE_STATUS_RESULT)) << "reply first";
    EXPECT_EQ(Status.m_Data[1], 4); // its message id
    ITransferResult const After = Receive(300);
    EXPECT_EQ(After.m_Status, LIBUSB_TRANSFER_TIMED_OUT);
    EXPECT_TRUE(After.m_Data.empty());
}
} // namespace
