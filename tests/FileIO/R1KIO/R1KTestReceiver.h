// A frame receiver for the R1K reader tests: records the counts it is told, the samples it is asked
// for and their bytes; gives buffers unless told to have every sample skipped.
#pragma once

#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <map>
#include <utility>
#include <vector>

namespace R1KTest
{
    using FileIOTest::TBytes;

    class VRecordingReceiver : public R1KIO::VMasterFrameImport
    {
    public:
        explicit VRecordingReceiver(bool i_bGiveBuffers) : m_bGiveBuffers(i_bGiveBuffers) {}

        void SetSourceFrameCount(std::size_t i_Source, ZEL::TUInt32 i_Count) override { m_Counts[i_Source] = i_Count; }
        char* FrameBuffer(std::size_t i_Source, std::size_t i_SampleIndex, ZEL::TUInt32 i_ByteCount) override
        {
            m_Asked.push_back({i_Source, i_SampleIndex});
            if (!m_bGiveBuffers)
            {
                return nullptr;
            }
            TBytes& rBlock = m_Blocks[{i_Source, i_SampleIndex}];
            rBlock.assign(i_ByteCount, 0);
            return reinterpret_cast< char* >(rBlock.data());
        }

        void Clear()
        {
            m_Counts.clear();
            m_Asked.clear();
            m_Blocks.clear();
        }

        bool m_bGiveBuffers;
        std::map< std::size_t, ZEL::TUInt32 > m_Counts;
        std::vector< std::pair< std::size_t, std::size_t > > m_Asked;
        std::map< std::pair< std::size_t, std::size_t >, TBytes > m_Blocks;
    };
}
