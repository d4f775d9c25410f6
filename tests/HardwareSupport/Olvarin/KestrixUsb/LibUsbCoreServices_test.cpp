// USB core services against the libusb stand-in: device records and locations, listing, hot-plug, opening and
// the life of the event thread in both hot-plug modes.
#include "LinkTestSupport.h"

#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbCoreServices.h"

#include <libusb.h>

#include <functional>
#include <future>

namespace KestrixUsbTest
{
namespace
{
using KestrixUsb::Detail::VLibUsbCoreServices;
using KestrixUsb::Detail::VLibUsbDevice;

constexpr char const* s_EventThread = VLibUsbCoreServices::s_EventThreadName;

// Shared setup for the service tests. The services are not members: each test makes its own as a
// local, so they are normally gone before the fixture's postal service and bus are torn down.
class LibUsbCoreServicesTest : public ::testing::Test
{
protected:
    // The hot-plug mode is fixed on the bus here, before a test can make services, because the
    // services report whether hot-plugging is supported from the mode they find.
    explicit LibUsbCoreServicesTest(bool i_bHotPlug = true) : m_Bus(i_bHotPlug)
    {
        usbsim_set_event_wait_ms(5000); // a loop that waited for it would be counted
        usbsim_reset_event_wait_expiries();
    }
    ~LibUsbCoreServicesTest() override { usbsim_set_event_wait_ms(60000); }

    // The returned reference stays valid when more sensors are plugged in: the vector may move its
    // pointers, but not the sensors they own.
    VScriptedSensor& Plug(ISensorPlace i_Place)
    {
        m_Sensors.push_back(std::make_unique<VScriptedSensor>(m_Bus.Directory(), std::move(i_Place)));
        m_Sensors.back()->Plug();
        return *m_Sensors.back();
    }
    std::shared_ptr<VLibUsbCoreServices> MakeServices()
    {
        return ZEL::MakeShared<VLibUsbCoreServices>(std::static_pointer_cast<ZEL::IAsioPostalService>(m_pPostal));
    }
    // Opens the bus's only device through the services; null, with a failure reported, when it cannot.
    libusb_device_handle* OpenTheDevice(VLibUsbCoreServices& io_rServices)
    {
        std::vector<std::shared_ptr<VLibUsbDevice>> devices;
        EXPECT_TRUE(bool(io_rServices.ListDevices(devices)));
        libusb_device_handle* pHandle = nullptr;
        EXPECT_EQ(1u, devices.size());
        // The helper returns a value, so it cannot use the ASSERT macros, which return void. This
        // size check keeps devices[0] from being read when the listing failed or was empty.
        if (devices.size() == 1 && io_rServices.OpenDevice(devices[0], pHandle) != 0)
            ADD_FAILURE() << "the device could not be opened";
        return pHandle;
    }
    // A receive of the handle that ends after 1 ms (a scripted sensor sends nothing unasked) and then runs the
    // function on the event thread.
    static void SubmitReceive(libusb_device_handle* i_pHandle, std::function<void()> i_Completed)
    {
        // Keeps the buffer and the function alive for as long as libusb may write to the one and
        // call the other. The completion callback takes ownership.
        struct IReceive
        {
            std::function<void()> m_Completed;
            unsigned char m_Buffer[64];
        };
        libusb_transfer* pTransfer = libusb_alloc_transfer(0);
        auto* pReceive = new IReceive{std::move(i_Completed), {}};
        // Endpoint 0x81 has the direction bit 0x80 set, so this is a transfer from the device on
        // endpoint 1. The last argument is the time-out of 1 ms that makes the transfer complete.
        libusb_fill_bulk_transfer(
            pTransfer, i_pHandle, 0x81, pReceive->m_Buffer, sizeof(pReceive->m_Buffer),
            [](libusb_transfer* i_pTransfer) {
                // Owning the record here keeps the function object alive while it runs and frees
                // it after it returns. The transfer is freed first, because the function may close
                // the handle or drop the last reference to the services.
                std::unique_ptr<IReceive> const pDone(static_cast<IReceive*>(i_pTransfer->user_data));
                libusb_free_transfer(i_pTransfer);
                pDone->m_Completed();
            },
            pReceive, 1);
        EXPECT_EQ(0, libusb_submit_transfer(pTransfer));
    }
    // The wait is bounded, so a callback that never runs makes the test fail instead of hang.
    template <class T>
    static bool Arrives(std::future<T>& io_rFuture)
    {
        return io_rFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // Returns the first record whose location matches exactly, or null, which callers check before
    // they use it.
    static std::shared_ptr<VLibUsbDevice> Find(std::vector<std::shared_ptr<VLibUsbDevice>> const& i_rDevices,
                                               std::string const& i_rLocation)
    {
        for (auto const& rpDevice : i_rDevices)
        {
            if (rpDevice->m_Location == i_rLocation)
                return rpDevice;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the sensors go first, while the bus whose
    // directory they were given still exists.
    VTestBus m_Bus;
    std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostal = MakePostalService();
    std::vector<std::unique_ptr<VScriptedSensor>> m_Sensors;
};

// The same fixture on a bus without hot-plug support, where the event thread runs only while the
// services have a user.
class LibUsbCoreServicesNoHotPlugTest : public LibUsbCoreServicesTest
{
protected:
    LibUsbCoreServicesNoHotPlugTest() : LibUsbCoreServicesTest(false) {}
};

TEST(LibUsbStandIn, IsTheLibUsbInUse)
{
    // Guards the rest of the file: linked against the real libusb, the fault injection and the
    // scripted sensors would mean nothing.
    EXPECT_STREQ(USBSIM_VERSION_DESCRIBE, libusb_get_version()->describe);
}

TEST(LibUsbDeviceRecord, DecodesBcdBytes)
{
    VAssertCapture asserts;
    EXPECT_EQ(1, KestrixUsb::Detail::DecodeBcdByte(0x01));
    EXPECT_EQ(99, KestrixUsb::Detail::DecodeBcdByte(0x99));
    EXPECT_TRUE(asserts.Messages().empty());
    // A digit above 9 is reported but still counted: 0x1A gives 1 * 10 + 10 = 20, and 0xA0 below
    // gives 10 * 10 + 0 = 100. Each half of the byte has its own assertion.
    EXPECT_EQ(20, KestrixUsb::Detail::DecodeBcdByte(0x1A));
    EXPECT_TRUE(asserts.Has("(i_BCD & 0x0F) < 10"));
    EXPECT_EQ(100, KestrixUsb::Detail::DecodeBcdByte(0xA0));
    EXPECT_TRUE(asserts.Has("(i_BCD & 0xF0) >> 4 < 10"));
}

TEST_F(LibUsbCoreServicesTest, ListsDevicesWithTheirRecordsAndFiltersByIds)
{
    // After the socket name come vendor, product, BCD release, bus number and the chain of ports.
    Plug({"a.sock", 0x3156, 0x0001, 0x0102, 1, {2}});
    Plug({"b.sock", 0x3156, 0x0001, 0x1009, 20, {1, 3}});
    Plug({"c.sock", 0x1234, 0x5678, 0x0100, 2, {4, 5, 6, 7, 8, 9, 10}});
    auto pServices = MakeServices();

    std::vector<std::shared_ptr<VLibUsbDevice>> devices;
    ASSERT_TRUE(bool(pServices->ListDevices(devices)));
    ASSERT_EQ(3u, devices.size());
    // A location is the bus, the ports, the vendor and the product, joined by colons in
    // hexadecimal without leading zeros, so port 10 appears as "a".
    auto pOther = Find(devices, "2:4:5:6:7:8:9:a:1234:5678");
    ASSERT_TRUE(pOther);
    EXPECT_EQ(0x1234, pOther->m_VendorId);
    EXPECT_EQ(0x5678, pOther->m_ProductId);

    // The same vector is passed again and must be replaced, not appended to: it goes from three
    // records to two.
    ASSERT_TRUE(bool(pServices->ListDevices(devices, 0x3156, 0x0001)));
    ASSERT_EQ(2u, devices.size());
    auto pDirect = Find(devices, "1:2:3156:1");
    ASSERT_TRUE(pDirect);
    EXPECT_EQ(1, pDirect->m_ReleaseMajor);
    EXPECT_EQ(2, pDirect->m_ReleaseMinor);
    // Bus 20 is written as hexadecimal 14. The release 0x1009 splits into the bytes 0x10 and 0x09,
    // which as BCD are 10 and 9; read as plain binary the major number would be 16.
    auto pBehindHub = Find(devices, "14:1:3:3156:1");
    ASSERT_TRUE(pBehindHub);
    EXPECT_EQ(10, pBehindHub->m_ReleaseMajor);
    EXPECT_EQ(9, pBehindHub->m_ReleaseMinor);

    // No match is a success with an empty list, unlike a failed listing.
    ASSERT_TRUE(bool(pServices->ListDevices(devices, 0x3156, 0x0002)));
    EXPECT_TRUE(devices.empty());
}

TEST_F(LibUsbCoreServicesTest, ReportsAFailedListing)
{
    Plug({});
    auto pServices = MakeServices();
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_LIST, LIBUSB_ERROR_NO_MEM, 0, 0, 1));
    // Starts with one null entry, so the check for an empty vector shows that a failed listing
    // clears it.
    std::vector<std::shared_ptr<VLibUsbDevice>> devices(1);
    EXPECT_EQ(ZEL::Result::NetworkFailure, pServices->ListDevices(devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(bool(pServices->ListDevices(devices)));
    EXPECT_EQ(1u, devices.size());
}

TEST_F(LibUsbCoreServicesTest, ReportsArrivalsAndDeparturesOfEveryVendorOnTheCallbackService)
{
    auto pServices = MakeServices();
    ASSERT_TRUE(pServices->HotPluggingSupported());
    // The callback runs on a postal thread while the test thread reads the events, so both sides
    // take this lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> events;
    bool bOnPostalThread = true;
    pServices->HotPlugCallback().Add([&](std::shared_ptr<VLibUsbDevice> const& i_rpDevice, bool i_bArrived) {
        std::lock_guard lock(mutex);
        events.emplace_back(i_rpDevice->m_Location, i_bArrived);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // rfind from position 0 is a prefix test. The flag is only ever cleared, so one call on a
        // wrong thread is enough to fail the test.
        bOnPostalThread = bOnPostalThread && std::string(name).rfind("LinkTestPostal", 0) == 0;
    });
    auto Count = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    };
    VScriptedSensor& rOther = Plug({"other.sock", 0x1234, 0x5678, 0x0100, 3, {1}});
    // The arrival must be recorded before the sensor is unplugged, which makes the expected order
    // of the two events certain.
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    rOther.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return Count() == 2; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"3:1:1234:5678", true}, {"3:1:1234:5678", false}}), events);
    EXPECT_TRUE(bOnPostalThread);
}

TEST_F(LibUsbCoreServicesTest, RunsOneEventThreadForTheWholeLifeAndEndsItPromptly)
{
    Plug({});
    auto pServices = MakeServices();
    // Polled, because the new thread may not be running under its name yet when the services are
    // returned.
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 1; }));
    std::vector<std::shared_ptr<VLibUsbDevice>> devices;
    ASSERT_TRUE(bool(pServices->ListDevices(devices)));
    ASSERT_EQ(1u, devices.size());
    libusb_device_handle* pHandle = nullptr;
    ASSERT_EQ(0, pServices->OpenDevice(devices[0], pHandle));
    pServices->CloseDevice(pHandle);
    EXPECT_EQ(1, ThreadsNamed(s_EventThread)); // closing the last device does not stop it
    devices.clear();
    pServices.reset();
    // Checked once without polling: a release from another thread must not return before the event
    // thread has ended.
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    EXPECT_EQ(0u, usbsim_event_wait_expiries()); // the stop never waited for libusb's idle time-out
}

TEST_F(LibUsbCoreServicesNoHotPlugTest, RunsTheEventThreadWhileADeviceIsOpen)
{
    Plug({});
    auto pServices = MakeServices();
    ASSERT_FALSE(pServices->HotPluggingSupported());
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    std::vector<std::shared_ptr<VLibUsbDevice>> devices;
    ASSERT_TRUE(bool(pServices->ListDevices(devices)));
    ASSERT_EQ(1u, devices.size());
    // The second round shows that the thread can be started again after it has ended.
    for (int round = 0; round < 2; ++round)
    {
        libusb_device_handle* pHandle = nullptr;
        ASSERT_EQ(0, pServices->OpenDevice(devices[0], pHandle));
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 1; }));
        pServices->CloseDevice(pHandle);
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 0; }));
    }
    // Whether or not the loop noticed the stop in between, one thread runs afterwards.
    pServices->AddUser();
    // Nothing waits between the removal and the next addition, so the loop may or may not have
    // ended by then. Both outcomes must leave one thread.
    pServices->RemoveUser();
    pServices->AddUser();
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 1; }));
    pServices->RemoveUser();
    devices.clear();
    pServices.reset();
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    EXPECT_EQ(0u, usbsim_event_wait_expiries());
}

TEST_F(LibUsbCoreServicesNoHotPlugTest, AUserAddedBeforeTheLoopNoticedItsStopKeepsTheSameThread)
{
    Plug({});
    auto pServices = MakeServices();
    libusb_device_handle* const pHandle = OpenTheDevice(*pServices);
    ASSERT_NE(nullptr, pHandle);
    // The loop is held inside a callback while its last user goes and a new one comes.
    std::promise<std::thread::id> held;
    std::promise<void> release;
    // Shared, because a std::function needs a copyable callable and a plain future cannot be
    // copied into the lambda.
    std::shared_future<void> const Released = release.get_future().share();
    SubmitReceive(pHandle, [&held, Released] {
        held.set_value(std::this_thread::get_id());
        Released.wait_for(std::chrono::seconds(10));
    });
    std::future<std::thread::id> heldThread = held.get_future();
    // From here the loop is known to be inside the callback, so it cannot look at the user count
    // until it is released.
    ASSERT_TRUE(Arrives(heldThread));
    // The open device is the only user, so the count goes from 1 to 0 and back to 1 while the loop
    // is held.
    pServices->RemoveUser();
    pServices->AddUser();
    release.set_value();
    std::promise<std::thread::id> next;
    SubmitReceive(pHandle, [&next] { next.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> nextThread = next.get_future();
    ASSERT_TRUE(Arrives(nextThread));
    // Equal ids mean that the loop carried on in its old thread; the count below rules out a
    // second one beside it.
    EXPECT_EQ(heldThread.get(), nextThread.get());
    EXPECT_EQ(1, ThreadsNamed(s_EventThread));
    pServices->CloseDevice(pHandle);
    pServices.reset();
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    EXPECT_EQ(0u, usbsim_event_wait_expiries());
}

// The services' last release can happen inside a libusb callback, on the event thread itself: the loop then ends
// there once the callback has returned, and libusb with it, in both hot-plug modes.
TEST_F(LibUsbCoreServicesTest, ALastReleaseOnTheEventThreadLeavesTheLoopToEndThere)
{
    Plug({});
    for (bool const bHotPlug : {true, false})
    {
        SCOPED_TRACE(bHotPlug ? "hot-plug" : "no hot-plug");
        // Overrides the mode chosen by the fixture, and must come before the services are made in
        // each pass.
        usbsim_set_hotplug(bHotPlug ? 1 : 0);
        VAssertCapture asserts;
        auto pServices = MakeServices();
        ASSERT_EQ(bHotPlug, pServices->HotPluggingSupported());
        libusb_device_handle* const pHandle = OpenTheDevice(*pServices);
        ASSERT_NE(nullptr, pHandle);
        std::promise<void> released;
        // The services are captured by reference, so that the reset inside drops the last owner. A
        // copy in the lambda would keep them alive until the record is freed.
        SubmitReceive(pHandle, [&pServices, &released, pHandle] {
            pServices->CloseDevice(pHandle);
            pServices.reset();
            released.set_value();
        });
        std::future<void> done = released.get_future();
        ASSERT_TRUE(Arrives(done));
        // Polled here, since the thread cannot wait for its own end: it is still inside the
        // callback when the promise is set.
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 0; }));
        EXPECT_EQ(std::vector<std::string>{}, asserts.Messages());
    }
    EXPECT_EQ(0u, usbsim_event_wait_expiries());
}

TEST_F(LibUsbCoreServicesNoHotPlugTest, RemovingAUserAtZeroReportsAndChangesNothing)
{
    VAssertCapture asserts;
    auto pServices = MakeServices();
    pServices->RemoveUser();
    EXPECT_TRUE(asserts.Has("m_UserCount > 0"));
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    pServices->AddUser(); // the count was still 0: this user starts the loop, and removing it ends it
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(s_EventThread) == 1; }));
    pServices->RemoveUser();
    pServices.reset();
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    // Exactly one message: the later pair of calls was balanced and reported nothing.
    EXPECT_EQ(std::vector<std::string>{"m_UserCount > 0"}, asserts.Messages());
    EXPECT_EQ(0u, usbsim_event_wait_expiries());
}

TEST_F(LibUsbCoreServicesNoHotPlugTest, FailedOpeningsReturnLibUsbCodesAndCountNoUser)
{
    Plug({});
    auto pServices = MakeServices();
    std::vector<std::shared_ptr<VLibUsbDevice>> devices;
    ASSERT_TRUE(bool(pServices->ListDevices(devices)));
    ASSERT_EQ(1u, devices.size());
    libusb_device_handle* pHandle = nullptr;
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_OPEN, LIBUSB_ERROR_ACCESS, 0, 0, 1));
    EXPECT_EQ(LIBUSB_ERROR_ACCESS, pServices->OpenDevice(devices[0], pHandle));
    // This failure comes after the device itself was opened, so the services have to undo that
    // step before they return the code.
    ASSERT_EQ(0, usbsim_inject_fault(USBSIM_FAULT_CLAIM, LIBUSB_ERROR_BUSY, 0, 0, 1));
    EXPECT_EQ(LIBUSB_ERROR_BUSY, pServices->OpenDevice(devices[0], pHandle));
    // Without hot-plug a counted user would have started the thread, so its absence shows that
    // neither failure was counted.
    EXPECT_EQ(0, ThreadsNamed(s_EventThread));
    ASSERT_EQ(0, pServices->OpenDevice(devices[0], pHandle)); // the claim was given back
    pServices->CloseDevice(pHandle);
}
} // namespace
} // namespace KestrixUsbTest
