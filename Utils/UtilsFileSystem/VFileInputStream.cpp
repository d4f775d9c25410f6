#include "Utils/UtilsFileSystem/VFileInputStream.h"

#include "Utils/UtilsFileSystem/FileAccess.h"

namespace UtilsFileSystem
{
bool VFileInputStream::Open(boost::filesystem::path const& i_rPath) { return OpenWith(&InputFile, i_rPath); }
bool VFileInputStream::OpenForBlockReads(boost::filesystem::path const& i_rPath)
{
    return OpenWith(&InputFileForBlockReads, i_rPath);
}
} // namespace UtilsFileSystem
