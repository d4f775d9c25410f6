// A synthetic frame supplier for the R1K writer tests: per source set either a list of sample blocks
// or a failing block count.
#pragma once

#include "FileIO/R1KIO/R1KMasterFrameExport.h"
#include "tests/FileIO/FileIOTestSupport.h"

#include <optional>
#include <vector>

namespace R1KTest
{
    using FileIOTest::TBytes;
    using TBlocks = std::optional< std::vector< TBytes > >; // nullopt: SourceFrameCount fails

    // Answers from a script fixed at construction how many samples a source set has and where the
    // bytes of one sample lie. Both methods check their indices before using them and leave the
    // outputs alone when they return false. The pointers handed out lead into m_Sources, so they
    // hold only while the supplier lives.
    class VScriptedSupplier : public R1KIO::VMasterFrameExport
    {
    public:
        explicit VScriptedSupplier(std::vector< TBlocks > i_Sources) : m_Sources(std::move(i_Sources)) {}

        // An empty list succeeds with count 0; a source index past the end fails just like
        // nullopt.
        bool SourceFrameCount(std::size_t i_Source, std::size_t& o_rCount) const override
        {
            if (i_Source >= m_Sources.size() || !m_Sources[i_Source])
            {
                return false;
            }
            o_rCount = m_Sources[i_Source]->size();
            return true;
        }

        bool Frame(std::size_t i_Source, std::size_t i_Index, char const*& o_rpBuffer,
                   std::size_t& o_rByteCount) const override
        {
            if (i_Source >= m_Sources.size() || !m_Sources[i_Source] || i_Index >= m_Sources[i_Source]->size())
            {
                return false;
            }
            TBytes const& rBlock = (*m_Sources[i_Source])[i_Index];
            // An empty block is still a success: null pointer and byte count 0.
            o_rpBuffer = rBlock.empty() ? nullptr : reinterpret_cast< char const* >(rBlock.data());
            o_rByteCount = rBlock.size();
            return true;
        }

    private:
        std::vector< TBlocks > m_Sources;
    };
}
