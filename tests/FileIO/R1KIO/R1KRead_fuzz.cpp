// Feeds arbitrary bytes to the R1K read side: the source-info header reader, the frame index reader,
// the sample-block reader and the whole file reader (opened with the index rebuild for odd lengths, then
// every frame read) must fail cleanly on any input, never read past it or exhaust memory.
#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"
#include "FileIO/R1KIO/R1KImport.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/R1KIO/R1KSourceInfoHeader.h"
#include "FileIO/RnKIO/RnKIndexTable.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELSimpleStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Damaged input fails many warning checks: they are expected here, not worth printing.
    class VQuietWarnings : public IAssertHandler
    {
    public:
        void HandleAssert(char const*, char const*, int) override {}
    };

    class VSinkReceiver : public R1KIO::VMasterFrameImport
    {
    public:
        void SetSourceFrameCount(std::size_t, ZEL::TUInt32) override {}
        char* FrameBuffer(std::size_t, std::size_t i_SampleIndex, ZEL::TUInt32 i_ByteCount) override
        {
            if (i_SampleIndex % 2 == 1 || i_ByteCount > (1u << 20))
            {
                return nullptr; // skipped
            }
            m_Buffer.resize(i_ByteCount);
            return m_Buffer.data();
        }

    private:
        std::vector< char > m_Buffer;
    };

    // The input as a file the reader can open by path: an in-memory file, rewritten for each input.
    std::string InputAsFile(std::uint8_t const* i_pData, std::size_t i_Size)
    {
        static int const s_Fd = ::memfd_create("r1k-fuzz", 0);
        if (s_Fd < 0 || ::ftruncate(s_Fd, 0) != 0)
        {
            return {};
        }
        std::size_t Done = 0;
        while (Done < i_Size)
        {
            ssize_t const Written = ::pwrite(s_Fd, i_pData + Done, i_Size - Done, static_cast< off_t >(Done));
            if (Written <= 0)
            {
                return {};
            }
            Done += static_cast< std::size_t >(Written);
        }
        return "/proc/self/fd/" + std::to_string(s_Fd);
    }

    // Opens with or without the index rebuild as the input says (each open costs the file stream's
    // large buffer, which dominates a run under the sanitizers), then reads every frame.
    void ReadWholeFile(std::string const& i_rPath, bool i_bRebuild, VSinkReceiver& io_rReceiver)
    {
        constexpr unsigned MAX_FRAMES_READ = 4096;
        R1KIO::VR1KImport Import;
        if (!Import.Open(i_rPath, i_bRebuild))
        {
            return;
        }
        std::vector< R1KIO::VSourceInfo > Sources;
        Import.Sources(Sources);
        for (unsigned Index = 0; Index < Import.NumberOfFrames() && Index < MAX_FRAMES_READ; ++Index)
        {
            Import.ReadFrameByIndex(Index, io_rReceiver);
        }
        unsigned First = 0;
        unsigned Last = 0;
        if (Import.FrameNumberInclusiveRange(First, Last))
        {
            Import.ReadFrame(Last, io_rReceiver);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
    static VQuietWarnings s_Quiet;
    static IAssertHandler* const s_pPrevious = DebugServices::SetAssertWarnHandler(&s_Quiet);
    static_cast< void >(s_pPrevious);
    std::vector< unsigned char > Bytes(i_pData, i_pData + i_Size);

    auto HeaderStream = ZEL::MakeStreamWrapper(Bytes, 0);
    R1KIO::VSourceInfoHeader Header;
    Header.ReadFromStream(HeaderStream);

    for (bool b64Bit : {true, false})
    {
        auto TableStream = ZEL::MakeStreamWrapper(Bytes, 0);
        RnKIO::VIndexTable Table;
        Table.Set64Bit(b64Bit);
        Table.Read(TableStream);
    }

    VSinkReceiver Receiver;
    R1KIO::VDataHolderSourceFrame Holder;
    Holder.InstallDataToRead(Receiver, 0);
    auto BlockStream = ZEL::MakeStreamWrapper(Bytes, 0);
    for (int Pass = 0; Pass < 64 && Holder.ReadSome(BlockStream, Holder.FormatInfo().m_ItemFormats); ++Pass)
    {
    }

    std::string const Path = InputAsFile(i_pData, i_Size);
    if (!Path.empty())
    {
        ReadWholeFile(Path, i_Size % 2 == 1, Receiver);
    }
    return 0;
}
