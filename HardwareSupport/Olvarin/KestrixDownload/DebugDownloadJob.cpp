/*
 * Downloads a stored session and leaves both its cache files and their CSV dumps behind. Execute
 * starts the transfer and ProcessTransfer handles its end; both use the same directory and stem,
 * so the two sets of files lie side by side.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DebugDownloadJob.h"

#include "HardwareSupport/Olvarin/KestrixDownload/DebugDumps.h"

#include <limits>
#include <utility>

namespace KestrixDownload
{
ZEL::IResult VDebugDownloadJob::CheckArguments(VArguments const& i_rArguments)
{
    // The explicit length 2 keeps the NUL in the search set; without it the string would end after
    // the slash. Empty text passes, since the constructor then uses the uuid.
    return i_rArguments.m_Text.find_first_of(std::string("/\0", 2)) == std::string::npos ? ZEL::Result::Ok
                                                                                           : ZEL::Result::InvalidValue;
}

VDebugDownloadJob::VDebugDownloadJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                                     VArguments i_Arguments)
    : VSessionDataJob(std::move(i_pJobServices), i_JobId, i_Arguments.m_Session),
      m_OutputDirectory(std::move(i_Arguments.m_OutputDirectory)),
      m_Stem(i_Arguments.m_Text.empty() ? ZEL::KestrixUuidToString(i_Arguments.m_Session) : i_Arguments.m_Text)
{
}

void VDebugDownloadJob::Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    StartDataTransfer(i_pSensor, 0, std::numeric_limits<TInt32>::max(), m_OutputDirectory, m_Stem);
}

ZEL::IResult VDebugDownloadJob::ProcessTransfer(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                                                ZEL::IResult i_TransferResult)
{
    // A failed transfer keeps its own result, and no dumps are written.
    if (!i_TransferResult)
        return i_TransferResult;
    return WriteDebugDumps(i_rTransfer, m_OutputDirectory / m_Stem);
}
} // namespace KestrixDownload
