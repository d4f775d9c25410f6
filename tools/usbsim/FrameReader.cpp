/*
 * Collects bytes from a stream and cuts them into frames: a little-endian length, a type byte and
 * the fields. The reader appends what arrives, then calls Next until it asks for more. EncodeFrame
 * builds the same layout for sending.
 */
#include "tools/usbsim/FrameReader.h"

#include "tools/usbsim/UsbSimWire.h"

#include <cstring>

namespace UsbSim
{
void VFrameReader::Append(const std::uint8_t* i_pBytes, std::size_t i_Count)
{
  // Used bytes are dropped only once they make up half the buffer, so the rest is not moved for
  // each small frame.
  if (m_Start > 0 && m_Start * 2 >= m_Bytes.size())
  {
    m_Bytes.erase(m_Bytes.begin(), m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_Start));
    m_Start = 0;
  }
  m_Bytes.insert(m_Bytes.end(), i_pBytes, i_pBytes + i_Count);
}

VFrameReader::EResult VFrameReader::Next(IFrame& o_rFrame)
{
  if (Buffered() < UsbSimWire::s_LengthFieldSize)
    return EResult::ENeedMore;
  const std::uint8_t* p = m_Bytes.data() + m_Start;
  const std::uint32_t length = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
  // The length includes the type byte, so 0 is invalid. Nothing is consumed, and further calls
  // give the same result.
  if (length == 0 || length > UsbSimWire::s_MaxBodyLength)
    return EResult::EMalformed;
  if (Buffered() < UsbSimWire::s_LengthFieldSize + length)
    return EResult::ENeedMore;
  o_rFrame.m_Type = p[4];
  o_rFrame.m_Fields.assign(p + 5, p + UsbSimWire::s_LengthFieldSize + length);
  m_Start += UsbSimWire::s_LengthFieldSize + length;
  return EResult::EFrame;
}

std::vector<std::uint8_t> EncodeFrame(std::uint8_t i_Type, const std::uint8_t* i_pFields, std::size_t i_Count)
{
  // Three field bytes give length 4, since the type counts too.
  const std::uint32_t length = static_cast<std::uint32_t>(i_Count + 1);
  std::vector<std::uint8_t> frame(UsbSimWire::s_LengthFieldSize + length);
  for (std::size_t i = 0; i < UsbSimWire::s_LengthFieldSize; ++i)
    frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
  frame[UsbSimWire::s_LengthFieldSize] = i_Type;
  if (i_Count > 0)
    std::memcpy(frame.data() + UsbSimWire::s_LengthFieldSize + 1, i_pFields, i_Count);
  return frame;
}
} // namespace UsbSim
