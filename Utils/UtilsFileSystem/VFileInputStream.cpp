/*
 * Opens input files with one of two buffer choices and reads blocks at a given position without
 * disturbing the sequential reads.
 */
#include "Utils/UtilsFileSystem/VFileInputStream.h"

#include "Utils/UtilsFileSystem/FileAccess.h"

#include <cerrno>
#include <limits>
#include <unistd.h>

namespace UtilsFileSystem
{
bool VFileInputStream::Open(boost::filesystem::path const& i_rPath) { return OpenWith(&InputFile, i_rPath); }
bool VFileInputStream::OpenForBlockReads(boost::filesystem::path const& i_rPath)
{
    return OpenWith(&InputFileForBlockReads, i_rPath);
}

bool VFileInputStream::ReadAt(TUInt64 i_Position, void* o_pBuffer, std::size_t i_Count) const
{
    if (m_pFile == nullptr)
    {
        return false;
    }
    int const Fd = fileno(m_pFile);
    char* pNext = static_cast<char*>(o_pBuffer);
    while (i_Count != 0)
    {
        // Checked before the cast, as a larger position would not fit off_t.
        if (Fd < 0 || i_Position > static_cast<TUInt64>(std::numeric_limits<off_t>::max()))
        {
            return false;
        }
        ssize_t const Done = ::pread(Fd, pNext, i_Count, static_cast<off_t>(i_Position));
        // An interrupted call read nothing, so the same request is repeated.
        if (Done < 0 && errno == EINTR)
        {
            continue;
        }
        if (Done <= 0)
        {
            return false;
        }
        // A short read continues where it stopped: 10 bytes wanted at 100 with 6 delivered leaves
        // 4 at 106.
        pNext += Done;
        i_Count -= static_cast<std::size_t>(Done);
        i_Position += static_cast<TUInt64>(Done);
    }
    return true;
}
} // namespace UtilsFileSystem
