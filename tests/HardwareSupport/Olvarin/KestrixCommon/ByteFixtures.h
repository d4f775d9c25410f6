// Helpers to write literal byte fixtures of the sensor protocol in tests and
// to compare them with readable failure output. Test thread only.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"

#include "Core/TypesInterface/ZELShared.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace KestrixCommonTest
{
// Bytes from a list of octets, e.g. Bytes({0x21, 0x05, 0x00, 0x00}).
inline std::vector<std::byte> Bytes(std::initializer_list<unsigned> i_Octets)
{
    std::vector<std::byte> Result;
    for (unsigned const Octet : i_Octets)
    {
        Result.push_back(static_cast<std::byte>(Octet));
    }
    return Result;
}

// The concatenation of several fixtures.
inline std::vector<std::byte> Join(std::initializer_list<std::vector<std::byte>> i_Parts)
{
    std::vector<std::byte> Result;
    for (std::vector<std::byte> const& rPart : i_Parts)
    {
        Result.insert(Result.end(), rPart.begin(), rPart.end());
    }
    return Result;
}

// i_Count copies of one octet.
inline std::vector<std::byte> Repeat(unsigned i_Octet, std::size_t i_Count)
{
    return std::vector<std::byte>(i_Count, static_cast<std::byte>(i_Octet));
}

// Octets as numbers, so that a failed comparison prints them.
template <typename Range>
std::vector<unsigned> Octets(Range const& i_rBytes)
{
    std::vector<unsigned> Result;
    for (std::byte const Byte : i_rBytes)
    {
        Result.push_back(std::to_integer<unsigned>(Byte));
    }
    return Result;
}

// The 16 session id bytes 0x00, 0x11, ..., 0xFF used throughout the fixtures.
inline ZEL::IKestrixUuid SessionIdFixture()
{
    return {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
}
inline std::vector<std::byte> SessionIdBytes()
{
    return Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
}

// A command whose packet has the given message id, completed with the
// outcome and the reply (no reply when i_pReply is null), without a service.
inline std::shared_ptr<KestrixCommon::VCommand> CompletedCommand(KestrixCommon::VPacket i_Command,
                                                                 KestrixCommon::TMessageId i_Id, ZEL::IResult i_Result,
                                                                 std::shared_ptr<KestrixCommon::VPacket> i_pReply)
{
    i_Command.SetMessageId(i_Id);
    auto pCommand = ZEL::MakeShared<KestrixCommon::VCommandCompletable>(std::move(i_Command), nullptr);
    pCommand->Complete(i_Result, std::move(i_pReply), nullptr);
    return pCommand;
}

// A reply packet of the type with the message id and payload.
inline std::shared_ptr<KestrixCommon::VPacket> ReplyPacket(KestrixCommon::EMessageType i_Type, unsigned i_Id,
                                                           std::vector<std::byte> const& i_rPayload)
{
    auto pPacket = std::make_shared<KestrixCommon::VPacket>(i_Type, i_rPayload);
    pPacket->SetMessageId(KestrixCommon::TMessageId(static_cast<std::uint8_t>(i_Id)));
    return pPacket;
}
} // namespace KestrixCommonTest
