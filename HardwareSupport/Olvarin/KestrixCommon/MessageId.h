// Message ids of the sensor's packet protocol and their per-connection
// generator. MakeMessageId is atomic: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypedId.h"

#include <atomic>
#include <cstdint>

namespace KestrixCommon
{
struct MessageIdTag
{
};

// The id in byte 1 of a packet header; 0 is the invalid id. A reply or a
// notification carries the id of the command that caused it.
using TMessageId = ZEL::ITypedId<std::uint8_t, MessageIdTag, ZEL::IInvalidIdValueZero>;
static_assert(sizeof(TMessageId) == 1, "written into and read from byte 1 of a packet as its memory image");

// Hands out the ids 1 to 254 in turn, starting at 2; never 0 or 255.
class VMessageIdGenerator
{
public:
    TMessageId MakeMessageId()
    {
        std::uint64_t const Value = ++m_Counter;
        return TMessageId(static_cast<std::uint8_t>(Value % 254 + 1));
    }

private:
    std::atomic<std::uint64_t> m_Counter{0};
};
} // namespace KestrixCommon
