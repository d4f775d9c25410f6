// Reads R1K data files: open (optionally rebuilding the index of an unfinished file), then the header's
// frame period and source sets, the frame numbers, and any frame delivered sample by sample to a
// receiver. Failures return false; GetErrors tells why. One thread at a time; the receiver is called on
// that thread, within ReadFrameByIndex and ReadFrame only.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "FileIO/R1KIO/R1KMasterFrameImport.h"
#include "FileIO/R1KIO/R1KSourceInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace R1KIO
{
    class VR1KImportImpl;

    class VR1KImport
    {
    public:
        // The argument has no effect. Constructed closed.
        explicit VR1KImport(unsigned i_Unused = 0);
        VR1KImport(VR1KImport const&) = delete;
        VR1KImport& operator=(VR1KImport const&) = delete;
        // Closes, then releases the reader.
        ~VR1KImport();

        // Opens the file and reads its header block and index. i_bRebuildIndexTable lets a file whose
        // index was never written (its writer stopped) open by scanning its frames. Nothing of a file read
        // before carries over but the error list. False when a file is already open, the file cannot be
        // opened (no error text), it starts with the reserved tag (no text), its version is 3 or more, its
        // header is malformed, or its index is missing (without the rebuild) or disagrees with the header.
        bool Open(std::string i_Path, bool i_bRebuildIndexTable);
        void Close();
        bool IsOpen() const;

        ZEL::ITick135MHz FramePeriod() const;
        unsigned NumberOfSources() const;
        void Sources(std::vector< VSourceInfo >& o_rSources) const;
        unsigned NumberOfFrames() const;
        // First and last frame numbers of the index; false (first 1, last 0) without frames.
        bool FrameNumberInclusiveRange(unsigned& o_rFirst, unsigned& o_rLast) const;
        void FrameNumbers(std::vector< unsigned >& o_rFrameNumbers) const;

        // Reads the frame at index i_Index, or numbered i_FrameNumber, into io_rReceiver. False when it is
        // not in the index or cannot be read whole; samples delivered before a failure stay delivered.
        bool ReadFrameByIndex(unsigned i_Index, VMasterFrameImport& io_rReceiver) const;
        bool ReadFrame(unsigned i_FrameNumber, VMasterFrameImport& io_rReceiver) const;

        // Replaces o_rErrors with every error text of this reader, oldest first.
        void GetErrors(std::vector< std::string >& o_rErrors) const;

    private:
        std::shared_ptr< VR1KImportImpl > m_pImpl;
    };
}
