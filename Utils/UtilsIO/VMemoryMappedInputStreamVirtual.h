// A paged memory-mapped input stream owned by value and reached through ZEL::IInputStreamSeekable.
// One user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELInputStreamSeekableOwningAdapter.h"
#include "Utils/UtilsFileSystem/VMemoryMappedInputStream.h"

#include <boost/filesystem/path.hpp>

#include <utility>

namespace UtilsFileSystem
{
class VMemoryMappedInputStreamVirtual final : public ZEL::IInputStreamSeekableOwningAdapter<VMemoryMappedInputStream>
{
public:
    // A closed stream of 256 MiB pages, at most 2 of them mapped.
    VMemoryMappedInputStreamVirtual()
        : ZEL::IInputStreamSeekableOwningAdapter<VMemoryMappedInputStream>(VMemoryMappedInputStream(256, 2))
    {
    }
    // Takes over the stream moved in (open or not).
    explicit VMemoryMappedInputStreamVirtual(VMemoryMappedInputStream&& i_rStream)
        : ZEL::IInputStreamSeekableOwningAdapter<VMemoryMappedInputStream>(std::move(i_rStream))
    {
    }
    // Closes the owned stream.
    ~VMemoryMappedInputStreamVirtual() override { m_Stream.Close(); }

    // As VMemoryMappedInputStream::Open, IsOpen and Close.
    bool Open(boost::filesystem::path const& i_rPath) { return m_Stream.Open(i_rPath); }
    bool IsOpen() const { return m_Stream.IsOpen(); }
    bool Close() { return m_Stream.Close(); }
};
} // namespace UtilsFileSystem
