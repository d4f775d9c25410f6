// A program linked with the system libusb, run by the ctest UsbSimPreloadReplacesLibusb with
// LD_PRELOAD=libusbsim.so, as the service is: it must see the stand-in and only the simulated device.
#include "TestDevice.h"

#include <cstdlib>
#include <filesystem>
#include <libusb.h>

namespace
{
TEST(UsbSimPreload, UnchangedProgramSeesOnlySimulatedDevices)
{
  ASSERT_STREQ("usbsim", libusb_get_version()->describe) << "libusbsim.so is not preloaded";
  char directory[] = "/tmp/usbsim-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  ::setenv("USBSIM_DIR", directory, 1);
  {
    UsbSimTest::VTestDevice device(directory, UsbSimTest::IDeviceConfig{.m_Name = "a.sock", .m_Bus = 3, .m_Ports = {2}});
    device.Plug();
    libusb_context* pContext = nullptr;
    ASSERT_EQ(0, libusb_init(&pContext));
    libusb_device** ppList = nullptr;
    ASSERT_EQ(1, libusb_get_device_list(pContext, &ppList));
    libusb_device_descriptor descriptor;
    ASSERT_EQ(0, libusb_get_device_descriptor(ppList[0], &descriptor));
    EXPECT_EQ(0x3156, descriptor.idVendor);
    EXPECT_EQ(3, libusb_get_bus_number(ppList[0]));
    libusb_free_device_list(ppList, 1);
    libusb_exit(pContext);
  }
  std::filesystem::remove_all(directory);
}
} // namespace
