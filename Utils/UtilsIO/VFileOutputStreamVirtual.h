// A buffered output file owned by value and reached through ZEL::IOutputStreamSeekable.
// One user (thread) at a time.
#pragma once

#include "Core/DebugServices/Assert.h"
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
    // Closes the owned stream; a close that fails (the last buffered bytes, or earlier ones, were lost)
    // warns. An owner that must act on the loss calls Close first.
    ~VFileOutputStreamVirtual() override
    {
        if (m_Stream.IsOpen())
        {
            bool const bClosed = m_Stream.Close();
            ASSERT_WARN(bClosed);
        }
    }

    // Those of the owned stream: true only when no write, flush or close failed (Close releases the
    // file either way, and is false when none is open).
    bool Flush() { return m_Stream.Flush(); }
    bool Close() { return m_Stream.Close(); }
};
} // namespace UtilsFileSystem
