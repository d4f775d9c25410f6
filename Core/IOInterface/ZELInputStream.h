// Byte input stream interface. A stream belongs to one user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELBufferConst.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ZEL
{
class IInputStream
{
public:
    using TReadBuffers = std::vector<std::pair<void*, std::size_t>>;

    virtual ~IInputStream() = default;

    // Reads exactly i_Count bytes into o_pBuffer; true only when all of them were read.
    virtual bool Read(void* o_pBuffer, std::size_t i_Count) = 0;
    // Whether the end of the data was reached.
    virtual bool EndOfData() const = 0;
    // Reads each (pointer, count) in list order; false at the first failed read (later
    // pairs are not read), true when all succeeded, also for an empty list.
    virtual bool ReadBuffers(TReadBuffers const& i_rBuffers)
    {
        for (auto const& [pBuffer, Count] : i_rBuffers)
        {
            if (!Read(pBuffer, Count))
            {
                return false;
            }
        }
        return true;
    }
    // Reading into a shared buffer is not supported by default: returns false, reads nothing.
    virtual bool ReadShared(std::size_t /*i_Count*/, std::shared_ptr<IBufferConst>& /*o_rpBuffer*/) { return false; }
};
} // namespace ZEL
