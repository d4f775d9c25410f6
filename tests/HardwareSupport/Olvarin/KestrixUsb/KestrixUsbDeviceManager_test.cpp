// The device manager with the sensor emulator and scripted sensors on the simulated bus, in both hot-plug modes:
// sensors found, lost and found again as the same device objects, other vendors ignored, failures retried after the
// scan interval, a sensor unplugged in the middle of a transfer, and nothing (thread, transfer, handle, context)
// outliving the manager.
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/FactoryRebootGuard.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include <future>

namespace KestrixUsbTest
{
namespace
{
using KestrixUsb::TConnectionId;
using KestrixUsb::VKestrixUsbDevice;
using KestrixUsb::VKestrixUsbDeviceManager;

constexpr char const* s_EventThread = KestrixUsb::Detail::VLibUsbCoreServices::s_EventThreadName;

// Collects the sessions of a list transfer.
struct VSessionCollector : VListRecorder
{
    void SessionListItem(ZEL::IKestrixSessionInfo const& i_rInfo) override
    {
        {
            std::lock_guard lock(m_SessionsMutex);
            m_Sessions.push_back(i_rInfo);
        }
        VListRecorder::SessionListItem(i_rInfo);
    }
    std::vector<ZEL::IKestrixSessionInfo> Sessions() const
    {
        std::lock_guard lock(m_SessionsMutex);
        return m_Sessions;
    }
    mutable std::mutex m_SessionsMutex;
    std::vector<ZEL::IKestrixSessionInfo> m_Sessions;
};

// A sensor's answers to the manager's first commands: its device info (board serial 77) and an empty reply to the
// command that follows it.
std::vector<TBytes> AnswerAsSensor77(TBytes const& i_rOut)
{
    switch (TypeOf(i_rOut))
    {
    case 0:
        return {PacketBytes(1, IdOf(i_rOut), DeviceInfoPayload(77, "RT77"))};
    case 64:
        return {PacketBytes(65, IdOf(i_rOut), {0})};
    default:
        return {};
    }
}

class DeviceManagerTest : public ::testing::Test
{
protected:
    explicit DeviceManagerTest(bool i_bHotPlug = true) : m_Bus(i_bHotPlug) {}

    // Every manager test ends by shutting the manager down and checking that nothing outlives it.
    ~DeviceManagerTest() override
    {
        bool bClean = true;
        if (m_pManager)
        {
            m_pManager->Shutdown();
            std::vector<std::shared_ptr<VKestrixUsbDevice>> const Devices = m_pManager->Devices();
            for (auto const& rpDevice : Devices)
                EXPECT_TRUE(WaitUntil([&] { return !rpDevice->Connected(nullptr, nullptr); }));
            std::weak_ptr<VKestrixUsbDeviceManager> const pWeakManager = m_pManager;
            m_pManager.reset();
            bClean = WaitUntil([&] { return pWeakManager.expired(); });
            EXPECT_TRUE(bClean) << "the manager was never freed";
        }
        bClean = bClean && WaitUntil([] { return ThreadsNamed(s_EventThread) == 0; });
        EXPECT_TRUE(bClean) << "the event thread outlived the manager";
        m_Emulators.clear();
        m_Sensors.clear();
        if (bClean)
            m_pPostal->Stop();
        else
            new std::shared_ptr<NotificationSystem::VAsioPostalService>(m_pPostal); // it would never stop
    }

    void MakeManager()
    {
        m_pManager = ZEL::MakeShared<VKestrixUsbDeviceManager>(m_pPostal);
        m_pManager->DeviceAddedCallback().Add([this] { ++m_DevicesAdded; });
    }
    VEmulator& Emulator(std::string const& i_rSerial, std::vector<std::string> i_Arguments = {})
    {
        i_Arguments.insert(i_Arguments.begin(),
                           {"--serial", i_rSerial, "--state", m_Bus.Directory() + "/state" + i_rSerial});
        m_Emulators.push_back(std::make_unique<VEmulator>(m_Bus.Directory(), std::move(i_Arguments)));
        return *m_Emulators.back();
    }
    // A scripted sensor, not plugged in yet.
    VScriptedSensor& Sensor(ISensorPlace i_Place = {})
    {
        m_Sensors.push_back(std::make_unique<VScriptedSensor>(m_Bus.Directory(), std::move(i_Place)));
        return *m_Sensors.back();
    }
    // Waits until every job posted so far (the manager's first scan among them) has run.
    void Drain()
    {
        std::promise<void> drained;
        m_pPostal->Post([&] { drained.set_value(); }, nullptr);
        drained.get_future().wait();
    }
    std::size_t DeviceCount() const { return m_pManager->Devices().size(); }
    // Waits until the manager knows i_Count devices; returns the first.
    std::shared_ptr<VKestrixUsbDevice> WaitDevice(std::size_t i_Count = 1,
                                                  std::chrono::milliseconds i_Limit = std::chrono::seconds(10))
    {
        if (!WaitUntil([&] { return DeviceCount() >= i_Count; }, i_Limit))
            return nullptr;
        return m_pManager->Devices().front();
    }
    // Once the device is connected and its notification of it delivered, records its connection notifications
    // as "connected <id>" / "lost <id>".
    void Follow(std::shared_ptr<VKestrixUsbDevice> const& i_rpDevice)
    {
        ASSERT_TRUE(WaitUntil([&] { return IsConnected(i_rpDevice); }));
        Drain();
        i_rpDevice->ConnectionCallback().Add([this](bool i_bConnected, TConnectionId i_Id) {
            std::lock_guard lock(m_Mutex);
            m_Events.push_back((i_bConnected ? "connected " : "lost ") + std::to_string(i_Id.Get()));
        });
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Events;
    }
    static bool IsConnected(std::shared_ptr<VKestrixUsbDevice> const& i_rpDevice)
    {
        return i_rpDevice->Connected(nullptr, nullptr);
    }
    static std::vector<ZEL::IKestrixSessionInfo> ListSessions(std::shared_ptr<VKestrixUsbDevice> const& i_rpDevice)
    {
        auto pList = std::make_shared<VSessionCollector>();
        i_rpDevice->TransferSessionList(pList);
        EXPECT_EQ(ZEL::Result::Ok, pList->WaitEnd());
        return pList->Sessions();
    }

    VTestBus m_Bus;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = MakePostalService();
    std::shared_ptr<VKestrixUsbDeviceManager> m_pManager;
    std::atomic<int> m_DevicesAdded{0};
    std::vector<std::unique_ptr<VEmulator>> m_Emulators;
    std::vector<std::unique_ptr<VScriptedSensor>> m_Sensors;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Events; // m_Mutex
};

class DeviceManagerScanTest : public DeviceManagerTest
{
protected:
    DeviceManagerScanTest() : DeviceManagerTest(false) {}
};

TEST_F(DeviceManagerTest, FollowsASensorAcrossUnplugAndReplugWithOneDeviceObject)
{
    MakeManager();
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 1; })); // with hot-plug, from the start
    EXPECT_EQ(0u, DeviceCount());
    VEmulator& rSensor = Emulator("1");
    rSensor.Start();
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    Follow(pDevice);
    TConnectionId first;
    pDevice->Connected(&first, nullptr);

    std::promise<std::pair<ZEL::IResult, float>> status;
    pDevice->DeviceStatus([&](ZEL::IResult i_Result, ZEL::IKestrixDeviceStatus i_Status) {
        status.set_value({i_Result, i_Status.m_BatteryRemaining});
    });
    EXPECT_EQ(std::make_pair(ZEL::Result::Ok, 0.8f), status.get_future().get());

    // Another vendor's device stays on the bus while the scan runs that opens a sensor plugged in after it (one that
    // never answers): the other device is never opened and no device object is made.
    VScriptedSensor& rOther = Sensor({"other.sock", 0x1234, 0x0001, 0x0100, 9, {9}});
    rOther.Plug();
    VScriptedSensor& rSilent = Sensor({"silent.sock", 0x3156, 0x0001, 0x0102, 8, {8}});
    rSilent.Plug();
    ASSERT_TRUE(rSilent.WaitClaimed());
    EXPECT_EQ(0, rOther.ClaimCount());
    EXPECT_EQ(std::vector<std::shared_ptr<VKestrixUsbDevice>>{pDevice}, m_pManager->Devices());
    rSilent.Unplug();

    EXPECT_EQ(0, rSensor.Stop());
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 1; }));
    EXPECT_FALSE(IsConnected(pDevice));
    rSensor.Start();
    ASSERT_TRUE(WaitUntil([&] { return IsConnected(pDevice); }));
    // The notification of the return comes through the postal service, possibly after the state it reports.
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 2; }));
    TConnectionId second;
    pDevice->Connected(&second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::vector<std::shared_ptr<VKestrixUsbDevice>>{pDevice}, m_pManager->Devices());
    EXPECT_EQ(
        (std::vector<std::string>{"lost " + std::to_string(first.Get()), "connected " + std::to_string(second.Get())}),
        Events());
    EXPECT_EQ(1, m_DevicesAdded);
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = ListSessions(pDevice); // through the new connection
    ASSERT_EQ(2u, Sessions.size());
    auto pPreview = std::make_shared<VPreviewRecorder>();
    pDevice->TransferSessionPreview(Sessions[1].m_SessionId, pPreview);
    EXPECT_EQ(ZEL::Result::Ok, pPreview->WaitEnd());
    std::vector<std::string> const Calls = pPreview->Calls();
    ASSERT_GE(Calls.size(), 2u);
    EXPECT_EQ("reply " + std::to_string(Calls.size() - 2), Calls.front());
}

TEST_F(DeviceManagerTest, KeepsTwoSensorsInBoardSerialOrder)
{
    MakeManager();
    Emulator("2").Start();
    Emulator("1").Start();
    ASSERT_TRUE(WaitDevice(2));
    std::vector<std::shared_ptr<VKestrixUsbDevice>> const Devices = m_pManager->Devices();
    EXPECT_LT(Devices[0]->BoardSerialNumber(), Devices[1]->BoardSerialNumber());
    EXPECT_NE(Devices[0]->SerialNumberString(), Devices[1]->SerialNumberString());
    EXPECT_TRUE(WaitUntil([&] { return m_DevicesAdded == 2; }));
}

TEST_F(DeviceManagerTest, RetriesASensorWhoseConnectionClosedByItself)
{
    MakeManager();
    // The first GET_DEVICE_INFO gets an error response; the connection shuts down and, with no hot-plug event to
    // come, only the scheduled retry opens the sensor again.
    VScriptedSensor& rSensor = Sensor();
    std::atomic<int> infoRequests{0};
    rSensor.SetResponder([&](TBytes const& i_rOut) {
        if (TypeOf(i_rOut) == 0 && ++infoRequests == 1)
            return std::vector<TBytes>{PacketBytes(255, IdOf(i_rOut), {3, 0, 0, 0})};
        return AnswerAsSensor77(i_rOut);
    });
    rSensor.Plug();
    std::shared_ptr<VKestrixUsbDevice> const pDevice =
        WaitDevice(1, std::chrono::seconds(VKestrixUsbDeviceManager::s_ScanIntervalSeconds + 8));
    ASSERT_TRUE(pDevice);
    EXPECT_TRUE(WaitUntil([&] { return pDevice->BoardSerialNumber() == 77; }));
    EXPECT_EQ(2, infoRequests);
    EXPECT_EQ(2, rSensor.ClaimCount());
    // The announcement comes through the postal service, possibly after the device is listed.
    EXPECT_TRUE(WaitUntil([&] { return m_DevicesAdded == 1; }));
}

// The Warn lines of the sensor link that say why a sensor could not be opened.
std::vector<std::string> OpenFailures(VLogCapture const& i_rLog)
{
    std::vector<std::string> lines;
    for (VLogCapture::ILine const& rLine : i_rLog.Lines())
    {
        if (rLine.m_Category == "KestrixUSB" && rLine.m_Level == ZEL::ILogCategorised::Warn)
            lines.push_back(rLine.m_Text);
    }
    return lines;
}

TEST_F(DeviceManagerTest, RetriesASensorThatCouldNotBeOpenedAfterTheScanIntervalOnlyAndSaysWhyOnce)
{
    using std::chrono::seconds;
    std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install();
    MakeManager();
    Drain(); // the first scan is over: the sensor's hot-plug event starts the only scan that is not a retry
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_OPEN, LIBUSB_ERROR_ACCESS, 0, 0, 2));
    VScriptedSensor& rSensor = Sensor();
    rSensor.SetResponder(AnswerAsSensor77);
    rSensor.Plug();
    // Openings at the plug-in and 2 seconds later fail; the next is 4 seconds after the plug-in at the earliest.
    // A manager that retried at once would have found the sensor by now, one that never retried never will.
    std::this_thread::sleep_for(seconds(VKestrixUsbDeviceManager::s_ScanIntervalSeconds) + seconds(1));
    EXPECT_EQ(0u, DeviceCount());
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    // The device is listed as soon as it opens; its identity follows from the sensor's reply.
    EXPECT_TRUE(WaitUntil([&] { return pDevice->BoardSerialNumber() == 77; }));
    EXPECT_EQ(1, rSensor.ClaimCount());

    // Plugged in again, the same failure is told again, and another kind too.
    rSensor.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !IsConnected(pDevice); }));
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_OPEN, LIBUSB_ERROR_ACCESS, 0, 0, 1));
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_CLAIM, LIBUSB_ERROR_BUSY, 0, 0, 1));
    rSensor.Plug();
    ASSERT_TRUE(WaitUntil([&] { return IsConnected(pDevice); }, seconds(20)));
    auto const Line = [](int i_Address, std::string const& i_rWhy) {
        return "Cannot open the sensor on USB bus 1 address " + std::to_string(i_Address) +
               " (location 1:1:3156:1): " + i_rWhy + "; trying again every 2 s. ";
    };
    std::string const Access = "The service's user may not use this USB device: install the udev rule "
                               "70-kestrix-sensors.rules (README, \"Installing\"), then plug the sensor in again.";
    std::string const Busy = "Another program has claimed the sensor: close it.";
    EXPECT_EQ((std::vector<std::string>{Line(2, "libusb_open failed with LIBUSB_ERROR_ACCESS") + Access,
                                        Line(3, "libusb_open failed with LIBUSB_ERROR_ACCESS") + Access,
                                        Line(3, "libusb_claim_interface failed with LIBUSB_ERROR_BUSY") + Busy}),
              OpenFailures(*pLog));
}

// A sensor plugged in again at once, before a listing saw it gone, and that still cannot be opened is told about
// again: the bus gave it another address. Its retries stay silent.
TEST_F(DeviceManagerTest, ASensorPluggedInAgainAtOnceIsToldAboutAgain)
{
    std::shared_ptr<VLogCapture> const pLog = VLogCapture::Install();
    MakeManager();
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_OPEN, LIBUSB_ERROR_ACCESS, 0, 0, 0));
    VScriptedSensor& rSensor = Sensor();
    rSensor.Plug();
    ASSERT_TRUE(WaitUntil([&] { return OpenFailures(*pLog).size() == 1; }));
    rSensor.Unplug();
    rSensor.Plug();
    ASSERT_TRUE(WaitUntil([&] { return OpenFailures(*pLog).size() == 2; }));
    std::vector<std::string> const Lines = OpenFailures(*pLog);
    EXPECT_NE(Lines[0], Lines[1]);
    for (std::string const& rLine : Lines)
    {
        EXPECT_NE(std::string::npos, rLine.find(" (location 1:1:3156:1): libusb_open failed with LIBUSB_ERROR_ACCESS;"))
            << rLine;
    }
}

TEST_F(DeviceManagerTest, AUsbSideThatCouldNotStartIsStartedByTheNextStart)
{
    // libusb cannot start (out of descriptors, say): no loop, no scan, nothing opened, until Start is asked again.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_INIT, LIBUSB_ERROR_NO_MEM, 0, 0, 1));
    MakeManager();
    Drain();
    VScriptedSensor& rSensor = Sensor();
    rSensor.SetResponder(AnswerAsSensor77);
    rSensor.Plug();
    Drain();
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    EXPECT_EQ(0u, DeviceCount());
    m_pManager->Start();
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    // Listed as soon as it opens; its identity follows from the sensor's reply.
    EXPECT_TRUE(WaitUntil([&] { return pDevice->BoardSerialNumber() == 77; }));
    EXPECT_EQ(1, ThreadsNamed(s_EventThread)); // hot-plug from then on
    m_pManager->Start(); // started already: a scan, which finds nothing new to open
    Drain();
    EXPECT_EQ(1, rSensor.ClaimCount());
}

TEST_F(DeviceManagerTest, AfterShutdownASensorPluggedInIsNotOpened)
{
    MakeManager();
    Drain();
    m_pManager->Shutdown();
    m_pManager->Start(); // no start after the shutdown either
    Drain();
    VScriptedSensor& rSensor = Sensor();
    rSensor.SetResponder(AnswerAsSensor77);
    rSensor.Plug();
    // Neither its hot-plug event nor a scan (none is scheduled) opens it: a bounded wait for what must not come.
    std::this_thread::sleep_for(std::chrono::seconds(VKestrixUsbDeviceManager::s_ScanIntervalSeconds + 1));
    Drain();
    EXPECT_EQ(0, rSensor.ClaimCount());
    EXPECT_EQ(0u, DeviceCount());
}

TEST_F(DeviceManagerTest, ASensorUnpluggedMidTransferEndsItAndComesBackToTheSameObject)
{
    MakeManager();
    VEmulator& rSensor = Emulator(
        "5", {"--sessions", "1", "--seconds", "120", "--vanish-after", "300", "--no-reply", "GET_DEVICE_STATUS"});
    rSensor.Start();
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    Follow(pDevice);
    std::vector<ZEL::IKestrixSessionInfo> const Sessions = ListSessions(pDevice);
    ASSERT_EQ(1u, Sessions.size());

    auto pData = std::make_shared<VDataRecorder>();
    pDevice->TransferSessionData(Sessions[0].m_SessionId, 0, Sessions[0].m_RecordCount, pData);
    std::promise<ZEL::IResult> status; // never answered: in flight when the sensor leaves
    pDevice->DeviceStatus([&](ZEL::IResult i_Result, ZEL::IKestrixDeviceStatus) { status.set_value(i_Result); });
    std::promise<ZEL::IResult> tag; // queued behind it
    pDevice->SessionTag(Sessions[0].m_SessionId, [&](ZEL::IResult i_Result, std::string) { tag.set_value(i_Result); });
    rSensor.WaitExit();

    std::optional<ZEL::IResult> const End = pData->WaitEnd();
    ASSERT_TRUE(End);
    EXPECT_FALSE(bool(*End)) << End->Description();
    for (std::promise<ZEL::IResult>* pCommand : {&status, &tag})
    {
        ZEL::IResult const Result = pCommand->get_future().get();
        EXPECT_TRUE(Result == ZEL::Result::NetworkFailure || Result == ZEL::Result::NotConnected)
            << Result.Description();
    }
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 1; }));
    EXPECT_EQ(0u, Events().at(0).rfind("lost ", 0));

    VEmulator& rAgain = Emulator("5", {"--sessions", "1", "--seconds", "120"});
    rAgain.Start();
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 2; }));
    EXPECT_EQ(0u, Events().at(1).rfind("connected ", 0)); // the subscriber of the first connection hears of it
    EXPECT_EQ(std::vector<std::shared_ptr<VKestrixUsbDevice>>{pDevice}, m_pManager->Devices());
    EXPECT_EQ(1u, ListSessions(pDevice).size());
}

// A reboot takes the sensor off the bus, and the link may see it gone before it reads the reply (here the reply is
// never sent): the reboot succeeded all the same, into the application (the sensor comes back) and into the
// bootloader (it does not). A reboot asked after the sensor left fails.
TEST_F(DeviceManagerTest, ARebootWhoseSensorLeftBeforeItsReplySucceeded)
{
    MakeManager();
    VEmulator& rSensor = Emulator("8", {"--lose-reply", "FACTORY_REBOOT"});
    rSensor.Start();
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    Follow(pDevice);
    auto const Reboot = [&pDevice](ZEL::EKestrixRebootType i_Target) {
        std::promise<ZEL::IResult> rebooted;
        pDevice->FactoryReboot(KestrixCommon::s_FactoryRebootGuard, i_Target,
                               [&rebooted](ZEL::IResult i_Result) { rebooted.set_value(i_Result); });
        return rebooted.get_future().get();
    };
    EXPECT_EQ(ZEL::Result::Ok, Reboot(ZEL::EKestrixRebootType::EApplication));
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 2; })); // lost, then connected again
    EXPECT_EQ(ZEL::Result::Ok, Reboot(ZEL::EKestrixRebootType::EBootloader));
    EXPECT_EQ(0, rSensor.WaitExit());
    ASSERT_TRUE(WaitUntil([&] { return !IsConnected(pDevice); }));
    EXPECT_FALSE(bool(Reboot(ZEL::EKestrixRebootType::EApplication)));
}

TEST_F(DeviceManagerTest, NothingOutlivesAManagerReleasedWithoutShutdown)
{
    MakeManager();
    Emulator("3").Start();
    std::shared_ptr<VKestrixUsbDevice> pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    ASSERT_TRUE(WaitUntil([&] { return IsConnected(pDevice); }));
    std::weak_ptr<VKestrixUsbDeviceManager> const pWeakManager = m_pManager;
    m_pManager.reset();
    pDevice.reset();
    EXPECT_TRUE(WaitUntil([&] { return pWeakManager.expired(); }));
}

TEST_F(DeviceManagerScanTest, FindsAndLosesSensorsByScanningAndRunsTheEventThreadOnlyWhileOneIsOpen)
{
    MakeManager();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    VEmulator& rSensor = Emulator("4");
    rSensor.Start();
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    Follow(pDevice);
    EXPECT_EQ(1, ThreadsNamed(s_EventThread));
    EXPECT_EQ(0, rSensor.Stop());
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 1; }));
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 0; }));
    rSensor.Start();
    ASSERT_TRUE(WaitUntil([&] { return IsConnected(pDevice); }));
    EXPECT_EQ(std::vector<std::shared_ptr<VKestrixUsbDevice>>{pDevice}, m_pManager->Devices());
    EXPECT_EQ(1, m_DevicesAdded);
}

TEST_F(DeviceManagerScanTest, AFailedListingChangesNothing)
{
    MakeManager();
    Emulator("6").Start();
    std::shared_ptr<VKestrixUsbDevice> const pDevice = WaitDevice();
    ASSERT_TRUE(pDevice);
    Follow(pDevice);
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_LIST, LIBUSB_ERROR_NO_MEM, 0, 0, 1));
    // The fault strikes the first listing after it was set, so the listing that finds a sensor plugged in after
    // it comes after the failed one.
    Emulator("7").Start();
    ASSERT_TRUE(WaitDevice(2));
    EXPECT_TRUE(IsConnected(pDevice));
    EXPECT_TRUE(Events().empty());
}
} // namespace
} // namespace KestrixUsbTest
