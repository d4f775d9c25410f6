#include "Utils/UtilsFileSystem/VMemoryMappedFile.h"

#include <utility>

namespace UtilsFileSystem
{
namespace
{
// A new mapping layer object opened on the path, or null.
std::unique_ptr<VMemoryMappedFileImpl> OpenImpl(boost::filesystem::path const& i_rPath, bool i_bReadOnly)
{
    std::unique_ptr<VMemoryMappedFileImpl> pImpl = MakeMemoryMappedFileImpl();
    if (pImpl == nullptr || !pImpl->Open(i_rPath, i_bReadOnly))
    {
        return nullptr;
    }
    return pImpl;
}
} // namespace

bool VMemoryMappedInputFile::Open(boost::filesystem::path const& i_rPath)
{
    std::unique_ptr<VMemoryMappedFileImpl> pImpl = OpenImpl(i_rPath, true);
    if (pImpl == nullptr)
    {
        return false;
    }
    m_pImpl = std::move(pImpl);
    return true;
}

bool VMemoryMappedFile::Open(boost::filesystem::path const& i_rPath)
{
    std::unique_ptr<VMemoryMappedFileImpl> pImpl = OpenImpl(i_rPath, false);
    if (pImpl == nullptr)
    {
        return false;
    }
    m_pImpl = std::move(pImpl);
    return true;
}

std::byte* VMemoryMappedFile::MakeReadWriteView(TUInt64 i_Offset, TUInt64 i_Length)
{
    // The layer hands every view out as constant bytes; one asked for writing is writable.
    return m_pImpl != nullptr ? const_cast<std::byte*>(m_pImpl->MakeView(i_Offset, i_Length, false)) : nullptr;
}
} // namespace UtilsFileSystem
