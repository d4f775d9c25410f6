// Packets (header layout, limits and checks) and message ids.
#include "ByteFixtures.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/AssertHandler.h"

#include "HardwareSupport/Olvarin/KestrixCommon/MessageId.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

using namespace KestrixCommon;
using namespace KestrixCommonTest;

namespace
{
// Records the texts of the failed warning checks while it is installed.
class VCheckTexts : public IAssertHandler
{
public:
    // Installing the recorder returns the handler it replaces, which the destructor puts back.
    // Nested recorders must end in the reverse order of their creation, as local objects do, or a
    // pointer to a dead recorder would be reinstalled.
    VCheckTexts() : m_pPrevious(DebugServices::SetAssertWarnHandler(this)) {}
    ~VCheckTexts() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
    // A copy's destructor would put the previous handler back while the original is still
    // recording.
    VCheckTexts(VCheckTexts const&) = delete;
    VCheckTexts& operator=(VCheckTexts const&) = delete;
    // The text is copied into a string, so an entry does not depend on how long i_pMessage lives.
    // Nothing is passed on to the previous handler.
    void HandleAssert(char const* i_pMessage, char const*, int) override { m_Texts.emplace_back(i_pMessage); }

    std::vector<std::string> m_Texts;

private:
    IAssertHandler* m_pPrevious;
};
} // namespace

TEST(Packet, TypeAndPayloadGiveTheHeaderThenThePayload)
{
    VPacket const Packet(EMessageType::GET_SESSION_TAG_RESULT, Bytes({0x61, 0x62, 0x63}));
    // Byte 0 is the type, byte 1 the id, still 0 because none was set, and bytes 2 and 3 hold the
    // payload length 3 with the low byte first.
    EXPECT_EQ(Octets(Packet.Data()), Octets(Bytes({0x1C, 0x00, 0x03, 0x00, 0x61, 0x62, 0x63})));
    EXPECT_TRUE(Packet.IsValid());
    EXPECT_EQ(Packet.MessageType(), EMessageType::GET_SESSION_TAG_RESULT);
    EXPECT_EQ(Packet.MessageId(), TMessageId());
    EXPECT_EQ(Octets(Packet.Payload()), Octets(Bytes({0x61, 0x62, 0x63})));
}

TEST(Packet, FieldsAreSerialisedLittleEndianWithoutGaps)
{
    // Widths of 4, 1 and 2 bytes add up to the length 7. With alignment padding the last field
    // would start at payload offset 6 instead of 5. The value -2 is 0xFFFE, hence FE FF.
    VPacket const Packet(EMessageType::FACTORY_REBOOT, std::uint32_t(0x11223344), std::uint8_t(2), std::int16_t(-2));
    EXPECT_EQ(Octets(Packet.Data()), Octets(Bytes({0x3E, 0x00, 0x07, 0x00, 0x44, 0x33, 0x22, 0x11, 0x02, 0xFE, 0xFF})));
}

TEST(Packet, EmptyPayloadIsAFourByteHeader)
{
    VPacket const Packet(EMessageType::GET_DEVICE_INFO);
    EXPECT_EQ(Octets(Packet.Data()), Octets(Bytes({0x00, 0x00, 0x00, 0x00})));
    EXPECT_TRUE(Packet.IsValid());
    EXPECT_EQ(Packet.Payload().size(), 0u);
}

TEST(Packet, LengthFieldIsSixteenBitsLittleEndian)
{
    // 0x0123 has two different non-zero bytes, so a swapped order (01 23) or a length cut to eight
    // bits (23 00) would show in the header.
    VPacket const Packet(EMessageType::NOTIFY_SESSION_DATA, Repeat(0xAB, 0x0123));
    ASSERT_EQ(Packet.Data().size(), 4u + 0x0123);
    EXPECT_EQ(Octets(std::vector<std::byte>(Packet.Data().begin(), Packet.Data().begin() + 4)),
              Octets(Bytes({0x22, 0x00, 0x23, 0x01})));
    EXPECT_TRUE(Packet.IsValid());
}

TEST(Packet, LargestPayloadFitsAndALargerOneIsCutToIt)
{
    VPacket const Largest(EMessageType::NOTIFY_SESSION_DATA, Repeat(0x01, 0xFFFF));
    EXPECT_TRUE(Largest.IsValid());
    EXPECT_EQ(Largest.Payload().size(), 0xFFFFu);

    // 0x10000 needs a seventeenth bit and its low sixteen bits are 0. Without the cut the header
    // would announce an empty payload and no longer match the data.
    VPacket const TooLarge(EMessageType::NOTIFY_SESSION_DATA, Repeat(0x01, 0x10000));
    EXPECT_TRUE(TooLarge.IsValid());
    EXPECT_EQ(TooLarge.Payload().size(), 0xFFFFu);
}

TEST(Packet, SetMessageIdWritesByteOne)
{
    VPacket Packet(EMessageType::GET_DEVICE_STATUS);
    // The type before the id and the length after it must stay as they were built.
    EXPECT_TRUE(Packet.SetMessageId(TMessageId(0xFE)));
    EXPECT_EQ(Octets(Packet.Data()), Octets(Bytes({0x02, 0xFE, 0x00, 0x00})));
    EXPECT_EQ(Packet.MessageId(), TMessageId(0xFE));
}

TEST(Packet, WrappedBytesAreKeptAsTheyAre)
{
    std::vector<std::byte> const Raw = Bytes({0x22, 0x07, 0x02, 0x00, 0x10, 0x20});
    // A byte vector on its own is taken as a complete packet, header included, whereas a vector
    // that follows a message type becomes the payload and gets a header put in front.
    VPacket const FromVector(Raw);
    VPacket const FromPointer(Raw.data(), Raw.size());
    VPacket const FromRange(Raw.begin(), Raw.end());
    for (VPacket const* pPacket : {&FromVector, &FromPointer, &FromRange})
    {
        EXPECT_EQ(Octets(pPacket->Data()), Octets(Raw));
        EXPECT_EQ(pPacket->MessageType(), EMessageType::NOTIFY_SESSION_DATA);
        EXPECT_EQ(pPacket->MessageId(), TMessageId(7));
        EXPECT_EQ(Octets(pPacket->Payload()), Octets(Bytes({0x10, 0x20})));
        EXPECT_TRUE(pPacket->IsValid());
    }
}

TEST(Packet, IsValidNeedsAHeaderAndAMatchingLength)
{
    struct ICase
    {
        std::vector<std::byte> m_Data;
        bool m_bValid;
    };
    // The size has to equal four plus the announced length exactly. The row that announces 1
    // passes with five bytes and fails with four.
    ICase const Cases[] = {
        {Bytes({}), false},
        {Bytes({0x00, 0x00, 0x00}), false},
        {Bytes({0x00, 0x00, 0x00, 0x00}), true},
        {Bytes({0x00, 0x00, 0x01, 0x00}), false},       // announces a byte that is missing
        {Bytes({0x00, 0x00, 0x00, 0x00, 0x55}), false}, // one byte more than announced
        {Bytes({0x00, 0x00, 0x01, 0x00, 0x55}), true},
        {Bytes({0x00, 0x00, 0x00, 0x01, 0x55}), false}, // 256 announced, little-endian
    };
    for (ICase const& rCase : Cases)
    {
        EXPECT_EQ(VPacket(rCase.m_Data).IsValid(), rCase.m_bValid) << rCase.m_Data.size();
    }
}

// Each default comes after a failed check whose text names what was missing.
TEST(Packet, ShortPacketsGiveTheStatedDefaults)
{
    // These texts are compared in full, spaces included, so they have to change together with the
    // conditions they quote.
    std::string const HeaderCheck = "m_Data.size() >= s_HeaderSize";
    std::string const TypeCheck = "ZEL::IO::ReadSpan( ZEL::ISpan( m_Data ), Message ) != 0";
    std::string const IdCheck = "ZEL::IO::ReadSpan( Packet, MessageType, MessageId ) != 0";
    VCheckTexts Checks;
    // The recorder is already installed here because building a packet from fewer than four bytes
    // fails the header check by itself.
    VPacket const Empty(Bytes({}));
    EXPECT_EQ(Empty.MessageType(), EMessageType::ERROR_RESPONSE);
    EXPECT_EQ(Empty.MessageId(), TMessageId());
    EXPECT_EQ(Empty.Payload().size(), 0u);
    // The texts follow the order of the steps above: construction, type, id, payload. Reordering
    // the accessor calls would change the list.
    EXPECT_EQ(Checks.m_Texts, (std::vector<std::string>{HeaderCheck, TypeCheck, IdCheck, HeaderCheck}));

    Checks.m_Texts.clear();
    VPacket const OneByte(Bytes({0x03}));
    // One byte is enough for the type, so after construction only the id is reported.
    EXPECT_EQ(OneByte.MessageType(), EMessageType::GET_DEVICE_STATUS_RESULT);
    EXPECT_EQ(OneByte.MessageId(), TMessageId());
    EXPECT_EQ(Checks.m_Texts, (std::vector<std::string>{HeaderCheck, IdCheck}));

    Checks.m_Texts.clear();
    VPacket const ThreeBytes(Bytes({0x03, 0x09, 0x00}));
    // The id needs two bytes and is read without a failed check. The payload asks for the whole
    // header, which gives the second text.
    EXPECT_EQ(ThreeBytes.MessageId(), TMessageId(9));
    EXPECT_EQ(ThreeBytes.Payload().size(), 0u);
    EXPECT_EQ(Checks.m_Texts, (std::vector<std::string>{HeaderCheck, HeaderCheck}));
}

// Two bytes are written to, yet still fail the check that asks for more than the type and the id.
TEST(Packet, SetMessageIdNeedsTwoBytes)
{
    std::string const SizeCheck = "m_Data.size() > ( sizeof( EMessageType ) + sizeof( TMessageId ) )";
    VCheckTexts Checks;
    VPacket OneByte(Bytes({0x03}));
    // Drops what was recorded while the packet was built, so the list checked below holds just
    // what SetMessageId reports.
    Checks.m_Texts.clear();
    EXPECT_FALSE(OneByte.SetMessageId(TMessageId(5)));
    EXPECT_EQ(Octets(OneByte.Data()), Octets(Bytes({0x03})));
    EXPECT_EQ(Checks.m_Texts, std::vector<std::string>{SizeCheck});

    VPacket TwoBytes(Bytes({0x03, 0x00}));
    Checks.m_Texts.clear();
    EXPECT_TRUE(TwoBytes.SetMessageId(TMessageId(5)));
    EXPECT_EQ(Octets(TwoBytes.Data()), Octets(Bytes({0x03, 0x05})));
    EXPECT_EQ(Checks.m_Texts, std::vector<std::string>{SizeCheck});

    // Three bytes exceed the two taken by type and id, so nothing is reported although the header
    // is still one byte short.
    VPacket ThreeBytes(Bytes({0x03, 0x00, 0x00}));
    Checks.m_Texts.clear();
    EXPECT_TRUE(ThreeBytes.SetMessageId(TMessageId(6)));
    EXPECT_TRUE(Checks.m_Texts.empty());
}

TEST(MessageIdGenerator, StartsAtTwoAndCyclesThroughOneTo254)
{
    VMessageIdGenerator Generator;
    EXPECT_EQ(Generator.MakeMessageId(), TMessageId(2));
    std::set<unsigned> Seen = {2};
    // Together with the first id, these 253 draws make up one full cycle of 254.
    for (int i = 1; i < 254; ++i)
    {
        TMessageId const Id = Generator.MakeMessageId();
        EXPECT_NE(Id, TMessageId(0));
        EXPECT_NE(Id, TMessageId(255));
        Seen.insert(Id.Get());
    }
    // As many distinct values as draws means that no id repeats within a cycle. The bounds 1 and
    // 254 then leave no room for a skipped value.
    EXPECT_EQ(Seen.size(), 254u);
    EXPECT_EQ(*Seen.begin(), 1u);
    EXPECT_EQ(*Seen.rbegin(), 254u);
    EXPECT_EQ(Generator.MakeMessageId(), TMessageId(2)); // the 255th id starts the cycle again
}

TEST(MessageIdGenerator, WrapsFrom254ToOne)
{
    VMessageIdGenerator Generator;
    // The 252 discarded ids are 2 to 253, so the next one is the last before the wrap.
    for (int i = 0; i < 252; ++i)
    {
        Generator.MakeMessageId();
    }
    EXPECT_EQ(Generator.MakeMessageId(), TMessageId(254));
    EXPECT_EQ(Generator.MakeMessageId(), TMessageId(1));
    EXPECT_EQ(Generator.MakeMessageId(), TMessageId(2));
}
