// The settings the stand-in reads from its environment (once per process): run as the ctest
// UsbSimEnvironmentSettings, which sets USBSIM_FAULTS, USBSIM_EVENT_WAIT_MS and USBSIM_HOTPLUG.
#include "TestDevice.h"

#include "tools/usbsim/UsbSimControl.h"

#include <cstdlib>
#include <filesystem>
#include <libusb.h>

namespace
{
TEST(UsbSimEnvironment, SettingsAndFaultsFromTheEnvironment)
{
  if (std::getenv("USBSIM_FAULTS") == nullptr)
    GTEST_SKIP() << "runs as the ctest UsbSimEnvironmentSettings, with its environment";
  char directory[] = "/tmp/usbsim-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  ::setenv("USBSIM_DIR", directory, 1);
  {
    UsbSimTest::VTestDevice device(directory, UsbSimTest::IDeviceConfig{.m_Name = "a.sock"});
    device.Plug();
    libusb_context* pContext = nullptr;
    ASSERT_EQ(0, libusb_init(&pContext));

    // USBSIM_HOTPLUG=0
    EXPECT_EQ(0, libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    // USBSIM_EVENT_WAIT_MS=5: the wait runs out at once.
    usbsim_reset_event_wait_expiries();
    EXPECT_EQ(0, libusb_handle_events(pContext));
    EXPECT_EQ(1u, usbsim_event_wait_expiries());

    // list=LIBUSB_ERROR_NO_MEM@1*2: one listing passes, the next two fail, then they pass again.
    for (ssize_t expected : {ssize_t(1), ssize_t(LIBUSB_ERROR_NO_MEM), ssize_t(LIBUSB_ERROR_NO_MEM), ssize_t(1)})
    {
      libusb_device** ppList = nullptr;
      EXPECT_EQ(expected, libusb_get_device_list(pContext, &ppList));
      libusb_free_device_list(ppList, 1);
    }
    libusb_device** ppList = nullptr;
    ASSERT_EQ(1, libusb_get_device_list(pContext, &ppList));
    // open=-3: the first open fails with LIBUSB_ERROR_ACCESS.
    libusb_device_handle* pHandle = nullptr;
    EXPECT_EQ(LIBUSB_ERROR_ACCESS, libusb_open(ppList[0], &pHandle));
    ASSERT_EQ(0, libusb_open(ppList[0], &pHandle));
    libusb_free_device_list(ppList, 1);
    ASSERT_EQ(0, libusb_claim_interface(pHandle, 0));
    // status:0x81=LIBUSB_TRANSFER_STALL: the first IN transfer stalls (without the fault it times out after 5 s).
    libusb_transfer* pTransfer = libusb_alloc_transfer(0);
    unsigned char buffer[64];
    int completed = 0;
    libusb_fill_bulk_transfer(
        pTransfer, pHandle, 0x81, buffer, sizeof(buffer), [](libusb_transfer* p) { *static_cast<int*>(p->user_data) = 1; },
        &completed, 5000);
    ASSERT_EQ(0, libusb_submit_transfer(pTransfer));
    while (!completed)
      ASSERT_EQ(0, libusb_handle_events_completed(pContext, &completed));
    EXPECT_EQ(LIBUSB_TRANSFER_STALL, pTransfer->status);
    libusb_free_transfer(pTransfer);
    libusb_close(pHandle);
    libusb_exit(pContext);
  }
  std::filesystem::remove_all(directory);
}
} // namespace
