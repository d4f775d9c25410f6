// The stand-in's libusb_device (one simulated device as one context sees it) and
// libusb_device_handle (one open of it). Members marked "context mutex" are guarded by the mutex of
// the owning context; the others are fixed at construction.
#pragma once

#include "tools/usbsim/Connection.h"

#include <cstdint>
#include <libusb.h>
#include <memory>
#include <string>
#include <sys/types.h>

namespace UsbSim
{
class VContext;

class VDevice
{
public:
  VDevice(VContext& i_rContext, std::string i_SocketName, ino_t i_Inode, std::shared_ptr<VConnection> i_pConnection,
          std::uint8_t i_Address)
      : m_rContext(i_rContext), m_SocketName(std::move(i_SocketName)), m_Inode(i_Inode),
        m_pConnection(std::move(i_pConnection)), m_Identity(m_pConnection->Identity()), m_Address(i_Address)
  {
  }

  VContext& m_rContext;
  const std::string m_SocketName;
  const ino_t m_Inode;
  const std::shared_ptr<VConnection> m_pConnection;
  const IDeviceIdentity m_Identity;
  const std::uint8_t m_Address;  // libusb_get_device_address

  unsigned m_References = 1;                        // context mutex; the context's own reference first
  bool m_bGone = false;                             // context mutex
  libusb_device_handle* m_pClaimHolder = nullptr;  // context mutex: the handle holding interface 0
};

class VDeviceHandle
{
public:
  explicit VDeviceHandle(libusb_device& i_rDevice) : m_rDevice(i_rDevice) {}

  libusb_device& m_rDevice;
  bool m_bClaimed = false;  // context mutex
};
} // namespace UsbSim

struct libusb_device final : UsbSim::VDevice
{
  using VDevice::VDevice;
};

struct libusb_device_handle final : UsbSim::VDeviceHandle
{
  using VDeviceHandle::VDeviceHandle;
};
