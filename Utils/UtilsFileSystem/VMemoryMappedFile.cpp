#include "Utils/UtilsFileSystem/VMemoryMappedFile.h"

#include <utility>

namespace UtilsFileSystem
{
bool VMemoryMappedInputFile::Open(boost::filesystem::path const& i_rPath)
{
    std::unique_ptr<VMemoryMappedFileImpl> pImpl = MakeMemoryMappedFileImpl();
    if (pImpl == nullptr || !pImpl->Open(i_rPath, true))
    {
        return false;
    }
    m_pImpl = std::move(pImpl);
    return true;
}
} // namespace UtilsFileSystem
