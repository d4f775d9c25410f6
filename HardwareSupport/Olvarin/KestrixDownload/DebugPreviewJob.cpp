/*
 * Fetches the preview of one session into a private temporary directory and prints it to standard
 * output. Execute only starts the transfer; the printing, the removal of the files and the end of
 * the job happen in OnTransferComplete. When no transfer was started that callback cannot be
 * counted on, so Execute ends the job itself on those paths.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DebugPreviewJob.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "Utils/UtilsFileSystem/PrivateTemporaryDirectory.h"

#include <functional>
#include <iostream>
#include <limits>
#include <utility>

namespace KestrixDownload
{
std::size_t WritePreviewLines(KestrixUsb::VTransferCacheReader& io_rReader, std::ostream& o_rStream)
{
    std::size_t count = 0;
    ZEL::IKestrixPreviewSample Sample;
    while (io_rReader.ReadValue(Sample))
    {
        // std::endl flushes after each value, so every line is passed on at once.
        o_rStream << Sample.m_Tick.ToSeconds() << "s " << ZEL::KestrixConvertAccelerometer(Sample.m_AccelerometerMagnitude)
                  << "m/s^2" << std::endl;
        ++count;
    }
    return count;
}

VDebugPreviewJob::VDebugPreviewJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId,
                                   ZEL::IKestrixUuid const& i_rSessionUuid)
    : VKestrixTransferJob(std::move(i_pJobServices), i_JobId), m_SessionUuid(i_rSessionUuid)
{
}

void VDebugPreviewJob::Execute(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> i_pSensor)
{
    // Checked before the directory is made, so an early cancel leaves nothing to remove.
    if (CancelRequested())
    {
        End(ZEL::Result::Canceled);
        return;
    }
    if (ZEL::IResult const Made = UtilsFileSystem::MakePrivateTemporaryDirectory("kestrix-preview-", m_CacheDirectory);
        !Made)
    {
        End(Made);
        return;
    }
    boost::filesystem::path const CachePath =
        m_CacheDirectory / (ZEL::KestrixUuidToString(m_SessionUuid) + ".preview.bin");
    using std::placeholders::_1;
    // The bound callbacks hold this shared pointer, which keeps the job alive for as long as the
    // transfer may call it.
    auto const pThis = ZEL::Shared(this);
    // A cancel can still arrive after the check at the top, so starting is made conditional on it
    // once more.
    bool const bStarted = StartTransferUnlessCanceled(i_pSensor, [&](KestrixUsb::VKestrixUsbDevice& io_rSensor) {
        return KestrixUsb::VTransferSessionPreviewHandler::StartTransfer(
            io_rSensor, m_SessionUuid, CachePath, std::bind(&VDebugPreviewJob::OnTransferComplete, pThis, _1),
            std::bind(&VDebugPreviewJob::OnTransferProgress, pThis, _1));
    });
    if (!bStarted)
    {
        UtilsFileSystem::RemoveDirectoryTree(m_CacheDirectory);
        End(ZEL::Result::Canceled);
    }
}

void VDebugPreviewJob::OnTransferProgress(
    std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpTransferHandler)
{
    CheckTransfer(i_rpTransferHandler);
    TInt32 const Total = i_rpTransferHandler->TotalItemCount();
    TInt32 const Received = i_rpTransferHandler->TransferredItemCount();
    // An empty transfer counts as finished, which also avoids dividing zero by zero. The casts
    // keep the fraction: 50 of 200 items give 0.25, where integer division would give 0.
    SetProgress(Total == 0 ? 1.0f : float(Received) / float(Total));
}

void VDebugPreviewJob::OnTransferComplete(
    std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> const& i_rpTransferHandler)
{
    ReleaseTransfer(i_rpTransferHandler);
    ZEL::IResult Result = ZEL::Result::Ok;
    // Result goes in as Ok and comes back with the transfer's outcome, which decides whether
    // anything is printed.
    i_rpTransferHandler->Complete(Result, std::numeric_limits<TUInt32>::max());
    if (Result)
    {
        // An exception while printing becomes a result, so the removal and End below still run.
        Result = ResultCatchingExceptions("Printing a preview", [&] {
            KestrixUsb::VTransferCacheReader Reader = i_rpTransferHandler->PreviewCacheReader();
            if (Reader.IsOpen())
                WritePreviewLines(Reader, std::cout);
            SetProgress(1.0f);
            return ZEL::IResult(ZEL::Result::Ok);
        });
    }
    // Runs after success and failure alike. The reader is local to the lambda above and is already
    // destroyed, and the files are removed before End reports the job as over.
    i_rpTransferHandler->RemovePreviewCache();
    UtilsFileSystem::RemoveDirectoryTree(m_CacheDirectory);
    End(Result);
}
} // namespace KestrixDownload
