// The factory of seekable file inputs: the paged memory-mapped stream when the file can be mapped, else
// the buffered file stream. With this system's mapping layer it always gives the buffered file stream.
// Any thread; the stream it returns belongs to the caller.
#pragma once

#include "Core/IOInterface/ZELInputStreamSeekable.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>

namespace UtilsFileSystem
{
// Opens the path for reading: a VMemoryMappedInputStreamVirtual of i_PageSizeMiB MiB pages and at most
// i_PageCount pages when the memory-mapped open succeeds, otherwise a VFileInputStreamVirtual; null when
// neither can open the file. With i_bBlockReads the buffered stream takes the small buffer of
// UtilsFileSystem::InputFileForBlockReads (for callers that read large blocks themselves).
std::unique_ptr<ZEL::IInputStreamSeekable> InputStreamSeekable(boost::filesystem::path const& i_rPath,
                                                               std::size_t i_PageSizeMiB, TUInt32 i_PageCount,
                                                               bool i_bBlockReads = false);
} // namespace UtilsFileSystem
