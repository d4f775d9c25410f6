// The sensor device with connections to scripted sensors: identity and notifications across connections, commands,
// and its transfers through the transfer queue (one command at a time, silence, errors, cancelling, lost connections).
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixUsb/DeviceConnectionUsb.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/Transfer.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferQueue.h"

#include <future>

namespace KestrixUsbTest
{
namespace
{
using KestrixUsb::TConnectionId;
using KestrixUsb::TTransferId;
using KestrixUsb::VKestrixUsbDevice;
using KestrixUsb::Detail::EConnectionState;
using KestrixUsb::Detail::VDeviceConnectionUsb;
using KestrixUsb::Detail::VLibUsbCoreServices;
using KestrixUsb::Detail::VLibUsbDevice;
using KestrixUsb::Detail::VTransferQueue;

// The tests expect this bit of a 65 or 66 payload to come back as m_Enabled and bit 0x01 as
// m_Active: 0x03 gives both, 0x02 enabled without active, 0 neither.
constexpr std::uint8_t s_BleEnabled = 0x02;
// The last entry of a recorder's Calls() when a transfer ended with Ok.
std::string const s_Ok = VCallLog::EndText(ZEL::Result::Ok);

// Varies only the serial text and the firmware text. The other numbers are fixed, and
// ANewConnectionSetsTheIdentityAndIsAnnounced compares the device's getters with them, so change
// both together.
ZEL::IKestrixDeviceInfo Info(std::string const& i_rSerial, std::string const& i_rFirmware)
{
    ZEL::IKestrixDeviceInfo info;
    info.m_DeviceAddress = 0xA1B2C3;
    info.m_FirmwareVersion = i_rFirmware;
    info.m_BoardSerialNumber = 17;
    info.m_AssemblySerialNumber = 7017;
    info.m_SerialNumber = i_rSerial;
    return info;
}

bool OnPostalThread()
{
    // Linux limits a thread name to 16 bytes including the terminating zero, and
    // pthread_getname_np fails with a smaller buffer.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // rfind from position 0 is a prefix test, so a thread name with something after
    // "LinkTestPostal" (14 characters) still matches.
    return std::string(name).rfind("LinkTestPostal", 0) == 0;
}

// Fixture around one device that starts without a connection. Connect() adds a sensor and a
// running connection without telling the device, and ConnectDevice() also hands it over. Sensor
// index i is the i-th one plugged, at port i + 1. Notifications of the device are collected as
// text in m_Events, where the tests compare them.
class KestrixUsbDeviceTest : public ::testing::Test
{
protected:
    using TAnswer = std::function<std::vector<TBytes>(TBytes const&)>;

    KestrixUsbDeviceTest()
    {
        m_pDevice = ZEL::MakeShared<VKestrixUsbDevice>(m_pPostal);
        // The callbacks are registered before a connection exists, so even the first "connected"
        // is recorded.
        m_pDevice->ConnectionCallback().Add([this](bool i_bConnected, TConnectionId i_Id) {
            Record((i_bConnected ? "connected " : "lost ") + std::to_string(i_Id.Get()));
        });
        m_pDevice->FirmwareVersionChangedCallback().Add([this] { Record("firmware"); });
        m_pDevice->BluetoothInfoChangedCallback().Add([this] { Record("bluetooth"); });
        // The device sends 64 by itself once it has a connection. With this default reply a normal
        // connection reports Bluetooth as enabled and raises one "bluetooth" event.
        Answer(64,
               [](TBytes const& i_rOut) { return std::vector<TBytes>{PacketBytes(65, IdOf(i_rOut), {s_BleEnabled})}; });
        // Default confirmation of a cancel: 49 with the id of the 48 it answers. Tests that need
        // the confirmation late replace this answer with silence.
        Answer(48, [](TBytes const& i_rOut) { return std::vector<TBytes>{PacketBytes(49, IdOf(i_rOut))}; });
    }
    // Takes things down from the users to what they use: connections, device, USB services, then
    // the postal service they were built with. All of it happens while m_Mutex, m_Answers and
    // m_Events still exist, since sensor responders and device callbacks use them.
    ~KestrixUsbDeviceTest() override
    {
        for (auto& rpConnection : m_Connections)
        {
            rpConnection->Shutdown(ZEL::Result::Ok);
            // Shutdown does not have to be complete when it returns, so the closed state is
            // awaited before the connection is released.
            EXPECT_TRUE(WaitUntil([&] { return rpConnection->State() == EConnectionState::EClosed; }));
        }
        m_Connections.clear();
        m_pDevice.reset();
        m_pServices.reset();
        m_pPostal->Stop();
    }

    // How the scripted sensors answer a command type (under the sensor's lock: touch nothing of the test).
    void Answer(std::uint8_t i_Type, TAnswer i_Answer)
    {
        std::lock_guard lock(m_Mutex);
        // Replaces an earlier answer for the same type. Frames that come in later get the new one,
        // so a test can let a second connection see other replies than the first.
        m_Answers[i_Type] = std::move(i_Answer);
    }
    // Plugs a scripted sensor at its own port and returns a started connection to it.
    std::shared_ptr<VDeviceConnectionUsb> Connect()
    {
        // Taken before the push, so the first sensor has port 1 and index 0.
        std::uint8_t const Port = std::uint8_t(m_Sensors.size() + 1);
        m_Sensors.push_back(std::make_unique<VScriptedSensor>(
            m_Bus.Directory(), ISensorPlace{"s" + std::to_string(Port) + ".sock", 0x3156, 1, 0x0102, 1, {Port}}));
        // A type without an entry gets no packets at all. Tests rely on this silence to keep a
        // command waiting for its reply. The answer runs with m_Mutex held, so one that called
        // Answer(), Record() or Events() would lock the same mutex twice.
        m_Sensors.back()->SetResponder([this](TBytes const& i_rOut) {
            std::lock_guard lock(m_Mutex);
            auto it = m_Answers.find(TypeOf(i_rOut));
            return it != m_Answers.end() ? it->second(i_rOut) : std::vector<TBytes>{};
        });
        m_Sensors.back()->Plug();
        // One services object is shared by the connections of a test. It is made on first use, so
        // a test without sensors has none unless it makes its own.
        if (!m_pServices)
            m_pServices = ZEL::MakeShared<VLibUsbCoreServices>(m_pPostal);
        std::vector<std::shared_ptr<VLibUsbDevice>> devices;
        EXPECT_TRUE(bool(m_pServices->ListDevices(devices)));
        for (auto const& rpDevice : devices)
        {
            // The list can also hold sensors plugged by earlier calls, so the new one is picked by
            // its location. For the first sensor the text is "1:1:3156:1", for the second
            // "1:2:3156:1"; the id 0x3156 appears in hex without a prefix.
            if (rpDevice->m_Location == "1:" + std::to_string(Port) + ":3156:1")
            {
                auto pConnection = ZEL::MakeShared<VDeviceConnectionUsb>(m_pServices);
                EXPECT_EQ(ZEL::Result::Ok, pConnection->Start(rpDevice));
                // Kept so that the destructor can shut the connection down even when the test has
                // dropped its own pointer.
                m_Connections.push_back(pConnection);
                return pConnection;
            }
        }
        // ADD_FAILURE rather than FAIL, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        ADD_FAILURE() << "sensor " << int(Port) << " is not listed";
        return nullptr;
    }
    // Connects the device to a new scripted sensor.
    std::shared_ptr<VDeviceConnectionUsb> ConnectDevice(ZEL::IKestrixDeviceInfo const& i_rInfo = Info("TS00123",
                                                                                                      "10.2.3-x"))
    {
        auto pConnection = Connect();
        // The connection is already started here, so the device's first command (64) can go out to
        // the sensor.
        m_pDevice->SetConnection(pConnection, i_rInfo);
        return pConnection;
    }
    // at() throws for an index without a sensor instead of reading past the vector.
    VScriptedSensor& Sensor(std::size_t i_Index = 0) { return *m_Sensors.at(i_Index); }
    // The OUT frame of the first command of that type the sensor received (waits for it).
    TBytes CommandOf(std::uint8_t i_Type, std::size_t i_Sensor = 0)
    {
        // Stays empty if the wait runs out, and the test goes on with a recorded failure. The scan
        // starts at the oldest frame on each try, so a second command of the same type is never
        // returned. Tests take the message id from the result to write replies by hand later.
        TBytes found;
        EXPECT_TRUE(WaitUntil([&] {
            for (TBytes const& rFrame : Sensor(i_Sensor).OutFrames())
            {
                if (!rFrame.empty() && TypeOf(rFrame) == i_Type)
                {
                    found = rFrame;
                    return true;
                }
            }
            return false;
        })) << "no command "
            << int(i_Type);
        return found;
    }
    // Looks once and does not wait, so false means only "not so far". Tests therefore call it
    // after a pause, or after an event that a wrongly sent command would have preceded.
    bool SensorGot(std::uint8_t i_Type, std::size_t i_Sensor = 0)
    {
        for (TBytes const& rFrame : Sensor(i_Sensor).OutFrames())
        {
            if (!rFrame.empty() && TypeOf(rFrame) == i_Type)
                return true;
        }
        return false;
    }
    // The device's notifications once every job posted so far has run.
    std::vector<std::string> Events()
    {
        // Posts a job of its own behind those already queued and waits for it. The lock is taken
        // only after the wait: the jobs waited for may be calling Record(), which needs the same
        // mutex, and holding it here would block both.
        std::promise<void> drained;
        m_pPostal->Post([&] { drained.set_value(); }, nullptr);
        drained.get_future().wait();
        std::lock_guard lock(m_Mutex);
        return m_Events;
    }
    // The events without those of one kind (the firmware-changed notification runs direct, the others are posted:
    // their relative order is not fixed).
    std::vector<std::string> EventsWithout(std::string const& i_rKind)
    {
        std::vector<std::string> events = Events();
        events.erase(std::remove(events.begin(), events.end(), i_rKind), events.end());
        return events;
    }
    // Runs on whichever thread the device raises a callback, the caller's or the postal service's,
    // hence the lock.
    void Record(std::string i_Event)
    {
        std::lock_guard lock(m_Mutex);
        m_Events.push_back(std::move(i_Event));
    }

    // Declaration order matters: members are destroyed in reverse, so the bus, whose directory the
    // sensors use, goes after them, and the postal service goes after the services, connections
    // and device.
    VTestBus m_Bus;
    std::shared_ptr<VLogCapture> m_pLog = VLogCapture::Install();
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = MakePostalService();
    std::shared_ptr<VLibUsbCoreServices> m_pServices;
    // Held by pointer so that references from Sensor() stay valid when a later Connect() makes the
    // vector grow.
    std::vector<std::unique_ptr<VScriptedSensor>> m_Sensors;
    std::vector<std::shared_ptr<VDeviceConnectionUsb>> m_Connections;
    std::shared_ptr<VKestrixUsbDevice> m_pDevice;
    // Guards the answers and the events, which the test thread shares with the sensors' responders
    // and the device's callbacks.
    std::mutex m_Mutex;
    std::map<std::uint8_t, TAnswer> m_Answers; // m_Mutex
    std::vector<std::string> m_Events;         // m_Mutex
};

// Digits are gathered across other characters: "TS00123" gives 123 and "12-34" gives 1234. The
// limit is on the value and not on the length: 4294967295 passes even behind a long run of zeros,
// while 4294967296, one more than 32 bits hold, gives none. The "\xff\xfe" case covers bytes that
// are negative where char is signed; they must count as non-digits.
TEST(NumericSerialNumber, ReadsTheDecimalDigitsOfTheSerialTextOrNoneWithoutA32BitNumber)
{
    struct ICase
    {
        char const* m_pText;
        // Empty means that no number is expected, which is a different result from the 0 expected
        // for "0".
        std::optional<TUInt32> m_Number;
    };
    // No digits, or digits beyond 32 bits, give no number: not 0, nor a wrapped one that another sensor may have.
    for (ICase const Case :
         {ICase{"TS00123", 123u}, ICase{"12-34", 1234u}, ICase{"0", 0u}, ICase{"ABC", std::nullopt},
          ICase{"", std::nullopt}, ICase{"4294967295", 4294967295u}, ICase{"4294967296", std::nullopt},
          ICase{"99999999999", std::nullopt}, ICase{"S1234567890123", std::nullopt},
          ICase{"000000000000004294967295", 4294967295u}, ICase{"\xff\xfe", std::nullopt}})
        EXPECT_EQ(Case.m_Number, KestrixUsb::NumericSerialNumberFromText(Case.m_pText)) << Case.m_pText;
}

// Without a connection, each call still reports through its callback or handler, with default
// values beside the result. Nothing is thrown or dropped, and no notification is raised.
TEST_F(KestrixUsbDeviceTest, WithoutAConnectionEverythingEndsWithNotConnectedOnTheCallbackService)
{
    std::promise<std::pair<ZEL::IResult, float>> status;
    m_pDevice->DeviceStatus([&](ZEL::IResult i_Result, ZEL::IKestrixDeviceStatus i_Status) {
        status.set_value({i_Result, i_Status.m_BatteryRemaining});
    });
    std::promise<std::pair<ZEL::IResult, std::string>> tag;
    m_pDevice->SessionTag({}, [&](ZEL::IResult i_Result, std::string i_Tag) { tag.set_value({i_Result, i_Tag}); });
    std::promise<ZEL::IResult> cancel;
    m_pDevice->CancelTransfer(TTransferId(1), [&](ZEL::IResult i_Result) { cancel.set_value(i_Result); });
    auto pList = std::make_shared<VListRecorder>();
    auto pPreview = std::make_shared<VPreviewRecorder>();
    // Ids are handed out from 1 even when the transfer cannot start, and the list and the preview
    // share one sequence. The cancel above names id 1 before it was given out and gets
    // NotConnected like the rest.
    EXPECT_EQ(TTransferId(1), m_pDevice->TransferSessionList(pList));
    EXPECT_EQ(TTransferId(2), m_pDevice->TransferSessionPreview({}, pPreview));

    // The futures are read before the promises go out of scope; the callbacks hold references to
    // them.
    EXPECT_EQ(std::make_pair(ZEL::Result::NotConnected, 0.0f), status.get_future().get());
    EXPECT_EQ(std::make_pair(ZEL::Result::NotConnected, std::string()), tag.get_future().get());
    EXPECT_EQ(ZEL::Result::NotConnected, cancel.get_future().get());
    EXPECT_EQ(ZEL::Result::NotConnected, pList->WaitEnd());
    EXPECT_EQ(ZEL::Result::NotConnected, pPreview->WaitEnd());
    // The end is the only call: no reply or item comes before it.
    EXPECT_EQ(std::vector<std::string>{VCallLog::EndText(ZEL::Result::NotConnected)}, pList->Calls());
    // Starts as a valid id to show that Connected() overwrites it with an invalid one when the
    // device has never had a connection. The info pointer may be null.
    TConnectionId id(7);
    EXPECT_FALSE(m_pDevice->Connected(&id, nullptr));
    EXPECT_FALSE(id.IsValid());
    EXPECT_TRUE(Events().empty());
}

// Uses the case without a connection, where the result is known at once and a direct call of the
// handler would be easiest to make. Run inside TransferSessionList, the handler would see the
// test's thread, whose name lacks the postal prefix.
TEST_F(KestrixUsbDeviceTest, HandlerCallsNeverRunInsideTheCallThatStartedTheTransfer)
{
    struct VThreadRecorder : VListRecorder
    {
        void SessionListEnd(ZEL::IResult i_Result) override
        {
            // Set before End(), which releases WaitEnd() in the test; the other way round the test
            // could read the flag too early.
            m_bOnPostalThread = OnPostalThread();
            End(i_Result);
        }
        std::atomic<bool> m_bOnPostalThread{false};
    };
    auto pList = std::make_shared<VThreadRecorder>();
    m_pDevice->TransferSessionList(pList);
    EXPECT_TRUE(pList->WaitEnd());
    EXPECT_TRUE(pList->m_bOnPostalThread);
}

TEST_F(KestrixUsbDeviceTest, ANewConnectionSetsTheIdentityAndIsAnnounced)
{
    auto pConnection = ConnectDevice(Info("TS00123", "10.2.3-x"));
    TConnectionId const Id = pConnection->ConnectionId();
    // The Bluetooth state arrives with the sensor's 65 reply, some time after SetConnection, so it
    // has to be awaited before the events are compared.
    ASSERT_TRUE(WaitUntil([&] { return m_pDevice->BluetoothInfo().m_Enabled; }));
    EXPECT_EQ((std::vector<std::string>{"connected " + std::to_string(Id.Get()), "bluetooth"}),
              EventsWithout("firmware"));
    // Connected, firmware and bluetooth, once each. The firmware counts as changed because the
    // device had none before.
    EXPECT_EQ(3u, Events().size());
    TConnectionId id;
    ZEL::IKestrixDeviceInfo info;
    EXPECT_TRUE(m_pDevice->Connected(&id, &info));
    EXPECT_EQ(Id, id);
    EXPECT_EQ("TS00123", info.m_SerialNumber);
    EXPECT_EQ(123u, m_pDevice->NumericSerialNumber());
    EXPECT_EQ("TS00123", m_pDevice->SerialNumberString());
    EXPECT_EQ(17, m_pDevice->BoardSerialNumber());
    EXPECT_EQ(7017, m_pDevice->AssemblySerialNumber());
    EXPECT_EQ(0xA1B2C3u, m_pDevice->DeviceAddress());
    EXPECT_EQ("10.2.3-x", m_pDevice->FirmwareVersionString());
    ZEL::IKestrixFirmwareVersion const Version = m_pDevice->FirmwareVersion();
    // The numbers come from the part before the dash; the suffix "-x" is kept only in the version
    // string.
    EXPECT_EQ((std::array<int, 3>{10, 2, 3}), (std::array<int, 3>{Version.m_Major, Version.m_Minor, Version.m_Patch}));

    // The same connection again changes nothing, even with another device info.
    m_pDevice->SetConnection(pConnection, Info("OTHER9", "11.0.0-z"));
    // Still three events, and the serial number stays 123 instead of becoming the 9 of "OTHER9".
    EXPECT_EQ(3u, Events().size());
    EXPECT_EQ(123u, m_pDevice->NumericSerialNumber());
}

// Goes through a chain in which each case is compared with the one before it. From "10.2.3-x" to
// "10.2.3-y" the three numbers are equal and only the text differs, yet it is reported; the same
// text again is not. A text without a version counts as a change too.
TEST_F(KestrixUsbDeviceTest, FirmwareChangesAreReportedByVersionOrText)
{
    // Made here because this test never calls Connect(), which would otherwise create it.
    m_pServices = ZEL::MakeShared<VLibUsbCoreServices>(m_pPostal);
    struct ICase
    {
        char const* m_pFirmware;
        bool m_bChanged;
    };
    for (ICase const Case : {ICase{"10.2.3-x", true}, ICase{"10.2.3-y", true}, ICase{"10.2.3-y", false},
                             ICase{"garbage", true}, ICase{"11.0.1-z", true}})
    {
        // Connections that never started are enough here: their commands fail at once.
        m_pDevice->SetConnection(ZEL::MakeShared<VDeviceConnectionUsb>(m_pServices), Info("1", Case.m_pFirmware));
        // this-> is needed because the local variable has the same name as the method and hides
        // it.
        std::vector<std::string> const Events = this->Events();
        // For a changed firmware exactly one event is expected; reporting it twice would fail as
        // well.
        EXPECT_EQ(Case.m_bChanged, std::count(Events.begin(), Events.end(), "firmware") == 1) << Case.m_pFirmware;
        std::lock_guard lock(m_Mutex);
        // Each round starts from an empty list, so the count above covers one SetConnection. The
        // drain in Events() came first, so jobs posted by that call are already in.
        m_Events.clear();
    }
    ZEL::IKestrixFirmwareVersion const Version = m_pDevice->FirmwareVersion();
    EXPECT_EQ((std::array<int, 3>{11, 0, 1}), (std::array<int, 3>{Version.m_Major, Version.m_Minor, Version.m_Patch}));
}

TEST_F(KestrixUsbDeviceTest, ReplacingALiveConnectionReportsItLostFirstAndStopsItsTransfers)
{
    auto pFirst = ConnectDevice();
    auto pList = std::make_shared<VListRecorder>();
    m_pDevice->TransferSessionList(pList); // no answer: it waits for its reply
    // Waits until the list command has reached the sensor. The transfer is then truly active when
    // the connection is replaced, and not still on its way.
    CommandOf(24);
    // Only opens the second connection; the first stays the device's current one until
    // SetConnection.
    auto pSecond = Connect();
    m_pDevice->SetConnection(pSecond, Info("TS00123", "10.2.3-x"));
    EXPECT_EQ(ZEL::Result::NotConnected, pList->WaitEnd());
    // Bluetooth events are left out because the first sensor's reply may or may not have been
    // handled before the change, firmware events because their place in the order is not fixed.
    std::vector<std::string> events = EventsWithout("bluetooth");
    events.erase(std::remove(events.begin(), events.end(), "firmware"), events.end());
    // The old id has to be reported lost before the new one is connected, so a listener never sees
    // two connections at once.
    EXPECT_EQ((std::vector<std::string>{"connected " + std::to_string(pFirst->ConnectionId().Get()),
                                        "lost " + std::to_string(pFirst->ConnectionId().Get()),
                                        "connected " + std::to_string(pSecond->ConnectionId().Get())}),
              events);
}

TEST_F(KestrixUsbDeviceTest, ClearingTheCurrentConnectionLeavesItsIdAndInfoReadable)
{
    auto pFirst = ConnectDevice();
    auto pOther = Connect();
    m_pDevice->ClearConnection(pOther); // not the current one: nothing
    pFirst->Shutdown(ZEL::Result::Ok);
    ASSERT_TRUE(WaitUntil([&] { return pFirst->State() == EConnectionState::EClosed; }));
    // Ends the current connection for the device: Connected() returns false from here on, but
    // still fills in the last id and info.
    m_pDevice->ClearConnection(pFirst);
    TConnectionId id;
    ZEL::IKestrixDeviceInfo info;
    EXPECT_FALSE(m_pDevice->Connected(&id, &info));
    EXPECT_EQ(pFirst->ConnectionId(), id);
    EXPECT_EQ("TS00123", info.m_SerialNumber);
    m_pDevice->SetConnection(pOther, Info("TS00123", "10.2.3-x"));
    std::vector<std::string> events = EventsWithout("bluetooth");
    events.erase(std::remove(events.begin(), events.end(), "firmware"), events.end());
    // "lost" stands there once: the clear reported it, and setting the next connection does not
    // repeat it. Clearing pOther while it was not current left no event either.
    EXPECT_EQ((std::vector<std::string>{"connected " + std::to_string(pFirst->ConnectionId().Get()),
                                        "lost " + std::to_string(pFirst->ConnectionId().Get()),
                                        "connected " + std::to_string(pOther->ConnectionId().Get())}),
              events);
}

TEST_F(KestrixUsbDeviceTest, BluetoothNotificationsCountOnlyFromTheCurrentConnection)
{
    // Replaces the default so that the first state is neither enabled nor active. It equals the
    // device's starting state and raises no event, which the count at the end relies on.
    Answer(64, [](TBytes const& i_rOut) { return std::vector<TBytes>{PacketBytes(65, IdOf(i_rOut), {0})}; });
    auto pFirst = ConnectDevice();
    // Registered after the device's subscription, so each call here follows the device's handling of the packet.
    std::atomic<int> firstPackets{0};
    pFirst->NotificationPacketCallback().AddPostal([&](auto const&) { ++firstPackets; }, m_pPostal);
    // The device's own question is out before the packets below are written, so its answer of 0 is
    // not requested after them.
    CommandOf(64);
    // Id 0 and type 66: a packet that the sensor sends unasked, not a reply to a command.
    Sensor(0).WriteIn(PacketBytes(66, 0, {0x03}));
    Sensor(0).WriteIn(PacketBytes(66, 0, {0x03})); // the same state again
    ASSERT_TRUE(WaitUntil([&] { return firstPackets == 2; }));
    EXPECT_TRUE(m_pDevice->BluetoothInfo().m_Active);
    // Set before the second sensor is connected, so its first answer is already "enabled, not
    // active".
    Answer(64, [](TBytes const& i_rOut) { return std::vector<TBytes>{PacketBytes(65, IdOf(i_rOut), {0x02})}; });
    auto pSecond = Connect();
    m_pDevice->SetConnection(pSecond, Info("TS00123", "10.2.3-x"));
    ASSERT_TRUE(WaitUntil([&] { return !m_pDevice->BluetoothInfo().m_Active; }));
    // If this packet counted, 0x01 would set active and clear enabled, and both checks below would
    // fail. Waiting for the third packet makes sure it was really handled first.
    Sensor(0).WriteIn(PacketBytes(66, 0, {0x01})); // from the replaced connection
    ASSERT_TRUE(WaitUntil([&] { return firstPackets == 3; }));
    EXPECT_TRUE(m_pDevice->BluetoothInfo().m_Enabled);
    EXPECT_FALSE(m_pDevice->BluetoothInfo().m_Active);
    std::vector<std::string> const Events = this->Events();
    // One for 0x03 from the first sensor and one for 0x02 from the second. The initial 0, the
    // repeated 0x03 and the packet from the replaced connection add none.
    EXPECT_EQ(2, std::count(Events.begin(), Events.end(), "bluetooth"));
}

TEST_F(KestrixUsbDeviceTest, CommandsCompleteWithTheirDecodedReplies)
{
    Answer(27, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(28, IdOf(i_rOut), {'r', 'u', 'n'})};
    });
    // A 255 packet with the command's id is an error reply. Its payload is a little-endian 32-bit
    // code, and 17 is expected to reach the caller as WouldBlock.
    Answer(50, [](TBytes const& i_rOut) { return std::vector<TBytes>{PacketBytes(255, IdOf(i_rOut), {17, 0, 0, 0})}; });
    ConnectDevice();
    std::promise<std::pair<ZEL::IResult, std::string>> tag;
    ZEL::IKestrixUuid session{};
    // Only the last byte is set, so a session id that was shortened or reversed in the frame would
    // be noticed.
    session[15] = 9;
    m_pDevice->SessionTag(session, [&](ZEL::IResult i_Result, std::string i_Tag) { tag.set_value({i_Result, i_Tag}); });
    EXPECT_EQ(std::make_pair(ZEL::Result::Ok, std::string("run")), tag.get_future().get());
    TBytes const Sent = CommandOf(27);
    // The frame has four bytes before its payload, and the session id fills the rest in its own
    // byte order.
    EXPECT_EQ(TBytes(session.begin(), session.end()), TBytes(Sent.begin() + 4, Sent.end()));
    std::promise<ZEL::IResult> deleted;
    m_pDevice->DeleteAllSessions([&](ZEL::IResult i_Result) { deleted.set_value(i_Result); });
    EXPECT_EQ(ZEL::Result::WouldBlock, deleted.get_future().get());
}

// Transfers through the queue.

TEST_F(KestrixUsbDeviceTest, AListAskedDuringADataTransferIsSentAndCompletesAfterIt)
{
    // The reply announces 2 records (little-endian) but only one follows, so the transfer stays
    // active until the test writes the second.
    Answer(32, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(33, IdOf(i_rOut), {2, 0, 0, 0}),
                                   PacketBytes(34, IdOf(i_rOut), RecordPayload(2, 12, 0))};
    });
    Answer(24, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(25, IdOf(i_rOut), {1, 0, 0, 0, 64, 0, 0, 0}),
                                   PacketBytes(26, IdOf(i_rOut), SessionInfoPayload(2))};
    });
    ConnectDevice();
    auto pData = std::make_shared<VDataRecorder>();
    auto pList = std::make_shared<VListRecorder>();
    EXPECT_EQ(TTransferId(1), m_pDevice->TransferSessionData({}, 0, 2, pData));
    // Packets of a transfer carry the message id of its command, so the record written by hand
    // below needs this id to be accepted.
    std::uint8_t const DataId = IdOf(CommandOf(32));
    ASSERT_TRUE(WaitUntil([&] { return pData->Calls().size() == 3; })); // reply, item, raw: one record to go
    EXPECT_EQ(TTransferId(2), m_pDevice->TransferSessionList(pList));
    // That something is not sent cannot be awaited, so the test gives it time. The pause has to
    // stay well under the one second without items after which a transfer times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(SensorGot(24)); // not sent while the data transfer runs
    // The second of two records completes the data transfer, which lets the queue send the waiting
    // list command.
    Sensor().WriteIn(PacketBytes(34, DataId, RecordPayload(2, 12, 1000)));
    EXPECT_EQ(ZEL::Result::Ok, pData->WaitEnd());
    EXPECT_EQ(ZEL::Result::Ok, pList->WaitEnd());
    EXPECT_EQ((std::vector<std::string>{"reply 1", "item 2", s_Ok}), pList->Calls());
    EXPECT_EQ((std::vector<std::string>{"reply 2", "item 12", "raw 76", "item 12", "raw 76", s_Ok}), pData->Calls());
}

TEST_F(KestrixUsbDeviceTest, OneSecondWithoutItemsEndsTheTransferWithTimedOut)
{
    // Announces 5 items but delivers only two that fit. Of the four packets after the reply, the
    // second has a foreign id and the third is a 34, which belongs to a data transfer and not to a
    // preview.
    Answer(29, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(30, IdOf(i_rOut), {5, 0, 0, 0}),
                                   PacketBytes(31, IdOf(i_rOut), RecordPayload(1, 2, 0)),
                                   PacketBytes(31, std::uint8_t(IdOf(i_rOut) + 1), RecordPayload(1, 2, 0)),
                                   PacketBytes(34, IdOf(i_rOut), RecordPayload(1, 2, 0)),
                                   PacketBytes(31, IdOf(i_rOut), RecordPayload(1, 2, 0))};
    });
    ConnectDevice();
    auto pPreview = std::make_shared<VPreviewRecorder>();
    m_pDevice->TransferSessionPreview({}, pPreview);
    EXPECT_EQ(ZEL::Result::TimedOut, pPreview->WaitEnd());
    // The notifications of another id or type were neither items nor progress.
    EXPECT_EQ((std::vector<std::string>{"reply 5", "item 2", "item 2", VCallLog::EndText(ZEL::Result::TimedOut)}),
              pPreview->Calls());
    // A timed-out transfer does not close the connection.
    EXPECT_EQ(EConnectionState::ERunning, m_Connections.at(0)->State());
}

TEST_F(KestrixUsbDeviceTest, AnErrorResponseEndsTheTransferWithItsResultOnly)
{
    // The error code 5 reaches the handler as NotFound, and no "reply" entry comes before the end.
    Answer(29, [](TBytes const& i_rOut) { return std::vector<TBytes>{PacketBytes(255, IdOf(i_rOut), {5, 0, 0, 0})}; });
    ConnectDevice();
    auto pPreview = std::make_shared<VPreviewRecorder>();
    m_pDevice->TransferSessionPreview({}, pPreview);
    EXPECT_EQ(ZEL::Result::NotFound, pPreview->WaitEnd());
    EXPECT_EQ(std::vector<std::string>{VCallLog::EndText(ZEL::Result::NotFound)}, pPreview->Calls());
}

TEST_F(KestrixUsbDeviceTest, CancellingTheActiveTransferEndsItWithCanceled)
{
    // Announces 9 records and sends one, so the transfer cannot finish by itself before the
    // cancel.
    Answer(32, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(33, IdOf(i_rOut), {9, 0, 0, 0}),
                                   PacketBytes(34, IdOf(i_rOut), RecordPayload(1, 2, 0))};
    });
    ConnectDevice();
    auto pData = std::make_shared<VDataRecorder>();
    TTransferId const Id = m_pDevice->TransferSessionData({}, 0, 9, pData);
    // The three calls are the reply and the item and raw call of the one record; the transfer is
    // now surely active.
    ASSERT_TRUE(WaitUntil([&] { return pData->Calls().size() == 3; }));
    std::promise<ZEL::IResult> cancelled;
    m_pDevice->CancelTransfer(Id, [&](ZEL::IResult i_Result) { cancelled.set_value(i_Result); });
    EXPECT_EQ(ZEL::Result::Ok, cancelled.get_future().get());
    EXPECT_EQ(ZEL::Result::Canceled, pData->WaitEnd());
    // Cancelling the active transfer involves the sensor: a 48 goes out, and the default answer 49
    // confirms it.
    EXPECT_TRUE(SensorGot(48));
}

TEST_F(KestrixUsbDeviceTest, CancellingAWaitingTransferEndsItAtOnceAndLeavesTheActiveOne)
{
    Answer(32, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(33, IdOf(i_rOut), {2, 0, 0, 0}),
                                   PacketBytes(34, IdOf(i_rOut), RecordPayload(1, 2, 0))};
    });
    ConnectDevice();
    auto pData = std::make_shared<VDataRecorder>();
    auto pList = std::make_shared<VListRecorder>();
    m_pDevice->TransferSessionData({}, 0, 2, pData);
    // Kept to finish the data transfer by hand after the list has been cancelled.
    std::uint8_t const DataId = IdOf(CommandOf(32));
    ASSERT_TRUE(WaitUntil([&] { return pData->Calls().size() == 3; }));
    TTransferId const ListId = m_pDevice->TransferSessionList(pList);
    std::promise<ZEL::IResult> cancelled;
    m_pDevice->CancelTransfer(ListId, [&](ZEL::IResult i_Result) { cancelled.set_value(i_Result); });
    // The list's command was never sent, so the cancel succeeds without asking the sensor.
    EXPECT_EQ(ZEL::Result::Ok, cancelled.get_future().get());
    EXPECT_EQ(ZEL::Result::Canceled, pList->WaitEnd());
    Sensor().WriteIn(PacketBytes(34, DataId, RecordPayload(1, 2, 0)));
    EXPECT_EQ(ZEL::Result::Ok, pData->WaitEnd());
    // Checked after the data transfer has ended: neither a cancel nor the list command may have
    // reached the sensor.
    EXPECT_FALSE(SensorGot(48));
    EXPECT_FALSE(SensorGot(24));
}

TEST_F(KestrixUsbDeviceTest, ALostConnectionEndsItsTransfersInOrderWithNotConnected)
{
    auto pConnection = ConnectDevice();
    auto pFirst = std::make_shared<VListRecorder>();
    auto pSecond = std::make_shared<VDataRecorder>();
    m_pDevice->TransferSessionList(pFirst);
    // Queued behind the list, which gets no answer and so stays active.
    m_pDevice->TransferSessionData({}, 0, 1, pSecond);
    CommandOf(24);
    m_pDevice->ClearConnection(pConnection);
    EXPECT_EQ(ZEL::Result::NotConnected, pFirst->WaitEnd());
    EXPECT_EQ(ZEL::Result::NotConnected, pSecond->WaitEnd());
    // The waiting transfer was ended in the queue and not sent on the cleared connection.
    EXPECT_FALSE(SensorGot(32));
}

// Stopping transfers that are not the active one, and cancel replies that arrive late.

// A transfer that only records how it was ended.
class VStubTransfer : public KestrixUsb::Detail::ITransfer
{
public:
    VStubTransfer(std::shared_ptr<ZEL::IPostalService> i_pPostal, TConnectionId i_ConnectionId, TTransferId i_Id)
        : ITransfer(std::move(i_pPostal), i_ConnectionId, i_Id)
    {
    }
    bool OnCommandReply(std::shared_ptr<KestrixCommon::VCommand> const&) override { return false; }
    bool OnNotifyPacket(std::shared_ptr<KestrixCommon::VPacket> const&) override { return false; }
    // Keeps each result it is given, so a test can see both what a transfer ended with and whether
    // it was ended more than once.
    bool OnFailure(ZEL::IResult i_Result) override
    {
        std::lock_guard lock(m_Mutex);
        m_Ends.push_back(i_Result);
        return true;
    }
    // Returns a copy, so the test can compare it without holding the lock.
    std::vector<ZEL::IResult> Ends() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Ends;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<ZEL::IResult> m_Ends;
};

// A command without a payload is enough here: the sensors do not answer these types, and the stub
// looks at no replies.
KestrixCommon::VPacket CommandPacket(std::uint8_t i_Type)
{
    TBytes const Bytes = PacketBytes(i_Type, 0);
    return KestrixCommon::VPacket(reinterpret_cast<std::byte const*>(Bytes.data()), Bytes.size());
}

// Drives a queue directly, without the device. The queue holds transfers of two connections in one
// order, and only the front one is active. StopPendingTransfer answers Ok when it stopped the
// active transfer, Failed for an empty queue, NotConnected when the active one belongs to another
// connection, and Canceled when it is of the same connection but has another id.
TEST_F(KestrixUsbDeviceTest, TheQueueStopsOnlyTheNamedActiveTransferAndAllStopsAtAnotherConnection)
{
    auto pA = Connect();
    auto pB = Connect();
    TConnectionId const A = pA->ConnectionId();
    TConnectionId const B = pB->ConnectionId();
    auto pQueue = ZEL::MakeShared<VTransferQueue>(m_pPostal);
    EXPECT_EQ(ZEL::Result::Failed, pQueue->StopPendingTransfer(A, TTransferId(1), ZEL::Result::Canceled));

    // The sensors answer none of these commands: each transfer stays active until it is stopped.
    std::vector<std::shared_ptr<VStubTransfer>> transfers;
    // The id is computed before the push, so ids run from 1 and transfer id n is found at index n
    // - 1.
    auto Add = [&](std::shared_ptr<VDeviceConnectionUsb> const& i_rpConnection, std::uint8_t i_Type) {
        transfers.push_back(std::make_shared<VStubTransfer>(m_pPostal, i_rpConnection->ConnectionId(),
                                                            TTransferId(TUInt32(transfers.size() + 1))));
        pQueue->AddTransfer(transfers.back(), i_rpConnection, CommandPacket(i_Type));
    };
    auto Ends = [&](std::size_t i_Index) { return transfers.at(i_Index)->Ends(); };
    using TEnds = std::vector<ZEL::IResult>;
    Add(pA, 24); // 1: active
    Add(pA, 27); // 2
    Add(pB, 29); // 3: another connection
    Add(pA, 32); // 4
    // Transfer 1 is active and its command is out before the stops begin.
    CommandOf(24, 0);

    // Not the active transfer: nothing is stopped, and the answer tells why.
    EXPECT_EQ(ZEL::Result::NotConnected, pQueue->StopPendingTransfer(B, TTransferId(3), ZEL::Result::Canceled));
    EXPECT_EQ(ZEL::Result::Canceled, pQueue->StopPendingTransfer(A, TTransferId(2), ZEL::Result::Canceled));
    // No transfer has id 7, yet the answer is the same as for the waiting transfer 2: the id is
    // compared with the active one only.
    EXPECT_EQ(ZEL::Result::Canceled, pQueue->StopPendingTransfer(A, TTransferId(7), ZEL::Result::Canceled));
    for (std::size_t i = 0; i < transfers.size(); ++i)
        EXPECT_TRUE(Ends(i).empty()) << i;

    // Every transfer of A at the front ends; B's becomes active and is sent; A's behind it waits.
    pQueue->StopAllTransfers(A, ZEL::Result::NotConnected);
    // Transfers 1 and 2 form the run of A at the front. The run ends at B's transfer 3, so
    // transfer 4 is kept although it belongs to A as well.
    EXPECT_EQ(TEnds{ZEL::Result::NotConnected}, Ends(0));
    EXPECT_EQ(TEnds{ZEL::Result::NotConnected}, Ends(1));
    CommandOf(29, 1);
    // Transfer 2 was ended while it waited, so its command never reached the sensor.
    EXPECT_FALSE(SensorGot(27, 0));
    // Transfer 4 is in the queue and belongs to A, but the active transfer is now B's, and that
    // decides the answer.
    EXPECT_EQ(ZEL::Result::NotConnected, pQueue->StopPendingTransfer(A, TTransferId(4), ZEL::Result::Canceled));
    pQueue->StopAllTransfers(A, ZEL::Result::NotConnected); // A's transfer is not at the front: nothing
    EXPECT_TRUE(Ends(2).empty());
    EXPECT_TRUE(Ends(3).empty());

    // The active one named: a success result ends it with Canceled, and A's transfer becomes active.
    EXPECT_EQ(ZEL::Result::Ok, pQueue->StopPendingTransfer(B, TTransferId(3), ZEL::Result::Ok));
    // A stopped transfer must not look complete, so the Ok passed in arrives as Canceled. The same
    // happens in StopAllTransfers below.
    EXPECT_EQ(TEnds{ZEL::Result::Canceled}, Ends(2));
    EXPECT_EQ(ZEL::Result::NotConnected, pQueue->StopPendingTransfer(B, TTransferId(3), ZEL::Result::Canceled));
    pQueue->StopAllTransfers(A, ZEL::Result::Ok);
    EXPECT_EQ(TEnds{ZEL::Result::Canceled}, Ends(3));
    // The queue is empty again, so the answer is Failed as at the start.
    EXPECT_EQ(ZEL::Result::Failed, pQueue->StopPendingTransfer(A, TTransferId(4), ZEL::Result::Canceled));
    // Every transfer was ended exactly once, whichever way it was stopped.
    for (std::size_t i = 0; i < transfers.size(); ++i)
        EXPECT_EQ(1u, Ends(i).size()) << i;
}

TEST_F(KestrixUsbDeviceTest, ACancelReplyAfterItsTransferEndedLeavesTheNextTransferRunning)
{
    Answer(48, [](TBytes const&) { return std::vector<TBytes>{}; }); // the test answers the cancel
    Answer(32, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(33, IdOf(i_rOut), {2, 0, 0, 0}),
                                   PacketBytes(34, IdOf(i_rOut), RecordPayload(1, 2, 0))};
    });
    Answer(24, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(25, IdOf(i_rOut), {1, 0, 0, 0, 64, 0, 0, 0}),
                                   PacketBytes(26, IdOf(i_rOut), SessionInfoPayload(3))};
    });
    ConnectDevice();
    auto pData = std::make_shared<VDataRecorder>();
    auto pList = std::make_shared<VListRecorder>();
    TTransferId const DataId = m_pDevice->TransferSessionData({}, 0, 2, pData);
    std::uint8_t const DataMessage = IdOf(CommandOf(32));
    ASSERT_TRUE(WaitUntil([&] { return pData->Calls().size() == 3; }));
    m_pDevice->TransferSessionList(pList);
    std::promise<ZEL::IResult> cancelled;
    m_pDevice->CancelTransfer(DataId, [&](ZEL::IResult i_Result) { cancelled.set_value(i_Result); });
    // The cancel is at the sensor and unanswered before the last record is written; this fixes the
    // order the test is about.
    std::uint8_t const CancelMessage = IdOf(CommandOf(48));

    // The data transfer ends by itself before the sensor confirms the cancel: the list is the active transfer
    // when the confirmation arrives (its command waits on the connection behind the cancel's).
    Sensor().WriteIn(PacketBytes(34, DataMessage, RecordPayload(1, 2, 0)));
    // A cancel that is only pending does not change the outcome: the second of 2 records still
    // ends the transfer with Ok.
    EXPECT_EQ(ZEL::Result::Ok, pData->WaitEnd());
    Sensor().WriteIn(PacketBytes(49, CancelMessage));
    // The cancel reports the sensor's confirmation, even though there was nothing left to stop.
    EXPECT_EQ(ZEL::Result::Ok, cancelled.get_future().get());
    // The late confirmation names the data transfer's id, so the list, active by then, runs to its
    // own end.
    EXPECT_EQ(ZEL::Result::Ok, pList->WaitEnd());
    EXPECT_EQ((std::vector<std::string>{"reply 1", "item 3", s_Ok}), pList->Calls());
    EXPECT_EQ(1u, pData->EndCount());
}

TEST_F(KestrixUsbDeviceTest, ACancelReplyFromAReplacedConnectionStopsNothingOnTheNewOne)
{
    // Silence keeps the cancel open until the test confirms it from the old sensor.
    Answer(48, [](TBytes const&) { return std::vector<TBytes>{}; });
    Answer(32, [](TBytes const& i_rOut) {
        return std::vector<TBytes>{PacketBytes(33, IdOf(i_rOut), {9, 0, 0, 0}),
                                   PacketBytes(34, IdOf(i_rOut), RecordPayload(1, 2, 0))};
    });
    ConnectDevice();
    auto pOld = std::make_shared<VDataRecorder>();
    TTransferId const OldId = m_pDevice->TransferSessionData({}, 0, 9, pOld);
    ASSERT_TRUE(WaitUntil([&] { return pOld->Calls().size() == 3; }));
    std::promise<ZEL::IResult> cancelled;
    m_pDevice->CancelTransfer(OldId, [&](ZEL::IResult i_Result) { cancelled.set_value(i_Result); });
    // The cancel has to reach the first sensor before the connection is replaced.
    std::uint8_t const CancelMessage = IdOf(CommandOf(48, 0));

    auto pSecond = Connect();
    m_pDevice->SetConnection(pSecond, Info("TS00123", "10.2.3-x"));
    EXPECT_EQ(ZEL::Result::NotConnected, pOld->WaitEnd());
    auto pNew = std::make_shared<VListRecorder>();
    TTransferId const NewId = m_pDevice->TransferSessionList(pNew);
    // Ids go on counting across connections, so the old cancel can never name a transfer of the
    // new one.
    EXPECT_NE(OldId, NewId);
    std::uint8_t const ListMessage = IdOf(CommandOf(24, 1));

    // The old sensor confirms the cancel: the new connection's active transfer is not touched.
    Sensor(0).WriteIn(PacketBytes(49, CancelMessage));
    // Waiting here makes sure that the late confirmation was handled while the list was still
    // active and unanswered.
    EXPECT_EQ(ZEL::Result::Ok, cancelled.get_future().get());
    // A count of 0 completes the list at once; no 26 packet has to follow.
    Sensor(1).WriteIn(PacketBytes(25, ListMessage, {0, 0, 0, 0, 64, 0, 0, 0}));
    EXPECT_EQ(ZEL::Result::Ok, pNew->WaitEnd());
    EXPECT_EQ((std::vector<std::string>{"reply 0", s_Ok}), pNew->Calls());
    // The old transfer ended with the replacement, and the confirmation did not end it a second
    // time.
    EXPECT_EQ(1u, pOld->EndCount());
}
} // namespace
} // namespace KestrixUsbTest
