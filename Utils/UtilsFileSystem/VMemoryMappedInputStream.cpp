/*
 * Reads a file through mapped pages kept in a list with the most recently used first. Open maps a
 * first page over the whole length; Read, in the header, serves requests that fit the front page
 * and passes the others to ReadAcrossPages. That brings the page of the position to the front
 * through UpdatePage, which maps a new one through MapPage when none holds it. The views belong to
 * the source file, so they are closed before it is.
 */
#include "Utils/UtilsFileSystem/VMemoryMappedInputStream.h"

#include "Core/DebugServices/Log.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <algorithm>
#include <utility>

namespace UtilsFileSystem
{
namespace
{
constexpr TUInt64 s_BytesPerMiB = 1048576;
} // namespace

// The page size is later used as a divisor, so it must not be 0; a page count of at least 1 leaves
// room for the page being read.
VMemoryMappedInputStream::VMemoryMappedInputStream(TUInt64 i_PageSizeMiB, TUInt32 i_MaximumPageCount)
    : m_PageSize(std::max<TUInt64>(i_PageSizeMiB, 1) * s_BytesPerMiB),
      m_MaximumPageCount(std::max<TUInt32>(i_MaximumPageCount, 1))
{
}

VMemoryMappedInputStream::VMemoryMappedInputStream(VMemoryMappedInputStream&& io_rOther) noexcept
    : m_PageSize(io_rOther.m_PageSize), m_MaximumPageCount(io_rOther.m_MaximumPageCount)
{
    TakeOver(io_rOther);
}

VMemoryMappedInputStream& VMemoryMappedInputStream::operator=(VMemoryMappedInputStream&& io_rOther) noexcept
{
    if (this != &io_rOther)
    {
        // The old views must be closed through the old source before TakeOver replaces it.
        Close();
        m_PageSize = io_rOther.m_PageSize;
        m_MaximumPageCount = io_rOther.m_MaximumPageCount;
        TakeOver(io_rOther);
    }
    return *this;
}

VMemoryMappedInputStream::~VMemoryMappedInputStream()
{
    Close();
}

void VMemoryMappedInputStream::TakeOver(VMemoryMappedInputStream& io_rOther) noexcept
{
    // The mapping object itself stays where it is and just changes owner, so the page pointers
    // taken over next remain valid.
    m_Source = std::move(io_rOther.m_Source);
    m_Pages = std::move(io_rOther.m_Pages);
    io_rOther.m_Pages.clear();
    m_Position = std::exchange(io_rOther.m_Position, 0);
    m_bFailed = std::exchange(io_rOther.m_bFailed, false);
    m_Swaps = std::exchange(io_rOther.m_Swaps, 0);
}

bool VMemoryMappedInputStream::Open(boost::filesystem::path const& i_rPath)
{
    // The open test comes first because opening the source again would replace the mapping that
    // the current pages point into.
    if (IsOpen() || !m_Source.Open(i_rPath))
    {
        return false;
    }
    // Reset before MapPage, which counts the first page as a swap.
    m_Swaps = 0;
    m_Position = 0;
    m_bFailed = false;
    MapPage(0, m_Source.FileLength());
    return true;
}

bool VMemoryMappedInputStream::Size(TUInt64& o_rSize) const
{
    if (!IsOpen())
    {
        return false;
    }
    o_rSize = m_Source.FileLength();
    return true;
}

bool VMemoryMappedInputStream::GetPosition(TUInt64& o_rPosition) const
{
    if (!IsOpen())
    {
        return false;
    }
    o_rPosition = m_Position;
    return true;
}

bool VMemoryMappedInputStream::SetPosition(TUInt64 i_Position)
{
    if (!IsOpen())
    {
        return false;
    }
    m_Position = i_Position;
    // The end itself counts as within the file. Past it an earlier failure stays set, and Read
    // keeps refusing.
    if (m_bFailed && i_Position <= m_Source.FileLength())
    {
        m_bFailed = false;
    }
    return true;
}

bool VMemoryMappedInputStream::Close()
{
    if (!IsOpen())
    {
        return false;
    }
    UnmapAll();
    // Taken before the source closes, after which its length would read 0.
    TUInt64 const PagesInFile = m_Source.FileLength() / m_PageSize + 1;
    LOG_FORMAT(LogCategory(), Debug, "VMemoryMappedInputStream stats: %1% swaps, %2% pages in file.", m_Swaps,
               PagesInFile);
    m_Source.Close();
    return true;
}

bool VMemoryMappedInputStream::ReadAcrossPages(std::byte* o_pBuffer, std::size_t i_Count)
{
    TUInt64 const FileLength = m_Source.FileLength();
    std::size_t Copied = 0;
    while (Copied < i_Count && m_Position < FileLength)
    {
        UpdatePage();
        if (m_Pages.empty() || !m_Pages.front().ContainsPosition(m_Position))
        {
            break; // the page of the position could not be mapped
        }
        VPage const& Page = m_Pages.front();
        // With 3 bytes left in the page and 10 wanted, the first round copies 3 and the next takes
        // up to 7 from the following page.
        std::size_t const Piece =
            static_cast<std::size_t>(std::min<TUInt64>(i_Count - Copied, Page.m_End - m_Position));
        std::memcpy(o_pBuffer + Copied, Page.m_pData + (m_Position - Page.m_Start), Piece);
        m_Position += Piece;
        Copied += Piece;
    }
    if (Copied < i_Count)
    {
        // The bytes already copied stay in the buffer and the position stays advanced past them.
        m_bFailed = true;
        return false;
    }
    return true;
}

void VMemoryMappedInputStream::UpdatePage()
{
    if (m_Pages.empty())
    {
        ASSERT_WARN(!m_Pages.empty());
        MapCurrentPage();
        return;
    }
    if (m_Pages.front().ContainsPosition(m_Position))
    {
        return;
    }
    auto const Found = std::find_if(m_Pages.begin() + 1, m_Pages.end(),
                                    [this](VPage const& i_rPage) { return i_rPage.ContainsPosition(m_Position); });
    if (Found != m_Pages.end())
    {
        // Moves the found page to the front and keeps the order of the rest: A, B, C with C found
        // becomes C, A, B.
        std::rotate(m_Pages.begin(), Found, Found + 1);
    }
    else
    {
        MapCurrentPage();
    }
}

void VMemoryMappedInputStream::MapCurrentPage()
{
    TUInt64 const FileLength = m_Source.FileLength();
    // Rounds down to a page boundary. With 2 MiB pages in a 5 MiB file, a position just past 4 MiB
    // gives offset 4 MiB and length 1 MiB.
    TUInt64 const Offset = m_Position - m_Position % m_PageSize;
    TUInt64 const Length = Offset < FileLength ? std::min(m_PageSize, FileLength - Offset) : 0;
    MapPage(Offset, Length);
}

void VMemoryMappedInputStream::MapPage(TUInt64 i_Offset, TUInt64 i_Length)
{
    ASSERT_WARN(m_Source.IsOpen());
    // The last page is the least recently used. It goes before the new view is made, so the limit
    // also holds during the mapping.
    if (!m_Pages.empty() && m_Pages.size() >= m_MaximumPageCount)
    {
        m_Source.CloseView(m_Pages.back().m_pData);
        m_Pages.pop_back();
    }
    std::byte const* const pData = m_Source.MakeReadOnlyView(i_Offset, i_Length);
    ASSERT_WARN(pData);
    if (pData != nullptr)
    {
        m_Pages.insert(m_Pages.begin(), VPage{i_Offset, i_Offset + i_Length, pData, i_Length});
    }
    ++m_Swaps;
}

void VMemoryMappedInputStream::UnmapAll()
{
    for (VPage const& Page : m_Pages)
    {
        m_Source.CloseView(Page.m_pData);
    }
    m_Pages.clear();
}
} // namespace UtilsFileSystem
