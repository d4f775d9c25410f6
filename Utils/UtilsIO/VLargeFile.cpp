/*
 * Wraps a C stream and tracks its state beside it. m_bGood gates Read and Write and is renewed by
 * the positioning methods, while m_bWriteRefused, once set, stays until Close. SetPosition,
 * SetPositionEnd and Advance go through Seek, which also resets m_LastTransfer, so SwitchTo adds a
 * seek of its own only when the direction changes without one. Open must come first; without a
 * file the transfers and positioning calls return false.
 */
#include "Utils/UtilsIO/VLargeFile.h"

#include <limits>

namespace UtilsIO
{
VLargeFile::~VLargeFile()
{
    Close();
}

bool VLargeFile::Open(boost::filesystem::path const& i_rPath, EMode i_Mode)
{
    // Indexed by EMode, so the order must follow the enumerators; the range check below keeps the
    // index inside the table.
    static char const* const s_Modes[] = {"rb", "r+b", "w+b", "wb"};
    if (m_pFile != nullptr || i_Mode < EReadOnly || i_Mode > ECreateWrite)
    {
        return false;
    }
    m_pFile = std::fopen(i_rPath.c_str(), s_Modes[i_Mode]);
    if (m_pFile == nullptr)
    {
        return false;
    }
    m_LastTransfer = ELastTransfer::ENone;
    // A file that cannot seek, such as a pipe, still opens, but with the good flag clear and a
    // length of 0.
    m_bGood = Seek(0, SEEK_END);
    off_t const End = ftello(m_pFile);
    m_Length = End >= 0 ? static_cast<TUInt64>(End) : 0;
    Seek(0, SEEK_SET);
    return true;
}

bool VLargeFile::Close()
{
    if (m_pFile == nullptr)
    {
        return false;
    }
    // Taken before fclose, after which the stream and its error indicator are gone.
    bool const bNoEarlierLoss = !m_bWriteRefused && std::ferror(m_pFile) == 0;
    bool const bClosed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    m_Length = 0;
    m_bGood = true;
    m_bWriteRefused = false;
    m_LastTransfer = ELastTransfer::ENone;
    return bNoEarlierLoss && bClosed;
}

bool VLargeFile::Read(void* o_pBuffer, std::size_t i_Count)
{
    if (!m_bGood || m_pFile == nullptr)
    {
        return false;
    }
    if (i_Count == 0)
    {
        return true;
    }
    bool const bWriteLost = std::ferror(m_pFile) != 0;
    // A short read counts as a failure: with 60 bytes left and 100 asked for, the result is false
    // although the 60 were consumed.
    m_bGood = SwitchTo(ELastTransfer::ERead) && std::fread(o_pBuffer, 1, i_Count, m_pFile) == i_Count;
    if (!bWriteLost && std::ferror(m_pFile) != 0)
    {
        std::clearerr(m_pFile); // a read error loses no written byte: the indicator is left to the writes
    }
    return m_bGood;
}

bool VLargeFile::EndOfData() const
{
    return m_pFile != nullptr && std::feof(m_pFile) != 0;
}

bool VLargeFile::Write(void const* i_pBuffer, std::size_t i_Count)
{
    if (!m_bGood || m_pFile == nullptr)
    {
        return false;
    }
    if (i_Count == 0)
    {
        return true;
    }
    m_bGood = SwitchTo(ELastTransfer::EWrite) && std::fwrite(i_pBuffer, 1, i_Count, m_pFile) == i_Count;
    // Sticky, because a later SetPosition can restore m_bGood and Close must still report the
    // refused write.
    m_bWriteRefused = m_bWriteRefused || !m_bGood;
    return m_bGood;
}

bool VLargeFile::Size(std::uint64_t& o_rSize) const
{
    if (m_pFile == nullptr)
    {
        return false;
    }
    // The position belongs to the C stream, so it is saved and put back. The seeks also clear the
    // end-of-file indicator, so EndOfData turns false after a successful Size.
    off_t const Position = ftello(m_pFile);
    if (Position < 0 || fseeko(m_pFile, 0, SEEK_END) != 0)
    {
        return false;
    }
    off_t const End = ftello(m_pFile);
    bool const bBack = fseeko(m_pFile, Position, SEEK_SET) == 0;
    if (End < 0 || !bBack)
    {
        return false;
    }
    o_rSize = static_cast<std::uint64_t>(End);
    return true;
}

bool VLargeFile::GetPosition(std::uint64_t& o_rPosition) const
{
    off_t const Position = m_pFile != nullptr ? ftello(m_pFile) : -1;
    o_rPosition = Position >= 0 ? static_cast<std::uint64_t>(Position) : std::numeric_limits<std::uint64_t>::max();
    return Position >= 0;
}

bool VLargeFile::SetPosition(std::uint64_t i_Position)
{
    // A larger value would turn negative in the cast. Positions beyond the end are not refused
    // here.
    m_bGood = i_Position <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
              Seek(static_cast<std::int64_t>(i_Position), SEEK_SET);
    return m_bGood;
}

bool VLargeFile::SetPositionEnd()
{
    m_bGood = Seek(0, SEEK_END);
    return m_bGood;
}

bool VLargeFile::Advance(std::uint64_t i_Count)
{
    std::uint64_t Position = 0;
    if (!GetPosition(Position))
    {
        return false;
    }
    // Tested before adding, as the sum would wrap: position 10 plus a count of 2^64 - 5 would give
    // 5, a move backwards.
    if (i_Count > std::numeric_limits<std::uint64_t>::max() - Position)
    {
        m_bGood = false;
        return false;
    }
    return SetPosition(Position + i_Count);
}

bool VLargeFile::SwitchTo(ELastTransfer i_Transfer)
{
    if (m_LastTransfer != ELastTransfer::ENone && m_LastTransfer != i_Transfer && !Seek(0, SEEK_CUR))
    {
        return false;
    }
    // Recorded after the seek, which resets the member to ENone.
    m_LastTransfer = i_Transfer;
    return true;
}

bool VLargeFile::Seek(std::int64_t i_Offset, int i_Whence)
{
    if (m_pFile == nullptr || fseeko(m_pFile, static_cast<off_t>(i_Offset), i_Whence) != 0)
    {
        return false;
    }
    // A successful seek meets the C library's rule, so a read or a write may follow directly.
    m_LastTransfer = ELastTransfer::ENone;
    return true;
}
} // namespace UtilsIO
