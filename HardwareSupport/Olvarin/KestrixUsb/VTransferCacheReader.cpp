/*
 * Refills a block in memory from a cache file and lets ReadValue take typed values out of it.
 * ReadValue tries the block first and calls BufferSamples when that fails, then tries again.
 * Running out of values leaves the file open, while a failed size, position, memory or read
 * request goes through Disable, after which the reader yields nothing more.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include "Utils/UtilsIO/InputStreamSeekable.h"

#include <algorithm>
#include <new>
#include <utility>

namespace KestrixUsb
{
namespace
{
constexpr std::size_t s_PageSizeMiB = 16;
constexpr TUInt32 s_PageCount = 2;
} // namespace

VTransferCacheReader::VTransferCacheReader(boost::filesystem::path const& i_rPath, TUInt64 i_ValuesPerFill)
    : m_pStream(UtilsFileSystem::InputStreamSeekable(i_rPath, s_PageSizeMiB, s_PageCount, true)),
      m_BlockReader(ZEL::MakeStreamWrapper(m_Buffer, 0)), m_ValuesPerFill(i_ValuesPerFill)
{
}

// The block reader works on the buffer it was built on, so it is first built on this object's own
// m_Buffer and then takes over the other's contents by assignment.
VTransferCacheReader::VTransferCacheReader(VTransferCacheReader&& io_rOther) noexcept
    : m_pStream(std::move(io_rOther.m_pStream)), m_BlockReader(ZEL::MakeStreamWrapper(m_Buffer, 0)),
      m_ValuesPerFill(io_rOther.m_ValuesPerFill), m_FileSize(io_rOther.m_FileSize)
{
    m_BlockReader = std::move(io_rOther.m_BlockReader); // moves the block, its position and flag
    io_rOther.Disable();
}

VTransferCacheReader& VTransferCacheReader::operator=(VTransferCacheReader&& io_rOther) noexcept
{
    // Without this check a self-assignment would end in Disable and drop the reader's own file.
    if (this != &io_rOther)
    {
        m_pStream = std::move(io_rOther.m_pStream);
        m_BlockReader = std::move(io_rOther.m_BlockReader);
        m_ValuesPerFill = io_rOther.m_ValuesPerFill;
        m_FileSize = io_rOther.m_FileSize;
        io_rOther.Disable();
    }
    return *this;
}

VTransferCacheReader::~VTransferCacheReader() = default;

void VTransferCacheReader::Disable() noexcept
{
    m_pStream.reset();
    m_Buffer.clear();
    m_BlockReader.SetPosition(1); // beyond the empty block: sets the failure flag
    m_ValuesPerFill = 0;
    m_FileSize.reset();
}

bool VTransferCacheReader::KnowFileSize()
{
    if (m_FileSize)
    {
        return true;
    }
    TUInt64 Size = 0;
    if (m_pStream == nullptr || !m_pStream->Size(Size))
    {
        Disable();
        return false;
    }
    m_FileSize = Size;
    return true;
}

// Counts from the start of the file, not from the current position: 100 bytes hold 16 values of 6
// bytes, and the 4 left over do not count.
TUInt64 VTransferCacheReader::ValueCount(std::size_t i_ValueSize)
{
    if (i_ValueSize == 0 || !KnowFileSize())
    {
        return 0;
    }
    return *m_FileSize / i_ValueSize;
}

bool VTransferCacheReader::BufferSamples(std::size_t i_ValueSize)
{
    if (m_pStream == nullptr || i_ValueSize == 0)
    {
        return false;
    }
    if (!KnowFileSize())
    {
        return false;
    }
    TUInt64 const Size = *m_FileSize;
    TUInt64 Position = 0;
    if (!m_pStream->GetPosition(Position))
    {
        Disable();
        return false;
    }
    if (Position >= Size)
    {
        return false; // the file is used up
    }
    // With 11250 values per fill and 6-byte values, a full block is 67500 bytes; with 100 bytes
    // left it is 16 values, and the next refill finds 4 bytes and stops.
    TUInt64 const Count = std::min<TUInt64>(m_ValuesPerFill, (Size - Position) / i_ValueSize);
    if (Count == 0)
    {
        return false; // fewer bytes left than one value
    }
    try
    {
        m_Buffer.resize(static_cast<std::size_t>(Count * i_ValueSize));
    }
    catch (std::bad_alloc const&)
    {
        Disable();
        return false;
    }
    // Puts the block reader back at the start, so that ReadValue's next try takes the first value
    // of the new block.
    m_BlockReader.SetPosition(0);
    if (!m_pStream->Read(m_Buffer.data(), m_Buffer.size()))
    {
        Disable(); // the block holds no values of the file
        return false;
    }
    return true;
}
} // namespace KestrixUsb
