// KestrixDownload::VDebugDownloadJob: the job manager's debug download: transfers every record of one stored session
// into cache files in the output directory and dumps their raw contents as CSV files there (WriteDebugDumps), named
// after the job's text, or the session uuid when the text is empty. The cache files stay. Threads as VKestrixJob;
// the dumps are written on the thread that delivers the transfer's end.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/SessionDataJob.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace KestrixDownload
{
class VDebugDownloadJob : public VSessionDataJob
{
public:
    struct VArguments
    {
        ZEL::IKestrixUuid m_Session{};
        boost::filesystem::path m_OutputDirectory;
        std::string m_Text; // the files' name prefix
    };

    // Ok, or InvalidValue for a text holding "/" or NUL (it would name files outside the directory).
    static ZEL::IResult CheckArguments(VArguments const& i_rArguments);

    // The arguments passed CheckArguments.
    VDebugDownloadJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                      VArguments i_Arguments);

    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override;

private:
    ZEL::IResult ProcessTransfer(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                                 ZEL::IResult i_TransferResult) override;

    boost::filesystem::path const m_OutputDirectory;
    std::string const m_Stem;
};
} // namespace KestrixDownload
