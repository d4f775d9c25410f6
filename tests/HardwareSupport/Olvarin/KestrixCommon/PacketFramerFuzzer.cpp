// Fuzzes the packet framer: the input is a received byte stream. Framing it
// whole and framing it cut into reads of sizes taken from the data itself must
// yield the same, valid packets, and account for every byte.
#include "FuzzSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/PacketFramer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using KestrixCommonFuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
    KestrixCommonFuzz::SilenceChecks();
    std::byte const* const pBytes = reinterpret_cast<std::byte const*>(i_pData);

    KestrixCommon::VPacketFramer Whole;
    std::vector<std::shared_ptr<KestrixCommon::VPacket>> WholePackets;
    bool const bWholePending = Whole.FrameData(pBytes, i_Size, WholePackets);

    KestrixCommon::VPacketFramer Pieces;
    std::vector<std::shared_ptr<KestrixCommon::VPacket>> PiecePackets;
    bool bPiecesPending = false;
    std::size_t Offset = 0;
    while (Offset < i_Size)
    {
        std::size_t const Count = std::min<std::size_t>(i_Size - Offset, std::size_t(i_pData[Offset] % 23) + 1);
        // Each read comes from a buffer of exactly its size, so an over-read is caught.
        std::vector<std::byte> const Read(pBytes + Offset, pBytes + Offset + Count);
        bPiecesPending = Pieces.FrameData(Read.data(), Read.size(), PiecePackets);
        Offset += Count;
    }

    Require(bWholePending == bPiecesPending);
    Require(WholePackets.size() == PiecePackets.size());
    std::size_t Framed = 0;
    for (std::size_t i = 0; i < WholePackets.size(); ++i)
    {
        Require(WholePackets[i]->Data() == PiecePackets[i]->Data());
        Require(WholePackets[i]->IsValid());
        Require(std::equal(WholePackets[i]->Data().begin(), WholePackets[i]->Data().end(), pBytes + Framed));
        Framed += WholePackets[i]->Data().size();
    }
    Require(bWholePending == (Framed != i_Size));
    return 0;
}
