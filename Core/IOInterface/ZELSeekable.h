// Positioning interface of a stream: unsigned 64-bit byte offsets from the stream's start.
// A stream belongs to one user (thread) at a time.
#pragma once

#include <cstdint>

namespace ZEL
{
class ISeekable
{
public:
    virtual ~ISeekable() = default;

    // Stores the stream's size in bytes; false on failure.
    virtual bool Size(std::uint64_t& o_rSize) const = 0;
    // Stores the current position; false on failure (o_rPosition then untouched).
    virtual bool GetPosition(std::uint64_t& o_rPosition) const = 0;
    // Moves to an absolute position; false on failure.
    virtual bool SetPosition(std::uint64_t i_Position) = 0;
};
} // namespace ZEL
