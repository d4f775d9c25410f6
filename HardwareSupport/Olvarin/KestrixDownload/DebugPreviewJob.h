// KestrixDownload::VDebugPreviewJob: transfers a session's preview and prints it on standard output, one line
// per sample: its time in seconds, "s ", its accelerometer magnitude in m/s^2, "m/s^2". The preview cache lives
// in a private temporary directory of its own, removed when the job ends. Threads as VKestrixJob; the lines are
// written from the thread that delivers the transfer's end.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTransferJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionPreviewHandler.h"

#include <boost/filesystem/path.hpp>

#include <ostream>

namespace KestrixDownload
{
class VDebugPreviewJob : public VKestrixTransferJob<KestrixUsb::VTransferSessionPreviewHandler>
{
public:
    VDebugPreviewJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                     ZEL::IKestrixUuid const& i_rSessionUuid);

    // Makes the cache directory (a failure ends the job with its result) and starts the transfer.
    void Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor) override;

private:
    void OnTransferProgress(std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpTransferHandler);
    void OnTransferComplete(std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpTransferHandler);

    ZEL::IKestrixUuid const m_SessionUuid;
    boost::filesystem::path m_CacheDirectory; // set by Execute before the transfer starts
};

// Writes the samples of a preview cache reader as the job's lines, flushing after each; returns their number.
std::size_t WritePreviewLines(KestrixUsb::VTransferCacheReader& io_rReader, std::ostream& o_rStream);
} // namespace KestrixDownload
