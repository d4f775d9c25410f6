#include "HardwareSupport/Olvarin/KestrixUsb/VCacheFileWriter.h"

#include <utility>

namespace KestrixUsb::Detail
{
VCacheFileWriter::VCacheFileWriter(boost::filesystem::path i_Path) : m_Path(std::move(i_Path))
{
    errno = 0;
    if (!m_Stream.Open(m_Path))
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
        errno = 0;
        if (!m_Stream.Close())
        {
            Fail(errno);
        }
    }
    return m_Result;
}

void VCacheFileWriter::Fail(int i_ErrorNumber)
{
    if (!m_Result)
    {
        return;
    }
    m_Result = i_ErrorNumber == ENOSPC || i_ErrorNumber == EDQUOT ? ZEL::Result::DiskFull : ZEL::Result::FileIOFailure;
}
} // namespace KestrixUsb::Detail
