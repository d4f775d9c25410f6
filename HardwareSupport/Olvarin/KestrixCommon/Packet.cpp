/*
 * Builds and inspects packets held as one contiguous byte vector, with the header at its front.
 * Building writes the header first and appends the payload; wrapping received bytes only checks
 * that a header fits. A wrapped packet can therefore be malformed, and IsValid is what compares
 * its length field with its real size.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"

#include "Core/DebugServices/Assert.h"

#include <algorithm>
#include <utility>

namespace KestrixCommon
{
VPacket::VPacket(EMessageType i_Type, std::vector<std::byte> const& i_rPayload)
{
    ASSERT_WARN(i_rPayload.size() <= s_MaximumPayloadSize);
    // The length field has 16 bits, so without this cut a payload of 65,537 bytes would be
    // announced as 1.
    std::size_t const PayloadSize = std::min(i_rPayload.size(), s_MaximumPayloadSize);
    WriteHeader(i_Type, PayloadSize);
    m_Data.insert(m_Data.end(), i_rPayload.begin(), i_rPayload.begin() + static_cast<std::ptrdiff_t>(PayloadSize));
}

VPacket::VPacket(std::vector<std::byte> i_Data) : m_Data(std::move(i_Data))
{
    CheckHeaderPresent();
}

VPacket::VPacket(std::byte const* i_pData, std::size_t i_Count) : m_Data(i_pData, i_pData + i_Count)
{
    CheckHeaderPresent();
}

void VPacket::WriteHeader(EMessageType i_Type, std::size_t i_PayloadSize)
{
    // Reserving header and payload together lets the constructors add the payload without another
    // allocation.
    m_Data.reserve(s_HeaderSize + i_PayloadSize);
    m_Data.resize(s_HeaderSize);
    ZEL::IO::WriteSpan(ZEL::ISpan<std::byte>(m_Data), i_Type, TMessageId(), static_cast<std::uint16_t>(i_PayloadSize));
}

void VPacket::CheckHeaderPresent() const
{
    ASSERT_WARN(m_Data.size() >= s_HeaderSize);
}

bool VPacket::IsValid() const
{
    // The size test must come first, since it keeps both the subspan and the subtraction in range.
    // A 7-byte packet is valid only when its length field holds 3.
    std::uint16_t Length = 0;
    return m_Data.size() >= s_HeaderSize &&
           ZEL::IO::ReadSpan(ZEL::ISpan<std::byte const>(m_Data).subspan(2), Length) != 0 &&
           Length == m_Data.size() - s_HeaderSize;
}

EMessageType VPacket::MessageType() const
{
    EMessageType Message = EMessageType::ERROR_RESPONSE;
    // Each check's text is its expression as written, spacing included: clang-format keeps off them.
    // clang-format off
    VERIFY_WARN(ZEL::IO::ReadSpan( ZEL::ISpan( m_Data ), Message ) != 0);
    // clang-format on
    return Message;
}

TMessageId VPacket::MessageId() const
{
    ZEL::ISpan<std::byte const> const Packet(m_Data);
    EMessageType MessageType = EMessageType::ERROR_RESPONSE;
    // The type is read only to step over byte 0.
    TMessageId MessageId;
    // clang-format off
    if (!VERIFY_WARN(ZEL::IO::ReadSpan( Packet, MessageType, MessageId ) != 0))
    // clang-format on
    {
        return TMessageId();
    }
    return MessageId;
}

bool VPacket::SetMessageId(TMessageId i_Id)
{
    // clang-format off
    ASSERT_WARN(m_Data.size() > ( sizeof( EMessageType ) + sizeof( TMessageId ) ));
    // clang-format on
    ZEL::ISpan<std::byte> const Data(m_Data);
    return m_Data.size() >= sizeof(EMessageType) + sizeof(TMessageId) &&
           ZEL::IO::WriteSpan(Data.subspan(sizeof(EMessageType)), i_Id) != 0;
}

ZEL::ISpan<std::byte const> VPacket::Payload() const
{
    if (!VERIFY_WARN(m_Data.size() >= s_HeaderSize))
    {
        // Taking a subspan at offset 4 would start beyond a shorter packet, so the empty span sits
        // at the end of its bytes.
        return ZEL::ISpan<std::byte const>(m_Data.data() + m_Data.size(), 0);
    }
    return ZEL::ISpan<std::byte const>(m_Data).subspan(s_HeaderSize);
}
} // namespace KestrixCommon
