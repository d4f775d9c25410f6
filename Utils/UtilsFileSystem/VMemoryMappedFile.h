// A memory-mapped file: owns one mapping layer object (VMemoryMappedFileImpl) while open and hands out
// views of the file. One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsFileSystem/VMemoryMappedFileImpl.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>

namespace UtilsFileSystem
{
// Open while it holds a mapping layer object. Movable (the moved-from file is closed), not copyable.
class VMemoryMappedFileBase
{
public:
    VMemoryMappedFileBase() = default;
    VMemoryMappedFileBase(VMemoryMappedFileBase&&) noexcept = default;
    VMemoryMappedFileBase& operator=(VMemoryMappedFileBase&&) noexcept = default;
    VMemoryMappedFileBase(VMemoryMappedFileBase const&) = delete;
    VMemoryMappedFileBase& operator=(VMemoryMappedFileBase const&) = delete;
    virtual ~VMemoryMappedFileBase() = default;

    bool IsOpen() const { return m_pImpl != nullptr; }
    // The file's length in bytes; 0 when closed.
    TUInt64 FileLength() const { return m_pImpl != nullptr ? m_pImpl->FileLength() : 0; }
    // Unmaps a view of this file; nothing when closed.
    void CloseView(std::byte const* i_pView)
    {
        if (m_pImpl != nullptr)
        {
            m_pImpl->CloseView(i_pView);
        }
    }
    // Drops the mapping layer object; every view of the file must have been closed.
    void Close() { m_pImpl.reset(); }

protected:
    std::unique_ptr<VMemoryMappedFileImpl> m_pImpl;
};

class VMemoryMappedInputFile : public VMemoryMappedFileBase
{
public:
    // Opens the path read-only with a new mapping layer object, which replaces any held before; false,
    // keeping what was held, when it cannot be opened (always, with this system's mapping layer).
    bool Open(boost::filesystem::path const& i_rPath);

    // A read-only view of [i_Offset, i_Offset + i_Length); null when closed or when it cannot be mapped.
    std::byte const* MakeReadOnlyView(TUInt64 i_Offset, TUInt64 i_Length)
    {
        return m_pImpl != nullptr ? m_pImpl->MakeView(i_Offset, i_Length, true) : nullptr;
    }
};

// A file mapped for reading and writing. With this system's mapping layer, which maps nothing, Open always
// fails.
class VMemoryMappedFile : public VMemoryMappedFileBase
{
public:
    // Opens the path for reading and writing with a new mapping layer object, which replaces any held
    // before; false, keeping what was held, when it cannot be opened.
    bool Open(boost::filesystem::path const& i_rPath);

    // A writable view of [i_Offset, i_Offset + i_Length); null when closed or when it cannot be mapped.
    std::byte* MakeReadWriteView(TUInt64 i_Offset, TUInt64 i_Length);
};
} // namespace UtilsFileSystem
