/*
 * Holds the open file as a pointer that is null whenever no file is open, and forwards the work to
 * the implementation behind it.
 */
#include "FileIO/R1KIO/R1KExport.h"

#include "FileIO/R1KIO/R1KExportImpl.h"

#include <utility>

namespace R1KIO
{
    VR1KExport::VR1KExport() = default;
    VR1KExport::VR1KExport(VR1KExport&&) noexcept = default;
    VR1KExport& VR1KExport::operator=(VR1KExport&&) noexcept = default;
    VR1KExport::~VR1KExport() = default;

    bool VR1KExport::Open(std::string const& i_rPath, ZEL::ITick135MHz i_FramePeriod,
                          std::vector< VSourceInfo > const& i_rSources)
    {
        Close();
        auto pImpl = std::make_shared< VR1KExportImpl >(i_rPath, i_FramePeriod, i_rSources);
        if (!pImpl->Open())
        {
            return false;
        }
        // Stored only after a successful open, so a failed one leaves IsOpen false.
        m_pImpl = std::move(pImpl);
        return true;
    }

    bool VR1KExport::WriteFrame(int i_FrameNumber, VMasterFrameExport const& i_rMasterFrame)
    {
        // A negative number wraps: -1 is stored as 4294967295.
        return m_pImpl && m_pImpl->WriteFrame(static_cast< ZEL::TUInt32 >(i_FrameNumber), i_rMasterFrame);
    }

    bool VR1KExport::Close()
    {
        // Detached before closing, so the object counts as closed even when finishing the file
        // fails.
        std::shared_ptr< VR1KExportImpl > pImpl = std::move(m_pImpl);
        m_pImpl.reset();
        return pImpl && pImpl->Close(false);
    }

    bool VR1KExport::IsOpen() const
    {
        return m_pImpl != nullptr;
    }
}
