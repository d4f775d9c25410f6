#include "HardwareSupport/Olvarin/KestrixUsb/VCacheFileWriter.h"

#include <sys/stat.h>

#include <utility>

namespace KestrixUsb::Detail
{
VCacheFileWriter::VCacheFileWriter(boost::filesystem::path i_Path) : m_Path(std::move(i_Path))
{
    errno = 0;
    if (!m_Stream.Open(m_Path) || !FileAtPath(m_Device, m_Inode))
    {
        Fail(errno);
    }
}

bool VCacheFileWriter::FlushFile()
{
    if (!m_Stream.IsOpen() || !m_Result)
    {
        return false;
    }
    errno = 0;
    if (!m_Stream.Flush())
    {
        Fail(errno);
        return false;
    }
    return true;
}

ZEL::IResult VCacheFileWriter::Close()
{
    if (m_Stream.IsOpen())
    {
        FlushFile();
        // Bytes written to a file that was unlinked (or whose path now names another file) are gone once it
        // is closed, although every write and the close succeed.
        dev_t Device = 0;
        ino_t Inode = 0;
        errno = 0;
        if (!FileAtPath(Device, Inode) || Device != m_Device || Inode != m_Inode)
        {
            Fail(errno);
        }
        errno = 0;
        if (!m_Stream.Close())
        {
            Fail(errno);
        }
    }
    return m_Result;
}

bool VCacheFileWriter::FileAtPath(dev_t& o_rDevice, ino_t& o_rInode) const
{
    struct stat Status = {};
    if (::stat(m_Path.c_str(), &Status) != 0)
    {
        return false;
    }
    o_rDevice = Status.st_dev;
    o_rInode = Status.st_ino;
    return true;
}

void VCacheFileWriter::Fail(int i_ErrorNumber)
{
    if (!m_Result)
    {
        return;
    }
    // A file past the size limit (EFBIG) counts as a full disk, as it does for the outputs.
    m_Result = i_ErrorNumber == ENOSPC || i_ErrorNumber == EDQUOT || i_ErrorNumber == EFBIG ? ZEL::Result::DiskFull
                                                                                          : ZEL::Result::FileIOFailure;
}
} // namespace KestrixUsb::Detail
