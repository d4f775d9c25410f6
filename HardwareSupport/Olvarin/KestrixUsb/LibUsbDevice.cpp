/*
 * Builds the record of one USB device from its descriptor and from what libusb reports of its
 * place on the bus. MakeLibUsbDevice decodes the release number, asks for the bus and port
 * numbers, has MakeLocationText join them with the ids, and hands the results to the constructor.
 * From construction to destruction the record holds one reference on the libusb device and a share
 * in the libusb context.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/LibUsbDevice.h"

#include "Core/DebugServices/Assert.h"

#include <algorithm>
#include <sstream>

namespace KestrixUsb::Detail
{
namespace
{
constexpr int s_MaximumPortCount = 7;
} // namespace

VLibUsbDevice::VLibUsbDevice(std::shared_ptr<libusb_context> i_pContext, libusb_device* i_pLibUsbDevice,
                             TUInt16 i_VendorId, TUInt16 i_ProductId, TUInt8 i_ReleaseMajor, TUInt8 i_ReleaseMinor,
                             std::string i_Location)
    : m_pContext(std::move(i_pContext)), m_pLibUsbDevice(libusb_ref_device(i_pLibUsbDevice)), m_VendorId(i_VendorId),
      m_ProductId(i_ProductId), m_ReleaseMajor(i_ReleaseMajor), m_ReleaseMinor(i_ReleaseMinor),
      m_Location(std::move(i_Location))
{
}

VLibUsbDevice::~VLibUsbDevice()
{
    // Runs before the members are released, so the context still exists when the device reference
    // is dropped; libusb needs that order.
    libusb_unref_device(m_pLibUsbDevice);
}

TUInt8 DecodeBcdByte(TUInt8 i_BCD)
{
    ASSERT_WARN((i_BCD & 0xF0) >> 4 < 10);
    ASSERT_WARN((i_BCD & 0x0F) < 10);
    return static_cast<TUInt8>(((i_BCD & 0xF0) >> 4) * 10 + (i_BCD & 0x0F));
}

std::string MakeLocationText(TUInt8 i_Bus, std::vector<TUInt8> const& i_rPorts, TUInt16 i_VendorId, TUInt16 i_ProductId)
{
    std::ostringstream text;
    // The casts make the one-byte values print as numbers, not characters. std::hex stays in force
    // for the whole text, so bus 20 appears as "14".
    text << std::hex << unsigned(i_Bus);
    std::size_t const PortCount = std::min<std::size_t>(i_rPorts.size(), s_MaximumPortCount);
    for (std::size_t i = 0; i < PortCount; ++i)
        text << ':' << unsigned(i_rPorts[i]);
    text << ':' << unsigned(i_VendorId) << ':' << unsigned(i_ProductId);
    return text.str();
}

std::shared_ptr<VLibUsbDevice> MakeLibUsbDevice(std::shared_ptr<libusb_context> const& i_rpContext,
                                                libusb_device* i_pLibUsbDevice,
                                                libusb_device_descriptor const& i_rDescriptor)
{
    // A bcdDevice of 0x0123 gives major 1 and minor 23.
    TUInt8 const Major = DecodeBcdByte(static_cast<TUInt8>(i_rDescriptor.bcdDevice >> 8));
    TUInt8 const Minor = DecodeBcdByte(static_cast<TUInt8>(i_rDescriptor.bcdDevice & 0xFF));
    std::vector<TUInt8> ports(s_MaximumPortCount);
    int const PortCount = libusb_get_port_numbers(i_pLibUsbDevice, ports.data(), s_MaximumPortCount);
    // A negative count is a libusb error and is treated like a device without ports: the location
    // then goes straight from the bus to the vendor id.
    ports.resize(PortCount > 0 ? static_cast<std::size_t>(PortCount) : 0);
    std::string location = MakeLocationText(libusb_get_bus_number(i_pLibUsbDevice), ports, i_rDescriptor.idVendor,
                                            i_rDescriptor.idProduct);
    return ZEL::MakeShared<VLibUsbDevice>(i_rpContext, i_pLibUsbDevice, i_rDescriptor.idVendor, i_rDescriptor.idProduct,
                                          Major, Minor, std::move(location));
}
} // namespace KestrixUsb::Detail
