// UtilsIO::VLargeFile: a read-write seekable stream over a standard file with 64-bit positions. Every
// failure is a false result and clears the good flag; once it is clear, reads and writes fail until a
// positioning call succeeds. One user (thread) at a time.
#pragma once

#include "Core/IOInterface/ZELStreamSeekable.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace UtilsIO
{
class VLargeFile final : public ZEL::IStreamSeekable
{
public:
    enum EMode : int
    {
        EReadOnly = 0,        // "rb"
        EReadWrite = 1,       // "r+b"
        ECreateReadWrite = 2, // "w+b"
        ECreateWrite = 3,     // "wb"
    };

    VLargeFile() = default;
    VLargeFile(VLargeFile const&) = delete;
    VLargeFile& operator=(VLargeFile const&) = delete;
    // Closes an open file; buffered bytes that cannot be written then are lost silently: call Close to know.
    ~VLargeFile() override;

    // Opens the path, records its length and starts at position 0. False when a file is already open (it
    // stays open), for a mode outside EMode, or when the open fails.
    bool Open(boost::filesystem::path const& i_rPath, EMode i_Mode);
    // Closes the file; false when none was open, or when written bytes were lost (a write refused, or buffered
    // bytes that a seek, Size or the close could not write: the file's error indicator tells) or the close
    // failed. Read errors do not count.
    bool Close();

    bool IsOpen() const { return m_pFile != nullptr; }
    // The length found at open.
    TUInt64 Length() const { return m_Length; }
    bool Good() const { return m_bGood; }

    // Exactly i_Count bytes, or false (and the good flag cleared); 0 bytes succeed at once while good.
    bool Read(void* o_pBuffer, std::size_t i_Count) override;
    // Whether a read met the end of the file.
    bool EndOfData() const override;
    // Exactly i_Count bytes are handed to the file's buffer, or false; a loss when the buffer reaches the
    // file shows in Close.
    bool Write(void const* i_pBuffer, std::size_t i_Count) override;

    // The file's present size; false when it cannot be found (the position is then unknown too). It seeks,
    // which first writes the buffered bytes: a failure to write them sets the file's error indicator, which
    // Close reports.
    bool Size(std::uint64_t& o_rSize) const override;
    // The position; false, with every bit of o_rPosition set, when it cannot be told.
    bool GetPosition(std::uint64_t& o_rPosition) const override;
    // Seeks from the start / to the end; the good flag becomes the result.
    bool SetPosition(std::uint64_t i_Position) override;
    bool SetPositionEnd();
    // Moves i_Count bytes on from the current position; false when it cannot be told or moved to.
    bool Advance(std::uint64_t i_Count);

private:
    enum class ELastTransfer
    {
        ENone,
        ERead,
        EWrite,
    };
    // The C library needs a positioning call between a read and a write on one stream: seeks in place when
    // the direction changes. False when that seek fails.
    bool SwitchTo(ELastTransfer i_Transfer);
    // fseeko, which first writes the buffered bytes (a failure sets the file's error indicator).
    bool Seek(std::int64_t i_Offset, int i_Whence);

    std::FILE* m_pFile = nullptr;
    TUInt64 m_Length = 0;
    bool m_bGood = true;
    // A write returned false since the open. Bytes lost on their way from the buffer to the file are told by
    // the file's error indicator instead, which reads leave as they found it.
    bool m_bWriteRefused = false;
    ELastTransfer m_LastTransfer = ELastTransfer::ENone;
};
} // namespace UtilsIO
