/*
 * Opens buffered output files and flushes them.
 */
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include "Utils/UtilsFileSystem/FileAccess.h"

namespace UtilsFileSystem
{
bool VFileOutputStream::Open(boost::filesystem::path const& i_rPath) { return OpenWith(&OutputFile, i_rPath); }

bool VFileOutputStream::Flush()
{
    if (m_pFile == nullptr)
    {
        return false;
    }
    // The result can be dropped because the error indicator stays set, from earlier writes too.
    std::fflush(m_pFile);
    return std::ferror(m_pFile) == 0;
}
} // namespace UtilsFileSystem
