// The device's side of the simulated bus's wire format (docs/usb-simulation.md): the frames a device writes (HELLO,
// CLAIM_REPLY, IN) and the cutting of the host's byte stream into its frames (CLAIM, RELEASE, OUT). Plain values and
// pure functions: no synchronisation.
#pragma once

#include "tools/sensor-sim/Emulator/SensorIdentity.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SensorSim
{
using TFrameBytes = std::vector<std::uint8_t>;

// Whole frames, length field included.
TFrameBytes HelloFrame(ISensorIdentity const& i_rIdentity);
TFrameBytes ClaimReplyFrame(std::uint8_t i_Interface, bool i_Granted);
TFrameBytes InFrame(std::uint8_t i_Endpoint, std::byte const* i_pData, std::size_t i_Count);

// The size of the whole frame that starts at i_pFrame, length field included (the frame's first four bytes must be
// readable).
std::size_t FrameSizeAt(std::uint8_t const* i_pFrame);

// One frame from the host.
struct IHostFrame
{
    std::uint8_t m_Type = 0;
    std::uint8_t m_Address = 0;      // interface (CLAIM, RELEASE) or endpoint (OUT)
    std::vector<std::byte> m_Data;   // OUT data
};

// Cuts the host's byte stream into frames.
class VHostFrameReader
{
public:
    enum class EResult : std::uint8_t
    {
        ENeedMore,  // no whole frame buffered
        EFrame,     // o_rFrame holds the next frame
        EMalformed, // a frame a host may not send: the connection must be closed
    };

    void Append(std::uint8_t const* i_pBytes, std::size_t i_Count);
    EResult Next(IHostFrame& o_rFrame);

private:
    std::vector<std::uint8_t> m_Buffer;
    std::size_t m_Offset = 0;
};
} // namespace SensorSim
