// Buffered binary output file (8 MiB buffer); every operation returns bool. Used directly (no virtual
// dispatch) or wrapped in an owning adapter. One user (thread) at a time.
#pragma once

#include "Utils/UtilsFileSystem/FileStreamBase.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace UtilsFileSystem
{
class VFileOutputStream : public Detail::VFileStreamBase
{
public:
    VFileOutputStream() = default;
    VFileOutputStream(VFileOutputStream&&) noexcept = default;
    VFileOutputStream& operator=(VFileOutputStream&&) noexcept = default;
    virtual ~VFileOutputStream() = default;

    // Creates or truncates the path for binary writing; false when a file is already open (it stays
    // open) or the open failed.
    bool Open(boost::filesystem::path const& i_rPath);

    // Writes i_Count bytes (0 bytes succeed); true only when all were written. False when closed or once
    // an earlier write or flush failed, so lost data never passes silently. Writing after SetPosition
    // overwrites what is there.
    bool Write(void const* i_pBuffer, std::size_t i_Count)
    {
        if (m_pFile == nullptr || ferror_unlocked(m_pFile) != 0)
        {
            return false;
        }
        if (i_Count == 0)
        {
            return true;
        }
#if defined(__GLIBC__)
        // Room left in the buffer: copy straight in, as the C library's own putc_unlocked does, so
        // the many small writes of record serialisation cost no library call each. The library keeps
        // no room here for line-buffered or unbuffered files, nor after a seek, so those always take
        // fwrite_unlocked; an earlier failure was refused above.
        if (m_pFile->_IO_write_ptr < m_pFile->_IO_write_end &&
            static_cast<std::size_t>(m_pFile->_IO_write_end - m_pFile->_IO_write_ptr) >= i_Count)
        {
            std::memcpy(m_pFile->_IO_write_ptr, i_pBuffer, i_Count);
            m_pFile->_IO_write_ptr += i_Count;
            return true;
        }
#endif
        return fwrite_unlocked(i_pBuffer, 1, i_Count, m_pFile) == i_Count;
    }

    // Hands the buffered bytes to the operating system; true only when no write or flush failed.
    bool Flush();
};
} // namespace UtilsFileSystem
