// Reads a cache file (session cache files, the preview cache file) back one typed value at a time,
// refilling an in-memory block of whole values from the file when it runs dry. One user (thread) at a
// time; movable, not copyable.
#pragma once

#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELInputStreamSeekable.h"
#include "Core/IOInterface/ZELSimpleStream.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace KestrixUsb
{
// The values one refill loads in the readers the handlers hand out.
inline constexpr TUInt64 CACHE_READER_VALUES_PER_FILL = 11250;

class VTransferCacheReader
{
public:
    // Opens the file at once (IsOpen is false when it cannot be opened); i_ValuesPerFill bounds the
    // values one refill loads (0 reads nothing).
    VTransferCacheReader(boost::filesystem::path const& i_rPath, TUInt64 i_ValuesPerFill);
    // Take over the other reader where it stands; the other is left reading nothing.
    VTransferCacheReader(VTransferCacheReader&& io_rOther) noexcept;
    VTransferCacheReader& operator=(VTransferCacheReader&& io_rOther) noexcept;
    VTransferCacheReader(VTransferCacheReader const&) = delete;
    VTransferCacheReader& operator=(VTransferCacheReader const&) = delete;
    // Closes the file.
    ~VTransferCacheReader();

    // A file is held: it opened and no read of it has failed.
    bool IsOpen() const { return m_pStream != nullptr; }

    // The next value of the file in its binary form (raw little-endian fields, packed): true with the
    // value; false, leaving it untouched, when no further whole value is left (trailing bytes of a
    // partial value are never returned) or the file cannot be read. A failed file read closes the file:
    // that reader then returns false for good.
    template <typename TValue>
    bool ReadValue(TValue& o_rValue)
    {
        while (!ZEL::IO::Read(m_BlockReader, o_rValue))
        {
            if (!BufferSamples(ZEL::IO::Size(o_rValue)))
            {
                return false;
            }
        }
        return true;
    }

    // The whole values of i_ValueSize bytes the file holds from its start (0 when it cannot tell): a size to
    // reserve before reading a file whole.
    TUInt64 ValueCount(std::size_t i_ValueSize);

private:
    using TBlockReader = SimpleStreamDetail::ISimpleStreamAdapter<std::vector<unsigned char>&>;

    // Loads the next block of whole values of i_ValueSize bytes; false when none is left or the read
    // failed (the reader then drops its file and block).
    bool BufferSamples(std::size_t i_ValueSize);
    // Asks the file's size once; false (the reader disabled) when the file cannot tell it.
    bool KnowFileSize();
    // Leaves the reader with no file, an empty block and the block reader failed.
    void Disable() noexcept;

    std::unique_ptr<ZEL::IInputStreamSeekable> m_pStream;
    std::vector<unsigned char> m_Buffer;
    TBlockReader m_BlockReader;
    TUInt64 m_ValuesPerFill;
    // The file's size, asked once at the first refill: a cache file is read once it is complete, and asking
    // the buffered file stream again would discard its buffer at every refill.
    std::optional<TUInt64> m_FileSize;
};
} // namespace KestrixUsb
