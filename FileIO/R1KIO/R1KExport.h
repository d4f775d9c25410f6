// Writes R1K data files: open with the master frame period and the source sets, one WriteFrame per
// master frame, then Close. One thread at a time; the frame supplier is called on that thread.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "FileIO/R1KIO/R1KMasterFrameExport.h"
#include "FileIO/R1KIO/R1KSourceInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace R1KIO
{
    class VR1KExportImpl;

    class VR1KExport
    {
    public:
        VR1KExport();
        VR1KExport(VR1KExport const&) = delete;
        VR1KExport& operator=(VR1KExport const&) = delete;
        VR1KExport(VR1KExport&&) noexcept;
        VR1KExport& operator=(VR1KExport&&) noexcept;
        // Closes an open file normally.
        ~VR1KExport();

        // Closes any open file normally (its result is dropped), then creates i_rPath and writes its header
        // block. True when the new file is open; otherwise no file is open and what the failed open wrote
        // stays on disk.
        bool Open(std::string const& i_rPath, ZEL::ITick135MHz i_FramePeriod, std::vector< VSourceInfo > const& i_rSources);

        // Writes one frame pulled from i_rMasterFrame, numbered i_FrameNumber (taken as u32). False when no
        // file is open or the frame could not be written; after a failure the file stays unfinished.
        bool WriteFrame(int i_FrameNumber, VMasterFrameExport const& i_rMasterFrame);

        // Finishes and closes the open file; no file is open afterwards. True only when the index table,
        // the frame count, the index position and the close all succeeded; false when none was open.
        bool Close();

        bool IsOpen() const;

    private:
        std::shared_ptr< VR1KExportImpl > m_pImpl;
    };
}
