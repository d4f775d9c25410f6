// KestrixUsb::Detail::VLibUsbDevice: the plain record of one enumerated USB device, and how one is made.
// Immutable once made: any thread may read its members.
#pragma once

#include "Core/TypesInterface/ZELShared.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <libusb.h>

#include <memory>
#include <string>
#include <vector>

namespace KestrixUsb::Detail
{
class VLibUsbDevice : public ZEL::VShared
{
public:
    // Takes a libusb reference on the device, dropped by the destructor; the record keeps the device's
    // context alive as long as it holds that reference.
    VLibUsbDevice(std::shared_ptr<libusb_context> i_pContext, libusb_device* i_pLibUsbDevice, TUInt16 i_VendorId,
                  TUInt16 i_ProductId, TUInt8 i_ReleaseMajor, TUInt8 i_ReleaseMinor, std::string i_Location);
    VLibUsbDevice(VLibUsbDevice const&) = delete;
    VLibUsbDevice& operator=(VLibUsbDevice const&) = delete;
    ~VLibUsbDevice() override;

private:
    std::shared_ptr<libusb_context> const m_pContext; // declared first: released last

public:
    libusb_device* const m_pLibUsbDevice;
    TUInt16 const m_VendorId;
    TUInt16 const m_ProductId;
    TUInt8 const m_ReleaseMajor; // bcdDevice's high byte, decoded
    TUInt8 const m_ReleaseMinor; // bcdDevice's low byte, decoded
    // The device's place on the USB tree: bus, ports from the root, vendor and product in lower-case
    // hexadecimal joined by ':', e.g. "14:1:3:3156:1". The key of a connection.
    std::string const m_Location;
};

// One bcd byte as a number: high nibble times 10 plus low nibble. A nibble of 10 or more fails a check and
// is used as it is (0x1A gives 20).
TUInt8 DecodeBcdByte(TUInt8 i_BCD);

// The location text of a device on the bus behind the ports (root first, at most 7 are used).
std::string MakeLocationText(TUInt8 i_Bus, std::vector<TUInt8> const& i_rPorts, TUInt16 i_VendorId,
                             TUInt16 i_ProductId);

// The record of a device whose descriptor has been read; bus and ports are asked of libusb.
std::shared_ptr<VLibUsbDevice> MakeLibUsbDevice(std::shared_ptr<libusb_context> const& i_rpContext,
                                                libusb_device* i_pLibUsbDevice,
                                                libusb_device_descriptor const& i_rDescriptor);
} // namespace KestrixUsb::Detail
