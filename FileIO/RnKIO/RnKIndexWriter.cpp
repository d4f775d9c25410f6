/*
 * Collects index entries as raw bytes in one memory block and moves the block to an unlinked
 * temporary file when an entry arrives and finds it full. Write later emits the count, the spilled
 * bytes and then the block, which keeps insertion order because spills are appended oldest first.
 * Reset belongs before the first AddItem, since it drops all entries and sets the path whose
 * directory receives the spill file.
 */
#include "FileIO/RnKIO/RnKIndexWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace RnKIO
{
    namespace
    {
        // Spilled entries are copied back in steps of this many bytes.
        constexpr std::size_t s_CopyBytes = 1 << 16;

        // Writes all of the bytes, going on after short writes; false with errno set.
        bool WriteAll(int i_Descriptor, char const* i_pBytes, std::size_t i_Count)
        {
            while (i_Count != 0)
            {
                ssize_t const Written = ::write(i_Descriptor, i_pBytes, i_Count);
                // Interrupted before any byte was written, so the same range is tried again.
                if (Written < 0 && errno == EINTR)
                    continue;
                if (Written <= 0)
                {
                    // A return of 0 does not set errno, so a value is supplied for callers that
                    // report it.
                    if (Written == 0)
                        errno = EIO;
                    return false;
                }
                i_pBytes += Written;
                i_Count -= static_cast<std::size_t>(Written);
            }
            return true;
        }
    }

    VIndexWriter::~VIndexWriter()
    {
        CloseSpill();
    }

    void VIndexWriter::Reset(std::string const& i_rOutputPath)
    {
        CloseSpill();
        m_OutputPath = i_rOutputPath;
        // Swapping with an empty vector also releases the block's memory, which clear() would
        // keep.
        std::vector<char>().swap(m_Block);
        m_SpilledEntries = 0;
    }

    bool VIndexWriter::AddItem(ZEL::TUInt32 i_FrameNumber, ZEL::TUInt64 i_Position)
    {
        // Spilling before the append keeps the block at no more than 4096 * 12 = 49152 bytes; the
        // 4097th entry causes the first spill.
        if (m_Block.size() >= BLOCK_ENTRIES * ENTRY_BYTES && !Spill())
            return false;
        if (m_Block.capacity() == 0)
            m_Block.reserve(BLOCK_ENTRIES * ENTRY_BYTES);
        char Entry[ENTRY_BYTES];
        std::memcpy(Entry, &i_FrameNumber, sizeof(i_FrameNumber));
        std::memcpy(Entry + sizeof(i_FrameNumber), &i_Position, sizeof(i_Position));
        m_Block.insert(m_Block.end(), Entry, Entry + ENTRY_BYTES);
        return true;
    }

    bool VIndexWriter::Spill()
    {
        if (m_SpillDescriptor < 0)
        {
            // A short name of its own: the output's name may already be as long as names can be.
            std::string Pattern = (std::filesystem::path(m_OutputPath).parent_path() / ".rnk-index.XXXXXX").string();
            // mkostemp replaces the XXXXXX in place, so Pattern then holds the real name that
            // unlink needs. An output path without a directory puts the file in the working
            // directory.
            m_SpillDescriptor = ::mkostemp(Pattern.data(), O_CLOEXEC);
            if (m_SpillDescriptor < 0)
                return false;
            // Nameless from now on: the file goes with its descriptor.
            ::unlink(Pattern.c_str());
        }
        if (!WriteAll(m_SpillDescriptor, m_Block.data(), m_Block.size()))
            return false;
        // Counted only after the whole block is written, and before clear() discards the size.
        m_SpilledEntries += m_Block.size() / ENTRY_BYTES;
        m_Block.clear();
        return true;
    }

    void VIndexWriter::CloseSpill()
    {
        if (m_SpillDescriptor >= 0)
            ::close(m_SpillDescriptor);
        m_SpillDescriptor = -1;
    }

    bool VIndexWriter::Write(UtilsFileSystem::VFileOutputStream& io_rStream) const
    {
        if (Size() > std::numeric_limits<ZEL::TUInt32>::max())
            return false;
        ZEL::TUInt32 const Count = static_cast<ZEL::TUInt32>(Size());
        if (!io_rStream.Write(&Count, sizeof(Count)))
            return false;
        std::vector<char> Step(std::min<ZEL::TUInt64>(s_CopyBytes, m_SpilledEntries * ENTRY_BYTES));
        ZEL::TUInt64 const SpilledBytes = m_SpilledEntries * ENTRY_BYTES;
        for (ZEL::TUInt64 Done = 0; Done < SpilledBytes;)
        {
            std::size_t const Want = static_cast<std::size_t>(std::min<ZEL::TUInt64>(Step.size(), SpilledBytes - Done));
            // pread takes its own offset and leaves the descriptor's alone, so later spills still
            // append at the end.
            ssize_t const Read = ::pread(m_SpillDescriptor, Step.data(), Want, static_cast<off_t>(Done));
            if (Read < 0 && errno == EINTR)
                continue;
            if (Read <= 0)
            {
                if (Read == 0)
                    errno = EIO;
                return false;
            }
            if (!io_rStream.Write(Step.data(), static_cast<std::size_t>(Read)))
                return false;
            Done += static_cast<ZEL::TUInt64>(Read);
        }
        // The unspilled tail comes last: of 5000 entries, 4096 come from the spill file and 904
        // from here.
        return m_Block.empty() || io_rStream.Write(m_Block.data(), m_Block.size());
    }
}
