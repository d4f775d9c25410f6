// A shared, read-only run of bytes handed between streams and their users.
// Immutable once built, so any thread may read it.
#pragma once

#include <cstddef>

namespace ZEL
{
class IBufferConst
{
public:
    virtual ~IBufferConst() = default;

    // The first byte; valid while the buffer lives.
    virtual void const* Data() const = 0;
    // The number of bytes at Data().
    virtual std::size_t Size() const = 0;
};
} // namespace ZEL
