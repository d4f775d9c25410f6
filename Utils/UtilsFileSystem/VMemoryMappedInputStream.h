// A seekable input stream reading a file through a bounded number of mapped views ("pages"), least recently
// used replaced first. With this system's mapping layer every Open fails (InputStreamSeekable then falls back
// to the buffered file stream). One user (thread) at a time.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsFileSystem/VMemoryMappedFile.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstring>
#include <vector>

namespace UtilsFileSystem
{
class VMemoryMappedInputStream
{
public:
    // One mapped view of the file: the bytes [m_Start, m_End).
    struct VPage
    {
        TUInt64 m_Start = 0;
        TUInt64 m_End = 0;
        std::byte const* m_pData = nullptr;
        TUInt64 m_Length = 0;

        bool ContainsPosition(TUInt64 i_Position) const { return m_Start <= i_Position && i_Position < m_End; }
    };

    // Pages of i_PageSizeMiB MiB (0 is taken as 1), at most i_MaximumPageCount of them mapped (0 is
    // taken as 1). Nothing open.
    VMemoryMappedInputStream(TUInt64 i_PageSizeMiB, TUInt32 i_MaximumPageCount);
    // Takes every field over; the moved-from stream is left closed, without pages.
    VMemoryMappedInputStream(VMemoryMappedInputStream&& io_rOther) noexcept;
    // Closes this stream, then takes the other's fields over as the move constructor does.
    VMemoryMappedInputStream& operator=(VMemoryMappedInputStream&& io_rOther) noexcept;
    VMemoryMappedInputStream(VMemoryMappedInputStream const&) = delete;
    VMemoryMappedInputStream& operator=(VMemoryMappedInputStream const&) = delete;
    // Closes.
    ~VMemoryMappedInputStream();

    // Opens the file and maps one page over all of it; true once the file is open, even when that
    // page could not be mapped (every read then fails). False when already open or the file cannot be
    // opened by the mapping layer. Resets the position, the failure and the swap count.
    bool Open(boost::filesystem::path const& i_rPath);
    bool IsOpen() const { return m_Source.IsOpen(); }
    // Open and no read has failed since the last Open or recovering SetPosition.
    bool Good() const { return IsOpen() && !m_bFailed; }

    // Copies exactly i_Count bytes from the position and advances past them. False, setting the failure,
    // when fewer bytes could be delivered (the end of the file, a page that cannot be mapped); false at
    // once while not Good. A read within the most recently used page is one test and one copy.
    bool Read(void* o_pBuffer, std::size_t i_Count)
    {
        if (!Good())
        {
            return false;
        }
        if (m_Pages.empty())
        {
            ASSERT_WARN(!m_Pages.empty());
            m_bFailed = true;
            return false;
        }
        VPage const& Front = m_Pages.front();
        if (Front.m_Start <= m_Position && m_Position <= Front.m_End && i_Count <= Front.m_End - m_Position)
        {
            if (i_Count != 0)
            {
                std::memcpy(o_pBuffer, Front.m_pData + (m_Position - Front.m_Start), i_Count);
                m_Position += i_Count;
            }
            return true;
        }
        return ReadAcrossPages(static_cast<std::byte*>(o_pBuffer), i_Count);
    }

    // Open and the position at or past the end of the file.
    bool EndOfData() const { return IsOpen() && m_Position >= m_Source.FileLength(); }
    // The file's length; false when closed.
    bool Size(TUInt64& o_rSize) const;
    // The position; false when closed.
    bool GetPosition(TUInt64& o_rPosition) const;
    TUInt64 GetPosition() const { return m_Position; }
    // Moves the position (past the end too); a position within the file clears an earlier failure.
    // False when closed.
    bool SetPosition(TUInt64 i_Position);

    // Unmaps every page, logs the swap statistics at Debug under "System" and closes the file; false
    // when not open.
    bool Close();

private:
    bool ReadAcrossPages(std::byte* o_pBuffer, std::size_t i_Count);
    // Brings the page holding the position to the front, mapping it when no page holds it.
    void UpdatePage();
    void MapCurrentPage();
    void MapPage(TUInt64 i_Offset, TUInt64 i_Length);
    void UnmapAll();
    void TakeOver(VMemoryMappedInputStream& io_rOther) noexcept;

    VMemoryMappedInputFile m_Source;
    std::vector<VPage> m_Pages; // most recently used first
    TUInt64 m_PageSize;
    TUInt32 m_MaximumPageCount;
    TUInt64 m_Position = 0;
    bool m_bFailed = false;
    TUInt32 m_Swaps = 0; // pages mapped since the last Open
};
} // namespace UtilsFileSystem
