/*
 * Encodes the device's frames with a little-endian length in front and cuts the host's byte stream
 * back into frames. The three public builders gather their fields and hand them to Frame, while
 * FrameSizeAt reads back the length that Frame wrote. A reader is used in a loop: Append the
 * received bytes, then call Next until it returns something other than EFrame.
 */
#include "tools/sensor-sim/Emulator/BusFrames.h"

#include "tools/usbsim/UsbSimWire.h"

#include <cstring>

namespace SensorSim
{
namespace
{
void PutU16(TFrameBytes& io_rBytes, std::uint16_t i_Value)
{
    io_rBytes.push_back(static_cast<std::uint8_t>(i_Value));
    io_rBytes.push_back(static_cast<std::uint8_t>(i_Value >> 8));
}

// A frame of the type with the fields: u32 body length, type, fields.
TFrameBytes Frame(std::uint8_t i_Type, TFrameBytes const& i_rFields)
{
    // The length counts the type byte but not itself: a claim reply has two field bytes, so its
    // body length is 3 and the frame starts 03 00 00 00.
    std::uint32_t const BodyLength = static_cast<std::uint32_t>(1 + i_rFields.size());
    TFrameBytes frame;
    frame.reserve(UsbSimWire::s_LengthFieldSize + BodyLength);
    for (unsigned shift = 0; shift < 32; shift += 8)
    {
        frame.push_back(static_cast<std::uint8_t>(BodyLength >> shift));
    }
    frame.push_back(i_Type);
    frame.insert(frame.end(), i_rFields.begin(), i_rFields.end());
    return frame;
}
} // namespace

TFrameBytes HelloFrame(ISensorIdentity const& i_rIdentity)
{
    TFrameBytes fields{UsbSimWire::s_Version};
    PutU16(fields, i_rIdentity.m_VendorId);
    PutU16(fields, i_rIdentity.m_ProductId);
    PutU16(fields, i_rIdentity.m_BcdDevice);
    fields.push_back(i_rIdentity.m_Bus);
    fields.push_back(static_cast<std::uint8_t>(i_rIdentity.m_Ports.size()));
    fields.insert(fields.end(), i_rIdentity.m_Ports.begin(), i_rIdentity.m_Ports.end());
    return Frame(UsbSimWire::s_Hello, fields);
}

TFrameBytes ClaimReplyFrame(std::uint8_t i_Interface, bool i_Granted)
{
    return Frame(UsbSimWire::s_ClaimReply,
                 {i_Interface, i_Granted ? UsbSimWire::s_ClaimGranted : UsbSimWire::s_ClaimBusy});
}

TFrameBytes InFrame(std::uint8_t i_Endpoint, std::byte const* i_pData, std::size_t i_Count)
{
    TFrameBytes fields(1 + i_Count);
    fields[0] = i_Endpoint;
    // An empty packet may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (i_Count != 0)
    {
        std::memcpy(fields.data() + 1, i_pData, i_Count);
    }
    return Frame(UsbSimWire::s_In, fields);
}

std::size_t FrameSizeAt(std::uint8_t const* i_pFrame)
{
    std::uint32_t const BodyLength = std::uint32_t(i_pFrame[0]) | std::uint32_t(i_pFrame[1]) << 8 |
                                     std::uint32_t(i_pFrame[2]) << 16 | std::uint32_t(i_pFrame[3]) << 24;
    return UsbSimWire::s_LengthFieldSize + BodyLength;
}

void VHostFrameReader::Append(std::uint8_t const* i_pBytes, std::size_t i_Count)
{
    // Consumed bytes are discarded only once nothing unread is left. With a partial frame waiting,
    // m_Offset stays valid because new bytes go behind it.
    if (m_Offset != 0 && m_Offset == m_Buffer.size())
    {
        m_Buffer.clear();
        m_Offset = 0;
    }
    m_Buffer.insert(m_Buffer.end(), i_pBytes, i_pBytes + i_Count);
}

VHostFrameReader::EResult VHostFrameReader::Next(IHostFrame& o_rFrame)
{
    std::size_t const Available = m_Buffer.size() - m_Offset;
    if (Available < UsbSimWire::s_LengthFieldSize)
    {
        return EResult::ENeedMore;
    }
    std::uint8_t const* const pFrame = m_Buffer.data() + m_Offset;
    std::size_t const BodyLength = FrameSizeAt(pFrame) - UsbSimWire::s_LengthFieldSize;
    // Checked before waiting for the body, so an oversized length is refused at once instead of
    // being buffered for.
    if (BodyLength < 1 || BodyLength > UsbSimWire::s_MaxBodyLength)
    {
        return EResult::EMalformed;
    }
    if (Available < UsbSimWire::s_LengthFieldSize + BodyLength)
    {
        return EResult::ENeedMore;
    }
    std::uint8_t const* const pBody = pFrame + UsbSimWire::s_LengthFieldSize;
    m_Offset += UsbSimWire::s_LengthFieldSize + BodyLength;
    o_rFrame = IHostFrame();
    o_rFrame.m_Type = pBody[0];
    bool const AddressOnly = o_rFrame.m_Type == UsbSimWire::s_Claim || o_rFrame.m_Type == UsbSimWire::s_Release;
    // CLAIM and RELEASE are exactly type and interface; OUT needs type and endpoint, and its data
    // may be empty. Other types are refused. Past this test pBody[1] exists and BodyLength - 2
    // cannot wrap.
    if ((AddressOnly && BodyLength != 2) || (o_rFrame.m_Type == UsbSimWire::s_Out && BodyLength < 2) ||
        (!AddressOnly && o_rFrame.m_Type != UsbSimWire::s_Out))
    {
        return EResult::EMalformed;
    }
    o_rFrame.m_Address = pBody[1];
    std::byte const* const pData = reinterpret_cast<std::byte const*>(pBody + 2);
    o_rFrame.m_Data.assign(pData, pData + (BodyLength - 2));
    return EResult::EFrame;
}
} // namespace SensorSim
