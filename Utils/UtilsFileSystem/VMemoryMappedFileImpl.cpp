/*
 * Supplies the mapping layer that maps nothing, and the process-wide hook that can replace it.
 * MakeMemoryMappedFileImpl asks the installed factory for an object and falls back to the base
 * class when none is set.
 */
#include "Utils/UtilsFileSystem/VMemoryMappedFileImpl.h"

#include <atomic>

namespace UtilsFileSystem
{
namespace
{
std::atomic<TMemoryMappedFileImplFactory> s_Factory{nullptr};
} // namespace

bool VMemoryMappedFileImpl::Open(boost::filesystem::path const& /*i_rPath*/, bool /*i_bReadOnly*/)
{
    return false;
}

TUInt64 VMemoryMappedFileImpl::FileLength() const
{
    return 0;
}

std::byte const* VMemoryMappedFileImpl::MakeView(TUInt64 /*i_Offset*/, TUInt64 /*i_Length*/, bool /*i_bReadOnly*/)
{
    return nullptr;
}

void VMemoryMappedFileImpl::CloseView(std::byte const* /*i_pView*/)
{
}

TMemoryMappedFileImplFactory SetMemoryMappedFileImplFactory(TMemoryMappedFileImplFactory i_Factory)
{
    return s_Factory.exchange(i_Factory);
}

std::unique_ptr<VMemoryMappedFileImpl> MakeMemoryMappedFileImpl()
{
    // Loaded once, so the pointer tested is the one called even if another thread swaps the
    // factory in between.
    TMemoryMappedFileImplFactory const Factory = s_Factory.load();
    if (Factory != nullptr)
    {
        return Factory();
    }
    return std::make_unique<VMemoryMappedFileImpl>();
}
} // namespace UtilsFileSystem
