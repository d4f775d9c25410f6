// One packet of the sensor's protocol: a 4-byte header (u8 message type, u8
// message id, u16 little-endian payload length) and the payload. A value
// type; a framed packet is shared read-only between threads.
#pragma once

#include "Core/IOInterface/ZELIOSpan.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/MessageId.h"
#include "HardwareSupport/Olvarin/KestrixCommon/MessageType.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

namespace KestrixCommon
{
class VPacket
{
public:
    static constexpr std::size_t s_HeaderSize = 4;
    static constexpr std::size_t s_MaximumPayloadSize = 0xFFFF;

    // A packet of the type with the payload, message id 0. A payload above
    // s_MaximumPayloadSize fails a check and is cut to that size, so the
    // length field always describes the bytes sent.
    VPacket(EMessageType i_Type, std::vector<std::byte> const& i_rPayload);

    // A packet of the type whose payload is the fields serialised one after
    // another (ZEL::IO::WriteSpan), message id 0. Used by the command builders.
    template <typename... Fields>
    explicit VPacket(EMessageType i_Type, Fields const&... i_rFields);

    // Wraps bytes that already hold a whole packet, header included. Fewer
    // than s_HeaderSize bytes fail a check and are kept unchanged.
    explicit VPacket(std::vector<std::byte> i_Data);
    VPacket(std::byte const* i_pData, std::size_t i_Count);

    // Copies a range of bytes that hold a whole packet (the framer's queue).
    template <typename Iterator, typename = std::enable_if_t<
                                     std::is_same_v<typename std::iterator_traits<Iterator>::value_type, std::byte>>>
    VPacket(Iterator i_First, Iterator i_Last) : m_Data(i_First, i_Last)
    {
        CheckHeaderPresent();
    }

    VPacket(VPacket const&) = default;
    VPacket(VPacket&&) noexcept = default;
    VPacket& operator=(VPacket const&) = default;
    VPacket& operator=(VPacket&&) noexcept = default;

    // At least a header, and a length field equal to the size minus 4.
    bool IsValid() const;

    // Byte 0; ERROR_RESPONSE (255) after a failed check for an empty packet.
    EMessageType MessageType() const;

    // Byte 1; the invalid id 0 after a failed check for a packet under 2 bytes.
    TMessageId MessageId() const;

    // Writes byte 1; false when the packet has fewer than 2 bytes. A packet
    // of 2 bytes or fewer fails a check first.
    bool SetMessageId(TMessageId i_Id);

    // The bytes after the header; empty after a failed check for a packet
    // shorter than the header. Valid while the packet lives unchanged.
    ZEL::ISpan<std::byte const> Payload() const;

    // The whole packet, header included: the bytes sent on the wire.
    std::vector<std::byte> const& Data() const { return m_Data; }

private:
    void WriteHeader(EMessageType i_Type, std::size_t i_PayloadSize);
    void CheckHeaderPresent() const;

    std::vector<std::byte> m_Data;
};

template <typename... Fields>
VPacket::VPacket(EMessageType i_Type, Fields const&... i_rFields)
{
    constexpr std::size_t PayloadSize = (std::size_t(0) + ... + sizeof(Fields));
    static_assert(PayloadSize <= s_MaximumPayloadSize, "the length field holds 16 bits");
    WriteHeader(i_Type, PayloadSize);
    if constexpr (sizeof...(Fields) > 0)
    {
        m_Data.resize(s_HeaderSize + PayloadSize);
        ZEL::IO::WriteSpan(ZEL::ISpan<std::byte>(m_Data.data() + s_HeaderSize, PayloadSize), i_rFields...);
    }
}
} // namespace KestrixCommon
