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
            FramesInThisMasterFrame = 0;
        }
        m_FramesToWrite = FramesInThisMasterFrame;
    }

    ZEL::TUInt32 VDataHolderSourceFrame::ExtraDataFieldForHeader() const
    {
        if (m_pMasterFrameToWrite == nullptr || m_FramesToWrite > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return 0;
        }
        return static_cast< ZEL::TUInt32 >(m_FramesToWrite);
    }

    void VDataHolderSourceFrame::InstallDataToRead(VMasterFrameImport& io_rMasterFrame, std::size_t i_Source)
    {
        m_pMasterFrameToRead = &io_rMasterFrame;
        m_SourceToRead = i_Source;
        m_SampleToRead = 0;
        m_SampleLimit = std::numeric_limits< std::size_t >::max();
        m_BlockEnd = std::numeric_limits< ZEL::TUInt64 >::max();
    }

    void VDataHolderSourceFrame::ReadExtraDataField(ZEL::TUInt32 i_Count)
    {
        m_SampleLimit = m_SampleToRead + i_Count;
        if (m_pMasterFrameToRead != nullptr && i_Count <= MAX_REPORTED_SAMPLE_COUNT)
        {
            m_pMasterFrameToRead->SetSourceFrameCount(m_SourceToRead, i_Count);
        }
    }
}
