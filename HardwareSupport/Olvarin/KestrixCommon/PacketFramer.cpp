/*
 * Queues received bytes and cuts whole packets off the front, so a packet may span several calls
 * and one call may yield several packets.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/PacketFramer.h"

#include <cstdint>

namespace KestrixCommon
{
bool VPacketFramer::FrameData(std::byte const* i_pData, std::size_t i_Count,
                              std::vector<std::shared_ptr<VPacket>>& o_rPackets)
{
    if (i_Count != 0)
    {
        m_Queue.insert(m_Queue.end(), i_pData, i_pData + i_Count);
    }
    while (m_Queue.size() >= VPacket::s_HeaderSize)
    {
        // Little-endian length: bytes 0x05 and 0x01 give 261, a packet of 265 bytes.
        std::size_t const Length =
            std::to_integer<std::size_t>(m_Queue[2]) | (std::to_integer<std::size_t>(m_Queue[3]) << 8);
        std::size_t const PacketSize = VPacket::s_HeaderSize + Length;
        if (m_Queue.size() < PacketSize)
        {
            break;
        }
        auto const End = m_Queue.begin() + static_cast<std::ptrdiff_t>(PacketSize);
        o_rPackets.push_back(std::make_shared<VPacket>(m_Queue.begin(), End));
        // Erased after copying, so the next header starts at index 0.
        m_Queue.erase(m_Queue.begin(), End);
    }
    return !m_Queue.empty();
}
} // namespace KestrixCommon
