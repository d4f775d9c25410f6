// Feeds arbitrary bytes to the R1K read side: the source-info header reader, the frame index reader and
// the sample-block reader must fail cleanly on any input, never read past it or exhaust memory.
#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/R1KIO/R1KSourceInfoHeader.h"
#include "FileIO/RnKIO/RnKIndexTable.h"

#include "Core/IOInterface/ZELSimpleStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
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
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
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
    return 0;
}
