/*
 * Tries two concrete streams in turn and moves the first that opens into a heap-allocated adapter,
 * so the caller sees only the interface. A failed mapped open is not reported; the buffered
 * attempt then decides the result.
 */
#include "Utils/UtilsIO/InputStreamSeekable.h"

#include "Utils/UtilsIO/VFileInputStreamVirtual.h"
#include "Utils/UtilsIO/VMemoryMappedInputStreamVirtual.h"

#include <utility>

namespace UtilsFileSystem
{
std::unique_ptr<ZEL::IInputStreamSeekable> InputStreamSeekable(boost::filesystem::path const& i_rPath,
                                                               std::size_t i_PageSizeMiB, TUInt32 i_PageCount,
                                                               bool i_bBlockReads)
{
    VMemoryMappedInputStream Mapped(i_PageSizeMiB, i_PageCount);
    if (Mapped.Open(i_rPath))
    {
        return std::make_unique<VMemoryMappedInputStreamVirtual>(std::move(Mapped));
    }
    VFileInputStream Buffered;
    // The flag matters only for this fallback; the mapped stream is not told of it.
    if (i_bBlockReads ? Buffered.OpenForBlockReads(i_rPath) : Buffered.Open(i_rPath))
    {
        return std::make_unique<VFileInputStreamVirtual>(std::move(Buffered));
    }
    return nullptr;
}
} // namespace UtilsFileSystem
