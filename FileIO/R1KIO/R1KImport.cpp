/*
 * Forwards each call to one implementation object that exists from construction on, whether or not
 * a file is open. Results come back through the caller's references, and frame data goes straight
 * to the receiver passed in. The destructor closes explicitly instead of relying on the shared
 * pointer's last owner.
 */
#include "FileIO/R1KIO/R1KImport.h"

#include "FileIO/R1KIO/R1KImportImpl.h"

#include <utility>

namespace R1KIO
{
    // Created here rather than in Open, so the methods below can use the pointer without a null
    // test.
    VR1KImport::VR1KImport(unsigned i_Unused) : m_pImpl(std::make_shared< VR1KImportImpl >(i_Unused)) {}

    VR1KImport::~VR1KImport()
    {
        m_pImpl->Close();
    }

    bool VR1KImport::Open(std::string i_Path, bool i_bRebuildIndexTable)
    {
        return m_pImpl->Open(std::move(i_Path), i_bRebuildIndexTable);
    }

    void VR1KImport::Close()
    {
        m_pImpl->Close();
    }

    bool VR1KImport::IsOpen() const
    {
        return m_pImpl->IsOpen();
    }

    ZEL::ITick135MHz VR1KImport::FramePeriod() const
    {
        return m_pImpl->FramePeriod();
    }

    unsigned VR1KImport::NumberOfSources() const
    {
        // The number returned counts source sets, not the single sources within them.
        return m_pImpl->NumberOfSourceSets();
    }

    void VR1KImport::Sources(std::vector< VSourceInfo >& o_rSources) const
    {
        m_pImpl->Sources(o_rSources);
    }

    unsigned VR1KImport::NumberOfFrames() const
    {
        return m_pImpl->NumberOfFrames();
    }

    bool VR1KImport::FrameNumberInclusiveRange(unsigned& o_rFirst, unsigned& o_rLast) const
    {
        return m_pImpl->FrameNumberInclusiveRange(o_rFirst, o_rLast);
    }

    void VR1KImport::FrameNumbers(std::vector< unsigned >& o_rFrameNumbers) const
    {
        m_pImpl->FrameNumbers(o_rFrameNumbers);
    }

    bool VR1KImport::ReadFrameByIndex(unsigned i_Index, VMasterFrameImport& io_rReceiver) const
    {
        // Const protects only the pointer, so reading may still change the implementation's state.
        return m_pImpl->ReadFrameByIndex(i_Index, io_rReceiver);
    }

    bool VR1KImport::ReadFrame(unsigned i_FrameNumber, VMasterFrameImport& io_rReceiver) const
    {
        return m_pImpl->ReadFrame(i_FrameNumber, io_rReceiver);
    }

    void VR1KImport::GetErrors(std::vector< std::string >& o_rErrors) const
    {
        // Emptied first, so messages from an earlier call do not remain in the caller's list.
        o_rErrors.clear();
        m_pImpl->GetErrors(o_rErrors);
    }
}
