// The stand-in as a library: it is the libusb in use, its texts equal the real libusb's, and it
// counts how often libusb_handle_events returned only because its own wait ran out.
#include "tools/usbsim/UsbSimControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <libusb.h>
#include <string>
#include <sys/time.h>

namespace
{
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
  for (int code : {-1000, -100, -99, -98, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1000})
  {
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_STREQ(realName(code), libusb_error_name(code));
    EXPECT_STREQ(realText(code), libusb_strerror(code));
  }
  ::dlclose(pReal);
}

class UsbSimEventWait : public testing::Test
{
protected:
  void SetUp() override
  {
    ::unsetenv("USBSIM_DIR");  // a bus without devices
    ASSERT_EQ(0, libusb_init(&m_pContext));
    usbsim_set_event_wait_ms(1);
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
  EXPECT_EQ(0, libusb_handle_events(m_pContext));
  EXPECT_EQ(1u, usbsim_event_wait_expiries());
  int completed = 0;
  EXPECT_EQ(0, libusb_handle_events_completed(m_pContext, &completed));
  EXPECT_EQ(2u, usbsim_event_wait_expiries());

  // The caller's own time-outs are not the internal wait.
  timeval timeout{0, 1000};
  EXPECT_EQ(0, libusb_handle_events_timeout(m_pContext, &timeout));
  EXPECT_EQ(0, libusb_handle_events_timeout_completed(m_pContext, &timeout, nullptr));
  // Nor are wake-ups, or calls that return at once for a completion already seen.
  libusb_interrupt_event_handler(m_pContext);
  EXPECT_EQ(0, libusb_handle_events(m_pContext));
  completed = 1;
  EXPECT_EQ(0, libusb_handle_events_completed(m_pContext, &completed));
  EXPECT_EQ(2u, usbsim_event_wait_expiries());

  usbsim_reset_event_wait_expiries();
  EXPECT_EQ(0u, usbsim_event_wait_expiries());
}

TEST_F(UsbSimEventWait, RefusesInvalidTimeOuts)
{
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
  EXPECT_EQ(nullptr, ppList[0]);
  libusb_free_device_list(ppList, 1);
  libusb_exit(pContext);
}

TEST(UsbSimLibrary, AllocatedTransferIsZeroedWithIsoRoom)
{
  libusb_transfer* pTransfer = libusb_alloc_transfer(3);
  ASSERT_NE(nullptr, pTransfer);
  EXPECT_EQ(3, pTransfer->num_iso_packets);
  EXPECT_EQ(nullptr, pTransfer->dev_handle);
  EXPECT_EQ(nullptr, pTransfer->buffer);
  EXPECT_EQ(0, pTransfer->length);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0u, pTransfer->iso_packet_desc[i].length);  // and writable: ASan checks the room
  EXPECT_EQ(LIBUSB_ERROR_NOT_FOUND, libusb_cancel_transfer(pTransfer));
  libusb_free_transfer(pTransfer);
}
} // namespace
