// A buffered input file owned by value and reached through ZEL::IInputStreamSeekable.
// One user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELInputStreamSeekableOwningAdapter.h"
#include "Utils/UtilsFileSystem/VFileInputStream.h"

#include <utility>

namespace UtilsFileSystem
{
class VFileInputStreamVirtual final : public ZEL::IInputStreamSeekableOwningAdapter<VFileInputStream>
{
public:
    // Takes over the stream moved in (open or not).
    explicit VFileInputStreamVirtual(VFileInputStream&& i_rStream)
        : ZEL::IInputStreamSeekableOwningAdapter<VFileInputStream>(std::move(i_rStream))
    {
    }
    // Closes the owned stream.
    ~VFileInputStreamVirtual() override { m_Stream.Close(); }
};
} // namespace UtilsFileSystem
