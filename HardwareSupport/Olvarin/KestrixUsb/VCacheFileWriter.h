// KestrixUsb::Detail::VCacheFileWriter: one cache file being written through a buffered file stream, which
// keeps the first failure of creating, writing, flushing or closing it (or of finding it at its path when it is
// closed); once failed it writes nothing more.
// The base of the sample and timing cache writers. One user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELIO.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Utils/UtilsFileSystem/VFileOutputStream.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <cerrno>

namespace KestrixUsb::Detail
{
class VCacheFileWriter
{
public:
    // Creates or truncates the file at once and notes which file it is (device and inode); a file that
    // cannot be created leaves the writer closed with its failure in Result().
    explicit VCacheFileWriter(boost::filesystem::path i_Path);
    VCacheFileWriter(VCacheFileWriter const&) = delete;
    VCacheFileWriter& operator=(VCacheFileWriter const&) = delete;
    // Closes a file still open (its outcome is then lost: call Close first).
    virtual ~VCacheFileWriter() = default;

    bool IsOpen() const { return m_Stream.IsOpen(); }
    boost::filesystem::path const& OutputPath() const { return m_Path; }

    // Ok while nothing failed, else the first failure: DiskFull when the system reported no space left
    // (or quota, or the file-size limit), otherwise FileIOFailure.
    ZEL::IResult Result() const { return m_Result; }

    // Hands the buffered bytes to the system; true when the file is open and nothing has failed.
    bool FlushFile();
    // Flushes and closes the file (once); returns Result(). A file that is no longer the one at its path
    // (removed, or its directory removed, or replaced by another file) fails with FileIOFailure, since what
    // was written to it is lost.
    ZEL::IResult Close();

protected:
    // Writes the value's binary form; false, writing nothing, when closed or failed, and false when the
    // write fails (which becomes the writer's failure).
    template <typename TValue>
    bool WriteValue(TValue const& i_rValue)
    {
        if (!m_Stream.IsOpen() || !m_Result)
        {
            return false;
        }
        if (ZEL::IO::Write(m_Stream, i_rValue))
        {
            return true;
        }
        Fail(errno);
        return false;
    }

private:
    // Keeps the failure of a system error number, unless one is kept already.
    void Fail(int i_ErrorNumber);
    // The device and inode of the file now at m_Path; false, with errno set, when there is none.
    bool FileAtPath(dev_t& o_rDevice, ino_t& o_rInode) const;

    boost::filesystem::path m_Path;
    UtilsFileSystem::VFileOutputStream m_Stream;
    ZEL::IResult m_Result = ZEL::Result::Ok;
    dev_t m_Device = 0; // the file opened, as found at m_Path just after
    ino_t m_Inode = 0;
};
} // namespace KestrixUsb::Detail
