// Cuts the byte stream a simulated device writes into wire frames (docs/usb-simulation.md).
// Not thread-safe: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace UsbSim
{
// One frame: its type and the bytes after the type byte.
struct IFrame
{
  std::uint8_t m_Type = 0;
  std::vector<std::uint8_t> m_Fields;
};

class VFrameReader
{
public:
  enum class EResult
  {
    ENeedMore,  // no whole frame buffered yet
    EFrame,     // o_rFrame holds the next frame
    EMalformed  // the body length is out of range; the stream cannot be resynchronised
  };

  // Appends received bytes.
  void Append(const std::uint8_t* i_pBytes, std::size_t i_Count);

  // Takes the next whole frame. Only the body length is checked here; the fields are the caller's.
  EResult Next(IFrame& o_rFrame);

  // Bytes received and not yet taken as frames.
  std::size_t Buffered() const { return m_Bytes.size() - m_Start; }

private:
  std::vector<std::uint8_t> m_Bytes;
  std::size_t m_Start = 0;
};

// A whole frame (length, type, fields) ready to be written.
std::vector<std::uint8_t> EncodeFrame(std::uint8_t i_Type, const std::uint8_t* i_pFields, std::size_t i_Count);
} // namespace UsbSim
