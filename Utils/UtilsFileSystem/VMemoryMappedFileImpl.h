// The platform part of memory-mapped files. This system's own part maps nothing (every open fails); another
// mapping layer can be installed through SetMemoryMappedFileImplFactory (tests do). An object serves one user
// at a time; the factory hook: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>

namespace UtilsFileSystem
{
class VMemoryMappedFileImpl
{
public:
    VMemoryMappedFileImpl() = default;
    VMemoryMappedFileImpl(VMemoryMappedFileImpl const&) = delete;
    VMemoryMappedFileImpl& operator=(VMemoryMappedFileImpl const&) = delete;
    // Releases the file; views still mapped become invalid.
    virtual ~VMemoryMappedFileImpl() = default;

    // Opens the path for mapping (read-only when asked); false when it cannot. This system's part:
    // always false.
    virtual bool Open(boost::filesystem::path const& i_rPath, bool i_bReadOnly);
    // The file's length in bytes; 0 when nothing is open (always, in this system's part).
    virtual TUInt64 FileLength() const;
    // The bytes [i_Offset, i_Offset + i_Length) of the file, valid until CloseView or destruction; null
    // when they cannot be mapped (always, in this system's part).
    virtual std::byte const* MakeView(TUInt64 i_Offset, TUInt64 i_Length, bool i_bReadOnly);
    // Unmaps a view MakeView returned. This system's part: does nothing.
    virtual void CloseView(std::byte const* i_pView);
};

// Makes a mapping layer object; each memory-mapped open makes one.
using TMemoryMappedFileImplFactory = std::unique_ptr<VMemoryMappedFileImpl> (*)();

// Installs the factory of the mapping layer (null restores the platform's own, which maps nothing) and
// returns the one it replaces (null when the platform's own was in use).
TMemoryMappedFileImplFactory SetMemoryMappedFileImplFactory(TMemoryMappedFileImplFactory i_Factory);

// A new mapping layer object from the installed factory.
std::unique_ptr<VMemoryMappedFileImpl> MakeMemoryMappedFileImpl();
} // namespace UtilsFileSystem
