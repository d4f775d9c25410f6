// The download side of IMU::ImuDevice: the claim of the transfer slot, the record-range look-up, the session-data
// transfer and its end, cancelling, and the pause of a download for a preview.
#include "src/ImuUsbDownloader/ImuDevice.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/TypesInterface/ZELTick.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"
#include "src/ImuUsbDownloader/ImuTransferSessionDataHandler.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "ImuDevice";
        // Records per chunk handed to the writers.
        constexpr std::uint32_t s_ChunkRecords = 64;

        // Wall-clock time, cut to whole microseconds because the item keeps its times at that
        // resolution.
        ImuDownloadItem::TimePoint Now()
        {
            return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        }

        // Results by which the link reports that its sensor went away (or the link is closing).
        bool IsDeparture(ZEL::IResult i_Result)
        {
            return i_Result == ZEL::Result::NotConnected || i_Result == ZEL::Result::NetworkFailure ||
                   i_Result == ZEL::Result::ShuttingDown;
        }
    }

    // Also true during the record-range look-up and while an item resumes: the slot is held from
    // the claim until EndTransfer frees it.
    bool ImuDevice::IsDownloading() const
    {
        std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
        return m_pTransferItem != nullptr;
    }

    // Claims the slot under the lock, then launches outside it. Ok means only that the item was
    // launched; how it ends is told later by its status and m_TransferEnded. A refusal changes
    // neither the device nor the item, which must not be null.
    ZEL::IResult ImuDevice::Download(ItemPtr const& i_rpItem)
    {
        UsbDevicePtr pUsbDevice;
        ImuStatus ItemStatus = ImuStatus::Pending;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            // Read here, in the claim's critical section: an item cancelled before it is refused; one cancelled
            // after it finds the item in the slot when its cancel reaches CancelDownload (which takes this lock).
            ItemStatus = i_rpItem->GetStatus();
            // Tested before the device status, because a running download also makes m_Status
            // non-idle and the caller would get NotAvailable instead of AlreadyInProgress.
            if (m_pTransferItem)
            {
                LOG_FORMAT(s_LogCategory, Info, "%1% : Download already in progress for this sensor",
                           i_rpItem->GetSerialNumber());
                return ZEL::Result::AlreadyInProgress;
            }
            if (m_Status != ImuStatus::Idle)
            {
                LOG_STREAM(s_LogCategory, Info) << i_rpItem->GetSerialNumber() << ": Device is not idle, status is "
                                                << static_cast<std::int32_t>(m_Status);
                return ZEL::Result::NotAvailable;
            }
            if (ItemStatus != ImuStatus::Pending && ItemStatus != ImuStatus::Paused)
            {
                return ZEL::Result::NotPermitted;
            }
            if (!m_pUsbDevice)
            {
                return ZEL::Result::NotConnected;
            }
            // Claimed before anything is sent: a second launch, the next-item start and a returning sensor
            // may all try at once from different threads.
            m_Status = ImuStatus::Active;
            m_pTransferItem = i_rpItem;
            // Cleared inside the claim: done after the lock is released, it could wipe out a
            // cancel that arrived in between.
            m_StopReason = StopReason::None;
            pUsbDevice = m_pUsbDevice;
        }
        // A Paused item keeps its first start time, so its elapsed time includes the pause.
        if (ItemStatus == ImuStatus::Pending)
        {
            LOG_FORMAT(s_LogCategory, Info, "%1% : Beginning download of item %2%.", i_rpItem->GetSerialNumber(),
                       i_rpItem->ID());
            i_rpItem->SetTic(Now());
        }
        // Active before any look-up or transfer: a cancel from now on finds the item running here.
        i_rpItem->SetStatus(ImuStatus::Active);
        // If the item was cancelled since the claim, SetStatus has left its final status alone,
        // and the stop reason set by CancelDownload ends the item further on.
        StartItemTransfer(pUsbDevice, i_rpItem);
        return ZEL::Result::Ok;
    }

    // Serves a first launch and a resume from EndTransfer alike. A resume after a failed look-up
    // therefore asks for the range again, while one after a broken data transfer goes straight to
    // the data.
    void ImuDevice::StartItemTransfer(UsbDevicePtr const& i_pUsbDevice, ItemPtr const& i_pItem)
    {
        if (i_pItem->RecordRangeKnown())
        {
            SessionDataTransfer(i_pItem);
        }
        else
        {
            LookUpRecordRange(i_pUsbDevice, i_pItem);
        }
    }

    void ImuDevice::LookUpRecordRange(UsbDevicePtr const& i_pUsbDevice, ItemPtr const& i_pItem)
    {
        // The answer may come after the device is gone; the weak pointer then drops it.
        // weak_from_this needs a device owned by a shared_ptr, otherwise the answer would be
        // dropped every time.
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        auto Completion = [pWeakThis, i_pItem](ZEL::IResult i_Result,
                                               ZEL::IKestrixSessionRecordRangeReply const& i_rReply) {
            if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
            {
                pThis->OnRecordRange(i_pItem, i_Result, i_rReply);
            }
        };
        RecordingSpec const Spec = i_pItem->GetRecSpec();
        // These two formats send the item's microseconds unchanged; the others are asked in 16 MHz
        // ticks, so 2500 microseconds become 40000 ticks.
        if (Spec.m_TimeFormat == 1 || Spec.m_TimeFormat == 2)
        {
            i_pUsbDevice->FindLegacySessionRecordRange(i_pItem->GetUuid(), i_pItem->m_StartMicrosecs,
                                                       i_pItem->m_EndMicrosecs, Completion);
            return;
        }
        i_pUsbDevice->FindSessionRecordRange(
            i_pItem->GetUuid(),
            ZEL::ITick<16000000>::TickFromMicroseconds(static_cast<double>(i_pItem->m_StartMicrosecs)),
            ZEL::ITick<16000000>::TickFromMicroseconds(static_cast<double>(i_pItem->m_EndMicrosecs)), Completion);
    }

    // Sorts the answer in a fixed order: stale, stopped, link failure, then the rest. Only the
    // first three return; after another kind of failure the transfer goes on with the indexes the
    // item already holds.
    void ImuDevice::OnRecordRange(ItemPtr const& i_pItem, ZEL::IResult i_Result,
                                  ZEL::IKestrixSessionRecordRangeReply const& i_rReply)
    {
        StopReason Reason = StopReason::None;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            if (m_pTransferItem != i_pItem)
            {
                return;
            }
            Reason = m_StopReason;
        }
        // Tested before the result, so a stop wins even over a good answer. EndTransfer needs
        // Canceled to turn a Pause into Paused; the default id stands for no data transfer
        // started.
        if (Reason != StopReason::None)
        {
            EndTransfer(i_pItem, ZEL::Result::Canceled, KestrixUsb::TTransferId());
            return;
        }
        if (!i_Result &&
            (IsDeparture(i_Result) || !IsConnected() || ImuDownloadItem::IsTransientLinkFailure(i_Result)))
        {
            // Looked up again when the item resumes, or the item fails.
            EndTransfer(i_pItem, i_Result, KestrixUsb::TTransferId());
            return;
        }
        if (!i_Result)
        {
            LOG_FORMAT(s_LogCategory, Error, "%1% : Failed reading record range in item %2%. Reason: %3%",
                       i_pItem->GetSerialNumber(), i_pItem->ID(), i_Result.Description());
        }
        else if (!i_pItem->SetRecordRange(i_rReply.m_FirstRecord, i_rReply.m_LastRecord))
        {
            LOG_FORMAT(s_LogCategory, Error,
                       "%1% : Failed reading record range in item %2%. Reason: invalid range %3% to %4%",
                       i_pItem->GetSerialNumber(), i_pItem->ID(), i_rReply.m_FirstRecord, i_rReply.m_LastRecord);
        }
        // The end index is inclusive: equal indexes already ask for one record.
        i_pItem->SetRecordRangeKnown();
        SessionDataTransfer(i_pItem);
    }

    // Slot, stop reason and link are read afresh, because the lock was free since the claim. A
    // stop that came in between ends the item here, before any data is asked for.
    void ImuDevice::SessionDataTransfer(ItemPtr const& i_pItem)
    {
        UsbDevicePtr pUsbDevice;
        StopReason Reason = StopReason::None;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            if (m_pTransferItem != i_pItem)
            {
                return;
            }
            Reason = m_StopReason;
            pUsbDevice = m_pUsbDevice;
        }
        if (Reason != StopReason::None)
        {
            EndTransfer(i_pItem, ZEL::Result::Canceled, KestrixUsb::TTransferId());
            return;
        }
        std::weak_ptr<ImuDevice> const pWeakThis = weak_from_this();
        // The callbacks can run before the handler is returned here, so they take it from their
        // argument and not from m_pTransferSessionDataHandler.
        DataHandlerPtr const pHandler = ImuTransferSessionDataHandler::StartTransfer(
            *pUsbDevice, i_pItem,
            [pWeakThis](DataHandlerPtr i_pHandler, std::shared_ptr<ImuSessionData> i_pData) {
                if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
                {
                    pThis->SessionDataTransferItem(i_pHandler, i_pData);
                }
            },
            nullptr,
            [pWeakThis](DataHandlerPtr i_pHandler) {
                if (std::shared_ptr<ImuDevice> const pThis = pWeakThis.lock())
                {
                    pThis->SessionDataTransferComplete(i_pHandler);
                }
            },
            s_ChunkRecords);
        bool bStop = false;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            // The item in the slot is not proof enough: after a transient failure EndTransfer may
            // have resumed the same item with a newer handler, which this one must not replace. A
            // wait of 0 only asks whether this transfer has ended.
            ZEL::IResult Ended = ZEL::Result::Ok;
            // The transfer's calls run on the callback service: its end may already have freed the slot.
            if (m_pTransferItem != i_pItem || pHandler->Complete(Ended, 0))
            {
                return;
            }
            // CancelDownload and ClaimForPreview set the reason and read the handler under this
            // same lock. So either they find the handler and cancel it, or bStop is set and the
            // cancel is sent below.
            m_pTransferSessionDataHandler = pHandler;
            bStop = m_StopReason != StopReason::None;
        }
        if (bStop)
        {
            pUsbDevice->CancelTransfer(pHandler->TransferId(), [](ZEL::IResult) {});
        }
    }

    void ImuDevice::SessionDataTransferItem(DataHandlerPtr const& i_pHandler,
                                            std::shared_ptr<ImuSessionData> const& i_pData)
    {
        i_pHandler->DownloadItem()->PostSessionData(i_pData);
    }

    void ImuDevice::SessionDataTransferComplete(DataHandlerPtr const& i_pHandler)
    {
        ItemPtr const& pItem = i_pHandler->DownloadItem();
        // Stamped before EndTransfer, so the elapsed time is final when the status callback runs.
        pItem->SetToc(Now());
        ZEL::IResult Result = ZEL::Result::Failed;
        // The end is stored before this runs, so the wait returns at once.
        i_pHandler->Complete(Result, std::numeric_limits<std::uint32_t>::max());
        LOG_STREAM(s_LogCategory, Debug) << ZEL::KestrixUuidToString(pItem->GetUuid())
                                         << "  Transfer Complete: " << Result.Description();
        EndTransfer(pItem, Result, i_pHandler->TransferId());
    }

    // Every item leaves the slot here, after a look-up or a data transfer. The outcome is chosen
    // and the slot freed under the lock. Outside it follow, in this order, the stop of a leftover
    // stream, the item's status, a waiting preview and m_TransferEnded.
    void ImuDevice::EndTransfer(ItemPtr const& i_pItem, ZEL::IResult i_Result, KestrixUsb::TTransferId i_TransferId)
    {
        enum class EOutcome
        {
            Success,
            Left,      // the sensor left: Paused until it returns
            Paused,    // for a preview: Paused until the preview ended
            Cancelled, // the item was cancelled and keeps that status
            Resume,    // a transient link failure: the item goes on at once, still Active
            Failure,
        };
        EOutcome Outcome = EOutcome::Failure;
        // Any failure while the link is down counts as a departure: a TimedOut with IsConnected()
        // false pauses the item and uses up no resume.
        bool const bLeft = !i_Result && (IsDeparture(i_Result) || !IsConnected());
        std::shared_ptr<KestrixUsb::VTransferSessionPreviewHandler> pPendingPreview;
        UsbDevicePtr pUsbDevice;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            if (m_pTransferItem != i_pItem)
            {
                ASSERT_WARN(!"i_pTransferSessionDataHandler == m_pTransferSessionDataHandler");
                return;
            }
            StopReason const Reason = m_StopReason;
            // The order matters. Success comes first, so a late stop does not undo a finished
            // transfer. ResumeAfterLinkFailure comes last, because it counts each resume it
            // grants. For example, TimedOut on a connected sensor gives Cancelled after a cancel,
            // Paused when a preview waits, Resume when no stop was asked, and Failure once the
            // resumes are used up.
            if (i_Result)
                Outcome = EOutcome::Success;
            else if (bLeft)
                Outcome = EOutcome::Left;
            else if (Reason == StopReason::Cancel)
                Outcome = EOutcome::Cancelled;
            else if (Reason == StopReason::Pause && i_Result == ZEL::Result::Canceled)
                Outcome = EOutcome::Paused;
            else if (i_pItem->ResumeAfterLinkFailure(i_Result))
                Outcome = Reason == StopReason::Pause ? EOutcome::Paused : EOutcome::Resume;
            pUsbDevice = m_pUsbDevice;
            m_pTransferSessionDataHandler.reset();
            // On a resume the item keeps the slot, so no other download can claim it, and a stop
            // that arrives before the next handler is stored stays in m_StopReason.
            if (Outcome != EOutcome::Resume)
            {
                // The slot is free. A departed sensor keeps the status the manager gave it (Failure).
                m_pTransferItem.reset();
                m_StopReason = StopReason::None;
                pPendingPreview = std::exchange(m_pPendingPreviewHandler, nullptr);
                // Goes straight to Preview: with Idle in between, a Download could claim the
                // sensor before the preview starts.
                if (pPendingPreview)
                {
                    m_Status = ImuStatus::Preview;
                }
                else if (m_Status == ImuStatus::Active || m_Status == ImuStatus::Pausing)
                {
                    m_Status = ImuStatus::Idle;
                }
            }
        }
        std::uint32_t const Serial = i_pItem->GetSerialNumber();
        if (!bLeft && ImuDownloadItem::IsTransientLinkFailure(i_Result) && i_TransferId.IsValid() && pUsbDevice)
        {
            // The sensor may still stream the transfer the host gave up: it is stopped before anything else is sent.
            pUsbDevice->CancelTransfer(i_TransferId, [](ZEL::IResult) {});
        }
        // SetStatus ignores an item that is already final, so one cancelled just before its
        // transfer succeeded stays Cancelled.
        switch (Outcome)
        {
        case EOutcome::Success:
            i_pItem->SetStatus(ImuStatus::Success);
            break;
        case EOutcome::Left:
            LOG_FORMAT(s_LogCategory, Info, "%1% : Sensor left; pausing item %2% (%3%).", Serial, i_pItem->ID(),
                       i_Result.Description());
            i_pItem->SetStatus(ImuStatus::Paused);
            break;
        case EOutcome::Paused:
            LOG_FORMAT(s_LogCategory, Error, "%1% : Pausing item %2%.", Serial, i_pItem->ID());
            i_pItem->SetStatus(ImuStatus::Paused);
            break;
        case EOutcome::Cancelled:
            i_pItem->Cancel();
            break;
        case EOutcome::Resume:
            LOG_FORMAT(s_LogCategory, Info, "%1% : Resuming item %2% after %3%", Serial, i_pItem->ID(),
                       i_Result.Description());
            StartItemTransfer(pUsbDevice, i_pItem);
            return; // the item keeps the slot
        case EOutcome::Failure:
            LOG_FORMAT(s_LogCategory, Error, "%1% : Failed reading record in item %2%. Reason: %3%", Serial,
                       i_pItem->ID(), i_Result.Description());
            i_pItem->SetStatus(ImuStatus::Failure, i_Result);
            break;
        }
        if (pPendingPreview && pUsbDevice)
        {
            ZEL::IKestrixUuid const& rUuid = pPendingPreview->TransferSessionUuid();
            if (SessionIndex(rUuid))
            {
                KestrixUsb::VTransferSessionPreviewHandler::StartPendingTransfer(*pUsbDevice, pPendingPreview);
            }
            else
            {
                // The session asked for is no longer on the sensor.
                m_PreviewAvailable(ZEL::IResult(ZEL::Result::FileNotFound), rUuid, SerialNumber(),
                                   std::make_shared<std::vector<ImuPreviewSample>>());
            }
        }
        // Raised last, with the slot free and the item's status set. It is not raised for a
        // resume, which returned above.
        m_TransferEnded(Serial);
    }

    // Records the stop and asks the sensor to cancel; the item leaves the slot later, in
    // EndTransfer. A null item or one not in the slot is ignored, so another item's download is
    // not hit.
    void ImuDevice::CancelDownload(ItemPtr const& i_rpItem)
    {
        DataHandlerPtr pHandler;
        UsbDevicePtr pUsbDevice;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            if (!i_rpItem || m_pTransferItem != i_rpItem)
            {
                return;
            }
            // Overwrites a Pause too, whereas ClaimForPreview writes only over None: a cancel wins
            // whichever came first.
            m_StopReason = StopReason::Cancel;
            pHandler = m_pTransferSessionDataHandler;
            pUsbDevice = m_pUsbDevice;
        }
        // During the look-up the stop is seen when its answer arrives.
        if (pHandler && pUsbDevice)
        {
            LOG_STREAM(s_LogCategory, Debug) << i_rpItem->GetSerialNumber()
                                             << ": CancelTransfer TransferId: " << pHandler->TransferId();
            pUsbDevice->CancelTransfer(pHandler->TransferId(), [](ZEL::IResult) {});
        }
    }

    // Unlike CancelDownload, it records no stop reason and reports to the caller. The completion
    // gets FileNotOpen at once when no handler is stored, which includes the look-up, and is
    // called without the lock held.
    void ImuDevice::CancelTransfer(Completion const& i_rCompletion)
    {
        DataHandlerPtr pHandler;
        UsbDevicePtr pUsbDevice;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            pHandler = m_pTransferSessionDataHandler;
            pUsbDevice = m_pUsbDevice;
        }
        if (!pHandler || !pUsbDevice)
        {
            LOG_STREAM(s_LogCategory, Debug) << SerialNumber() << ": CancelTransfer no transfer in progress";
            i_rCompletion(ZEL::Result::FileNotOpen);
            return;
        }
        LOG_STREAM(s_LogCategory, Debug) << SerialNumber() << ": CancelTransfer TransferId: " << pHandler->TransferId();
        pUsbDevice->CancelTransfer(pHandler->TransferId(), i_rCompletion);
    }

    // With no download in the slot, the device goes to Preview at once and false is returned. True
    // means a running download must stop first: the preview handler then waits until EndTransfer
    // starts it.
    bool ImuDevice::ClaimForPreview(UsbDevicePtr const& i_pUsbDevice, ZEL::IKestrixUuid const& i_rUuid,
                                    boost::filesystem::path const& i_rCacheDirectory)
    {
        DataHandlerPtr pHandler;
        {
            std::lock_guard<std::recursive_mutex> const Lock(m_Mutex);
            if (!m_pTransferItem || m_Status != ImuStatus::Active || m_pPendingPreviewHandler)
            {
                m_Status = ImuStatus::Preview;
                return false;
            }
            m_Status = ImuStatus::Pausing;
            // An earlier Cancel is kept, so the item still ends as cancelled. With either reason
            // set EndTransfer does not choose Resume, so the waiting preview gets its turn.
            if (m_StopReason == StopReason::None)
            {
                m_StopReason = StopReason::Pause;
            }
            // Queued under the same lock as the stop reason: an end running between the two would
            // free the slot without seeing the preview.
            m_pPendingPreviewHandler = MakePreviewHandler(i_pUsbDevice, i_rUuid, i_rCacheDirectory, false);
            pHandler = m_pTransferSessionDataHandler;
        }
        // During the look-up the pause is seen when its answer arrives.
        if (pHandler)
        {
            LOG_STREAM(s_LogCategory, Debug) << SerialNumber() << ": CancelTransfer TransferId: " << pHandler->TransferId();
            i_pUsbDevice->CancelTransfer(pHandler->TransferId(), [](ZEL::IResult) {});
        }
        return true;
    }
}
