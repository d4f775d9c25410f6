// Cuts the byte stream received from a sensor into packets. Each connection
// owns one; it is used only by the thread that completes that connection's
// receives.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace KestrixCommon
{
class VPacketFramer
{
public:
    // Appends i_Count bytes at i_pData (which may be null when i_Count is
    // 0), then appends every whole packet now queued to o_rPackets in
    // arrival order. The framer trusts each header's length field and
    // waits for the rest of the packet; it drops bytes only on Clear().
    // Returns true when bytes of an incomplete packet remain queued.
    bool FrameData(std::byte const* i_pData, std::size_t i_Count, std::vector<std::shared_ptr<VPacket>>& o_rPackets);
    // Drops the queued bytes of an incomplete packet: the next byte framed starts a packet.
    void Clear() { m_Queue.clear(); }

private:
    std::deque<std::byte> m_Queue;
};
} // namespace KestrixCommon
