// Framing the received byte stream: however the stream is cut into reads, the
// same packets come out in order.
#include "ByteFixtures.h"

#include "HardwareSupport/Olvarin/KestrixCommon/PacketFramer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace KestrixCommon;
using namespace KestrixCommonTest;

namespace
{
using TPackets = std::vector<std::shared_ptr<VPacket>>;

// Three packets as they arrive on the wire: a reply with a payload, an empty
// notification and a packet whose length's high byte is set.
std::vector<std::vector<std::byte>> const& StreamPackets()
{
    // The header is four bytes with the payload length in the last two, low byte first: 05 01 is
    // 0x0105, or 261. The packets are 7, 4 and 265 bytes long, 276 in all, and the cut positions
    // in the tests build on these sizes.
    static std::vector<std::vector<std::byte>> const s_Packets = {
        Bytes({0x03, 0x02, 0x03, 0x00, 0xAA, 0xBB, 0xCC}),
        Bytes({0x42, 0x00, 0x00, 0x00}),
        Join({Bytes({0x22, 0x05, 0x05, 0x01}), Repeat(0x5A, 0x0105)}),
    };
    return s_Packets;
}

// Joins the packets without separators, so only the length fields tell where one ends.
std::vector<std::byte> Stream()
{
    std::vector<std::byte> Result;
    for (std::vector<std::byte> const& rPacket : StreamPackets())
    {
        Result.insert(Result.end(), rPacket.begin(), rPacket.end());
    }
    return Result;
}

void ExpectStreamPackets(TPackets const& i_rPackets)
{
    // Guards the indexing below. A failure here leaves only this helper; the calling test carries
    // on.
    ASSERT_EQ(i_rPackets.size(), StreamPackets().size());
    for (std::size_t i = 0; i < i_rPackets.size(); ++i)
    {
        EXPECT_EQ(Octets(i_rPackets[i]->Data()), Octets(StreamPackets()[i])) << i;
    }
}

// Feeds the stream cut at the given offsets; returns FrameData's last result.
bool FeedInPieces(VPacketFramer& io_rFramer, std::vector<std::byte> const& i_rStream,
                  std::vector<std::size_t> const& i_rCuts, TPackets& o_rPackets)
{
    bool bPending = false;
    std::size_t Start = 0;
    // The end of the stream is added as a last cut, so the whole stream is fed whatever the caller
    // passes. Cuts must be ascending and within the stream; two equal cuts produce an empty piece.
    std::vector<std::size_t> Ends = i_rCuts;
    Ends.push_back(i_rStream.size());
    for (std::size_t const End : Ends)
    {
        // Each piece is copied into a buffer of its own size, so reading past it is caught by sanitizers.
        std::vector<std::byte> const Piece(i_rStream.begin() + static_cast<std::ptrdiff_t>(Start),
                                           i_rStream.begin() + static_cast<std::ptrdiff_t>(End));
        bPending = io_rFramer.FrameData(Piece.data(), Piece.size(), o_rPackets);
        Start = End;
    }
    return bPending;
}
} // namespace

TEST(PacketFramer, WholeStreamInOneReadYieldsEveryPacket)
{
    VPacketFramer Framer;
    TPackets Packets;
    std::vector<std::byte> const Bytes = Stream();
    // False means that no partial packet is left waiting in the framer.
    EXPECT_FALSE(Framer.FrameData(Bytes.data(), Bytes.size(), Packets));
    ExpectStreamPackets(Packets);
}

TEST(PacketFramer, EverySingleSplitPointYieldsTheSamePackets)
{
    std::vector<std::byte> const Bytes = Stream();
    // Both ends are included on purpose: cuts at 0 and at the full size feed an empty piece before
    // or after the whole stream.
    for (std::size_t Cut = 0; Cut <= Bytes.size(); ++Cut)
    {
        VPacketFramer Framer;
        TPackets Packets;
        EXPECT_FALSE(FeedInPieces(Framer, Bytes, {Cut}, Packets)) << Cut;
        ExpectStreamPackets(Packets);
    }
}

TEST(PacketFramer, EveryPairOfSplitPointsAroundTheFirstTwoPacketsYieldsTheSamePackets)
{
    std::vector<std::byte> const Bytes = Stream();
    // 7 + 4 + 6 = 17, which reaches past the third packet's header, at offsets 11 to 14, and two
    // bytes into its payload. Stopping there keeps the number of pairs small while still splitting
    // every header in all ways.
    std::size_t const Span = StreamPackets()[0].size() + StreamPackets()[1].size() + 6;
    for (std::size_t First = 0; First <= Span; ++First)
    {
        // Starting at First keeps the cuts ascending and includes the empty middle piece.
        for (std::size_t Second = First; Second <= Span; ++Second)
        {
            VPacketFramer Framer;
            TPackets Packets;
            EXPECT_FALSE(FeedInPieces(Framer, Bytes, {First, Second}, Packets));
            ExpectStreamPackets(Packets);
        }
    }
}

TEST(PacketFramer, OneByteAtATimeYieldsEachPacketWithItsLastByte)
{
    std::vector<std::byte> const Bytes = Stream();
    // Running end offsets of the packets in the stream: 7, 11 and 276.
    std::vector<std::size_t> PacketEnds;
    std::size_t End = 0;
    for (std::vector<std::byte> const& rPacket : StreamPackets())
    {
        End += rPacket.size();
        PacketEnds.push_back(End);
    }
    VPacketFramer Framer;
    TPackets Packets;
    for (std::size_t i = 0; i < Bytes.size(); ++i)
    {
        std::byte const Byte = Bytes[i];
        bool const bPending = Framer.FrameData(&Byte, 1, Packets);
        // Counts the packets that end at or before the i + 1 bytes fed so far. After 10 bytes that
        // is 1, after 11 bytes 2, so an empty packet must appear with its fourth header byte.
        std::size_t const Complete = static_cast<std::size_t>(
            std::upper_bound(PacketEnds.begin(), PacketEnds.end(), i + 1) - PacketEnds.begin());
        ASSERT_EQ(Packets.size(), Complete) << i;
        // Nothing is pending only when the byte just fed ended a packet. Testing for 0 first keeps
        // the index Complete - 1 from wrapping around.
        EXPECT_EQ(bPending, Complete == 0 || PacketEnds[Complete - 1] != i + 1) << i;
    }
    ExpectStreamPackets(Packets);
}

TEST(PacketFramer, ThreeBytesAreNoPacketEvenAsAWholeHeaderPrefix)
{
    VPacketFramer Framer;
    TPackets Packets;
    std::vector<std::byte> const Start = Bytes({0x00, 0x00, 0x00});
    EXPECT_TRUE(Framer.FrameData(Start.data(), Start.size(), Packets));
    EXPECT_TRUE(Packets.empty());
    // The fourth byte completes a header with length 0, which is a whole packet with no payload to
    // wait for.
    std::vector<std::byte> const Rest = Bytes({0x00});
    EXPECT_FALSE(Framer.FrameData(Rest.data(), Rest.size(), Packets));
    ASSERT_EQ(Packets.size(), 1u);
    EXPECT_EQ(Packets[0]->Payload().size(), 0u);
}

TEST(PacketFramer, TwoPacketsAndHalfAThirdThenTheRest)
{
    std::vector<std::byte> const Bytes = Stream();
    // 7 + 4 + 100 = 111, so the first read ends 96 payload bytes into the third packet.
    std::size_t const Cut = StreamPackets()[0].size() + StreamPackets()[1].size() + 100;
    VPacketFramer Framer;
    TPackets Packets;
    EXPECT_TRUE(Framer.FrameData(Bytes.data(), Cut, Packets));
    EXPECT_EQ(Packets.size(), 2u);
    EXPECT_FALSE(Framer.FrameData(Bytes.data() + Cut, Bytes.size() - Cut, Packets));
    ExpectStreamPackets(Packets);
}

TEST(PacketFramer, TrustsTheLengthAndNeverResynchronises)
{
    // A header announcing 0xFFFF bytes swallows everything after it until they have all arrived.
    VPacketFramer Framer;
    TPackets Packets;
    // The seven bytes of a well-formed packet follow the header, and the framer must count them as
    // payload rather than recognise them.
    std::vector<std::byte> const Stream = Join({Bytes({0xEE, 0x01, 0xFF, 0xFF}), StreamPackets()[0]});
    EXPECT_TRUE(Framer.FrameData(Stream.data(), Stream.size(), Packets));
    EXPECT_TRUE(Packets.empty());
    // 65535 - 7 = 65528 bytes are still owed, and exactly that many end the packet.
    std::vector<std::byte> const Rest = Repeat(0x00, 0xFFFF - StreamPackets()[0].size());
    EXPECT_FALSE(Framer.FrameData(Rest.data(), Rest.size(), Packets));
    ASSERT_EQ(Packets.size(), 1u);
    EXPECT_EQ(Packets[0]->Data().size(), 4u + 0xFFFF);
    // The type 0xEE has no name in the message table, but a packet is valid without one.
    EXPECT_TRUE(Packets[0]->IsValid());
}

TEST(PacketFramer, EmptyReadChangesNothing)
{
    VPacketFramer Framer;
    TPackets Packets;
    // A null pointer is accepted with size 0, and an untouched framer has nothing pending.
    EXPECT_FALSE(Framer.FrameData(nullptr, 0, Packets));
    std::vector<std::byte> const Start = Bytes({0x03, 0x01});
    EXPECT_TRUE(Framer.FrameData(Start.data(), Start.size(), Packets));
    // The result reports the framer's state, not the read: the two header bytes from before are
    // still waiting.
    EXPECT_TRUE(Framer.FrameData(nullptr, 0, Packets));
    EXPECT_TRUE(Packets.empty());
}

TEST(PacketFramer, AppendsToPacketsAlreadyInTheOutput)
{
    VPacketFramer Framer;
    // Has to come before the local vector named Bytes, which hides the helper function from its
    // declaration on.
    TPackets Packets = {std::make_shared<VPacket>(Bytes({0x01, 0x01, 0x00, 0x00}))};
    std::vector<std::byte> const Bytes = Stream();
    Framer.FrameData(Bytes.data(), Bytes.size(), Packets);
    ASSERT_EQ(Packets.size(), 4u);
    EXPECT_EQ(Packets[0]->MessageType(), EMessageType::GET_DEVICE_INFO_RESULT);
    // Drops the packet that was there beforehand, so the remaining three can be compared with the
    // stream.
    Packets.erase(Packets.begin());
    ExpectStreamPackets(Packets);
}
