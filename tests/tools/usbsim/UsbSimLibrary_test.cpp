// The stand-in as a library: it is the libusb in use, its texts equal the real libusb's, and it
// counts how often libusb_handle_events returned only because its own wait ran out.
#include "TestDevice.h"
#include "tools/usbsim/UsbSimControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <libusb.h>
#include <string>
#include <sys/time.h>

namespace
{
// The other tests here mean little unless this holds, since the same calls would also link against
// the system's libusb.
TEST(UsbSimLibrary, IsTheLibusbInUse)
{
  EXPECT_STREQ(USBSIM_VERSION_DESCRIBE, libusb_get_version()->describe);
}

// Every error code and transfer status, the values around them, and values of neither.
TEST(UsbSimLibrary, ErrorNamesAndTextsEqualTheRealLibrarys)
{
  void* pReal = ::dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, pReal) << ::dlerror();
  using TText = const char* (*)(int);
  const auto realName = reinterpret_cast<TText>(::dlsym(pReal, "libusb_error_name"));
  const auto realText = reinterpret_cast<TText>(::dlsym(pReal, "libusb_strerror"));
  ASSERT_NE(nullptr, realName);
  ASSERT_NE(nullptr, realText);
  ASSERT_NE(reinterpret_cast<void*>(realName), reinterpret_cast<void*>(&libusb_error_name)) << "dlsym found the stand-in";
  // Errors are -1 to -12 and -99, and transfer statuses are 0 to 6; the rest, such as -13, -98 and
  // 7, test the texts for unknown values.
  for (int code : {-1000, -100, -99, -98, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1000})
  {
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_STREQ(realName(code), libusb_error_name(code));
    EXPECT_STREQ(realText(code), libusb_strerror(code));
  }
  ::dlclose(pReal);
}

// Provides a context on an empty bus with a very short internal wait, so that a call without
// events returns because that wait expired.
class UsbSimEventWait : public testing::Test
{
protected:
  void SetUp() override
  {
    ::unsetenv("USBSIM_DIR");  // a bus without devices
    ASSERT_EQ(0, libusb_init(&m_pContext));
    // With 1 ms an idle libusb_handle_events returns almost at once; with the 60000 ms that
    // TearDown restores it would block the test for a minute.
    usbsim_set_event_wait_ms(1);
    // The counter takes no context and outlasts a test, so the exact counts checked below need a
    // start from zero.
    usbsim_reset_event_wait_expiries();
  }
  void TearDown() override
  {
    libusb_exit(m_pContext);
    usbsim_set_event_wait_ms(60000);
  }

  libusb_context* m_pContext = nullptr;
};

TEST_F(UsbSimEventWait, CountsOnlyExpiriesOfItsOwnWait)
{
  // Nothing is pending, so the call runs into the internal wait and still returns 0: an expiry is
  // a success to the caller and shows in the counter alone.
  EXPECT_EQ(0, libusb_handle_events(m_pContext));
  EXPECT_EQ(1u, usbsim_event_wait_expiries());
  int completed = 0;
  // With completed still 0 this call waits like the one before and raises the count from 1 to 2.
  EXPECT_EQ(0, libusb_handle_events_completed(m_pContext, &completed));
  EXPECT_EQ(2u, usbsim_event_wait_expiries());

  // The caller's own time-outs are not the internal wait.
  timeval timeout{0, 1000};
  // 1000 microseconds is as long as the internal wait of 1 ms, yet the count must stay at 2,
  // because the caller asked for this limit.
  EXPECT_EQ(0, libusb_handle_events_timeout(m_pContext, &timeout));
  EXPECT_EQ(0, libusb_handle_events_timeout_completed(m_pContext, &timeout, nullptr));
  // Nor are wake-ups, or calls that return at once for a completion already seen.
  libusb_interrupt_event_handler(m_pContext);
  // The interrupt came before this call and must not be lost: it ends the wait at once instead of
  // letting it expire.
  EXPECT_EQ(0, libusb_handle_events(m_pContext));
  completed = 1;
  EXPECT_EQ(0, libusb_handle_events_completed(m_pContext, &completed));
  // Still 2 after four more calls, so none of them was counted.
  EXPECT_EQ(2u, usbsim_event_wait_expiries());

  usbsim_reset_event_wait_expiries();
  EXPECT_EQ(0u, usbsim_event_wait_expiries());
}

TEST_F(UsbSimEventWait, RefusesInvalidTimeOuts)
{
  // The microseconds must lie between 0 and 999999, so these two values sit just outside either
  // end.
  timeval negative{0, -1};
  timeval tooManyMicroseconds{0, 1000000};
  EXPECT_EQ(LIBUSB_ERROR_INVALID_PARAM, libusb_handle_events_timeout(m_pContext, &negative));
  EXPECT_EQ(LIBUSB_ERROR_INVALID_PARAM, libusb_handle_events_timeout(m_pContext, &tooManyMicroseconds));
  EXPECT_EQ(LIBUSB_ERROR_INVALID_PARAM, libusb_handle_events_timeout(m_pContext, nullptr));
}

TEST(UsbSimLibrary, BusWithoutDirectoryHasNoDevices)
{
  ::unsetenv("USBSIM_DIR");
  libusb_context* pContext = nullptr;
  ASSERT_EQ(0, libusb_init(&pContext));
  libusb_device** ppList = nullptr;
  EXPECT_EQ(0, libusb_get_device_list(pContext, &ppList));
  ASSERT_NE(nullptr, ppList);
  // The list ends with a null entry even when it is empty, so code that walks it to the null stops
  // at once.
  EXPECT_EQ(nullptr, ppList[0]);
  // An empty list is still an allocation and has to be freed.
  libusb_free_device_list(ppList, 1);
  libusb_exit(pContext);
}

TEST(UsbSimLibrary, AllocatedTransferIsZeroedWithIsoRoom)
{
  libusb_transfer* pTransfer = libusb_alloc_transfer(3);
  ASSERT_NE(nullptr, pTransfer);
  EXPECT_EQ(0, pTransfer->num_iso_packets);  // as libusb leaves it: the caller sets it
  EXPECT_EQ(nullptr, pTransfer->dev_handle);
  EXPECT_EQ(nullptr, pTransfer->buffer);
  EXPECT_EQ(0, pTransfer->length);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(0u, pTransfer->iso_packet_desc[i].length);
    // Writes 100, 101 and 102, one to each descriptor, so the check of index 2 below expects 102.
    pTransfer->iso_packet_desc[i].length = 100u + static_cast<unsigned>(i);  // the room is there: ASan checks the writes
  }
  pTransfer->num_iso_packets = 3;
  EXPECT_EQ(102u, pTransfer->iso_packet_desc[2].length);

  void* pReal = ::dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, pReal) << ::dlerror();
  const auto realAllocate = reinterpret_cast<libusb_transfer* (*)(int)>(::dlsym(pReal, "libusb_alloc_transfer"));
  const auto realFree = reinterpret_cast<void (*)(libusb_transfer*)>(::dlsym(pReal, "libusb_free_transfer"));
  ASSERT_TRUE(realAllocate != nullptr && realFree != nullptr);
  // Shows that the real library also leaves the packet count at 0 after room for three was
  // requested. The transfer must go back to the library that allocated it, hence realFree.
  libusb_transfer* pRealTransfer = realAllocate(3);
  ASSERT_NE(nullptr, pRealTransfer);
  EXPECT_EQ(0, pRealTransfer->num_iso_packets);
  realFree(pRealTransfer);
  ::dlclose(pReal);
  // A transfer that was never submitted has nothing to cancel, and the refusal leaves it free to
  // be released.
  EXPECT_EQ(LIBUSB_ERROR_NOT_FOUND, libusb_cancel_transfer(pTransfer));
  libusb_free_transfer(pTransfer);
}

// A callback of one context may handle another context's events; back in the first context's callback, handling the
// first context's events is still refused as busy.
TEST(UsbSimLibrary, NestedEventHandlingOfAnotherContext)
{
  char directory[] = "/tmp/usbsim-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  // Carries the contexts into the callback and the results out. Both results start at 1, which is
  // neither of the expected values, so a callback that never ran cannot look like a pass.
  struct INesting
  {
    libusb_context* m_pOuter = nullptr;
    libusb_context* m_pInner = nullptr;
    int m_Calls = 0;
    int m_InnerResult = 1;
    int m_OuterResult = 1;
  } nesting;
  ::setenv("USBSIM_DIR", directory, 1);
  ASSERT_EQ(0, libusb_init(&nesting.m_pOuter));
  ASSERT_EQ(0, libusb_init(&nesting.m_pInner));
  ::unsetenv("USBSIM_DIR");
  // The lambda captures nothing, as it must convert to a plain C function pointer; its state comes
  // through the user pointer. Returning 0 keeps the callback registered.
  const libusb_hotplug_callback_fn onArrival = [](libusb_context*, libusb_device*, libusb_hotplug_event, void* i_pUser) {
    auto& rNesting = *static_cast<INesting*>(i_pUser);
    timeval none{0, 0};
    // The order matters: the inner context is handled first, so the second call shows that the
    // nested run did not clear the mark that the outer context is being handled.
    rNesting.m_InnerResult = libusb_handle_events_timeout(rNesting.m_pInner, &none);
    rNesting.m_OuterResult = libusb_handle_events_timeout(rNesting.m_pOuter, &none);
    ++rNesting.m_Calls;
    return 0;
  };
  libusb_hotplug_callback_handle handle = 0;
  ASSERT_EQ(0, libusb_hotplug_register_callback(nesting.m_pOuter, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                                LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onArrival, &nesting, &handle));
  UsbSimTest::VTestDevice device(directory, UsbSimTest::IDeviceConfig{.m_Name = "a.sock"});
  device.Plug();
  // Waits in slices of 50 ms, at most 100 times or about 5 seconds, and stops at the first
  // callback, so a missing arrival fails the test instead of hanging it.
  for (int i = 0; i < 100 && nesting.m_Calls == 0; ++i)
  {
    timeval timeout{0, 50000};
    libusb_handle_events_timeout(nesting.m_pOuter, &timeout);
  }
  EXPECT_EQ(1, nesting.m_Calls);
  EXPECT_EQ(0, nesting.m_InnerResult);
  EXPECT_EQ(LIBUSB_ERROR_BUSY, nesting.m_OuterResult);
  libusb_hotplug_deregister_callback(nesting.m_pOuter, handle);
  libusb_exit(nesting.m_pInner);
  libusb_exit(nesting.m_pOuter);
  device.Unplug();
  std::filesystem::remove_all(directory);
}
} // namespace
