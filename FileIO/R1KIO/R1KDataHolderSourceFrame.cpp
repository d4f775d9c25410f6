/*
 * Prepares one source set for writing by fetching its block count once, so that the delimiter
 * value and the write loop agree on it.
 */
#include "FileIO/R1KIO/R1KDataHolderSourceFrame.h"

#include "FileIO/R1KIO/R1KDataFormats.h"

namespace R1KIO
{
    VDataHolderSourceFrame::VDataHolderSourceFrame() : m_FormatInfo(SourceFrameFormat()) {}

    void VDataHolderSourceFrame::InstallDataToWrite(VMasterFrameExport const& i_rMasterFrame, std::size_t i_Source)
    {
        m_pMasterFrameToWrite = &i_rMasterFrame;
        m_SourceToWrite = i_Source;
        std::size_t const SourceIndex = i_Source;
        std::size_t FramesInThisMasterFrame = 0;
        if (!VERIFY_WARN(i_rMasterFrame.SourceFrameCount( SourceIndex, FramesInThisMasterFrame)))
        {
            // A failed call may have altered the count before returning, so it is reset.
            FramesInThisMasterFrame = 0;
        }
        m_FramesToWrite = FramesInThisMasterFrame;
    }

    ZEL::TUInt32 VDataHolderSourceFrame::ExtraDataFieldForHeader() const
    {
        // The size test comes before the cast, which would otherwise turn 4294967296 into 0
        // unnoticed.
        if (m_pMasterFrameToWrite == nullptr || m_FramesToWrite > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return 0;
        }
        return static_cast< ZEL::TUInt32 >(m_FramesToWrite);
    }
}
