// Byte output stream interface. A stream belongs to one user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELBufferConst.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ZEL
{
class IOutputStream
{
public:
    using TWriteBuffers = std::vector<std::pair<void const*, std::size_t>>;

    virtual ~IOutputStream() = default;

    // Writes i_Count bytes from i_pBuffer; true only when all of them were written.
    virtual bool Write(void const* i_pBuffer, std::size_t i_Count) = 0;
    // Writes each (pointer, count) in list order; false at the first failure, true otherwise.
    virtual bool WriteBuffers(TWriteBuffers const& i_rBuffers)
    {
        for (auto const& [pBuffer, Count] : i_rBuffers)
        {
            if (!Write(pBuffer, Count))
            {
                return false;
            }
        }
        return true;
    }
    // One Write of the buffer's bytes; false for a null buffer.
    virtual bool WriteShared(std::shared_ptr<IBufferConst> const& i_rpBuffer)
    {
        if (!i_rpBuffer)
        {
            return false;
        }
        return Write(i_rpBuffer->Data(), i_rpBuffer->Size());
    }
};
} // namespace ZEL
