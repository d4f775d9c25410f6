// Buffered binary input file (8 MiB buffer, or 64 KiB for block reads); every operation returns bool. Used directly (no virtual
// dispatch) or wrapped in an owning adapter. One user (thread) at a time.
#pragma once

#include "Utils/UtilsFileSystem/FileStreamBase.h"

#include <cstddef>
#include <cstdio>

namespace UtilsFileSystem
{
class VFileInputStream : public Detail::VFileStreamBase
{
public:
    VFileInputStream() = default;
    VFileInputStream(VFileInputStream&&) noexcept = default;
    VFileInputStream& operator=(VFileInputStream&&) noexcept = default;
    virtual ~VFileInputStream() = default;

    // Opens the path for binary reading; false when a file is already open (it stays open) or the
    // open failed.
    bool Open(boost::filesystem::path const& i_rPath);
    // The same with the small buffer of InputFileForBlockReads.
    bool OpenForBlockReads(boost::filesystem::path const& i_rPath);

    // Reads exactly i_Count bytes as one block; true only when all were read (a request of 0 bytes
    // returns false). A short read moves the position by what was read; false when closed.
    bool Read(void* o_pBuffer, std::size_t i_Count)
    {
        return m_pFile != nullptr && fread_unlocked(o_pBuffer, i_Count, 1, m_pFile) == 1;
    }

    // Reads exactly i_Count bytes from position i_Position straight from the file, past the stream's
    // buffer: neither the buffer nor the position change. True only when all were read (0 bytes: true
    // while open); false when closed, at the end of the file or on an error.
    bool ReadAt(TUInt64 i_Position, void* o_pBuffer, std::size_t i_Count) const;

    // The end-of-file indicator; false when closed.
    bool EndOfData() const { return m_pFile != nullptr && feof_unlocked(m_pFile) != 0; }
};
} // namespace UtilsFileSystem
