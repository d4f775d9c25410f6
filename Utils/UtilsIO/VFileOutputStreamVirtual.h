// A buffered output file owned by value and reached through ZEL::IOutputStreamSeekable.
// One user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELOutputStreamSeekableOwningAdapter.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include <utility>

namespace UtilsFileSystem
{
class VFileOutputStreamVirtual final : public ZEL::IOutputStreamSeekableOwningAdapter<VFileOutputStream>
{
public:
    // Takes over the stream moved in (open or not).
    explicit VFileOutputStreamVirtual(VFileOutputStream&& i_rStream)
        : ZEL::IOutputStreamSeekableOwningAdapter<VFileOutputStream>(std::move(i_rStream))
    {
    }
    // Closes the owned stream.
    ~VFileOutputStreamVirtual() override { m_Stream.Close(); }
};
} // namespace UtilsFileSystem
