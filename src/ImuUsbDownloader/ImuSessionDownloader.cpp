/*
 * Drives one output of a download from its items' status changes and record chunks to a single
 * final status. Chunks enter at DownloadItemDataAvailable, are cut by ChunkCut, written by the
 * derived class and counted for progress; status changes enter at OnDownloadItemStatusChanged,
 * which queues the finish or the close behind them through RunOnProcessingService.
 * RegisterDownloadItem must come before RegisterProcessingThread, which subscribes to the chunks
 * of the items it finds. m_Mutex guards the shared state and is not recursive, so methods copy
 * what they need under it and release it before they call items, subscribers, jobs or each other's
 * locking methods.
 */
#include "src/ImuUsbDownloader/ImuSessionDownloader.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionData.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace IMU
{
    // Shared by all writers of the process, so ids count up from 0 across downloads and tell
    // writers apart in notifications; being atomic, it needs no lock when writers are constructed
    // on different threads.
    std::atomic<std::int32_t> ImuSessionDownloader::m_IndexIncrementer{0};

    // i_Session must not be null. Members are initialised in the order the class declares them:
    // m_Uuid comes before m_ImuSession, so the uuid is read before the session pointer is moved
    // away. Swapping the two declarations would read through an emptied pointer.
    ImuSessionDownloader::ImuSessionDownloader(PostalServicePtr i_pPostalService, SharedSession i_Session,
                                               DownloadConfig const& i_rDownloadConfig)
        : m_pPostalService(std::move(i_pPostalService)),
          m_ItemId(m_IndexIncrementer++),
          m_Uuid(i_Session->m_Uuid),
          m_ImuSession(std::move(i_Session)),
          m_DownloadConfig(i_rDownloadConfig),
          m_RoiStart(i_rDownloadConfig.m_ROI.Start),
          m_RoiEnd(i_rDownloadConfig.m_ROI.End)
    {
    }

    ImuSessionDownloader::~ImuSessionDownloader() = default;

    std::int32_t ImuSessionDownloader::GetItemId() const
    {
        return m_ItemId;
    }

    std::string ImuSessionDownloader::GetUuid() const
    {
        return m_Uuid;
    }

    ImuStatus ImuSessionDownloader::GetStatus() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_Status;
    }

    bool ImuSessionDownloader::HasEnded() const
    {
        return ImuDownloadItem::IsFinal(GetStatus());
    }

    // The order matters: the derived writer closes its output first, then the files are discarded,
    // and only then is the status published, so a subscriber told of the end finds the output
    // already given up.
    void ImuSessionDownloader::EndWithoutOutput(ImuStatus i_Status, ZEL::IResult i_Result)
    {
        AbandonOutputFile();
        m_Files.DiscardAll();
        SetStatus(i_Status, i_Result);
    }

    bool ImuSessionDownloader::HasDownloadItems() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return !m_DownloadItems.empty();
    }

    std::shared_ptr<ImuDownloadItem> ImuSessionDownloader::getDownloadItemByID(std::uint64_t i_Id) const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        for (auto const& rpItem : m_DownloadItems)
        {
            if (rpItem->ID() == i_Id)
                return rpItem;
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<ImuDownloadItem>> ImuSessionDownloader::DownloadItems() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The copy shares ownership of the items, so callers can loop over them and call into them
        // without m_Mutex, even while another item is being registered.
        return m_DownloadItems;
    }

    void ImuSessionDownloader::GetROI(std::int64_t& o_rStart, std::int64_t& o_rEnd) const
    {
        // No lock is needed: both bounds are const members set at construction. They are copied
        // even when the configuration has no region set.
        o_rStart = m_RoiStart;
        o_rEnd = m_RoiEnd;
    }

    std::uint64_t ImuSessionDownloader::TotalRecords() const
    {
        std::uint64_t total = 0;
        for (auto const& rpItem : DownloadItems())
            total += rpItem->TransferRecordCount();
        return total;
    }

    std::uint32_t ImuSessionDownloader::GetProgress() const
    {
        // Must run before the lock below, since TotalRecords takes m_Mutex itself through
        // DownloadItems and a second lock on the same thread would deadlock.
        std::uint64_t const total = TotalRecords();
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (total == 0)
            return 0;
        // Rounding means 100 can show before the writer has finished: 995 of 1000 records gives
        // 99.5, which becomes 100. The cap covers a received count above the total.
        double const Percent = std::round(static_cast<double>(m_ReceivedRecords) * 100.0 / static_cast<double>(total));
        return static_cast<std::uint32_t>(std::min(Percent, 100.0));
    }

    void ImuSessionDownloader::SetLastProgressReported(float i_Fraction)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_LastProgressReported = i_Fraction;
    }

    bool ImuSessionDownloader::ProgressChanged(float i_Fraction) const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The negative start value marks that nothing was published. After 0.50, a fraction of
        // 0.505 is held back and 0.52 passes; a fraction below the last one gives false, so chunk
        // progress does not step backwards.
        return m_LastProgressReported < 0.0f || static_cast<double>(i_Fraction - m_LastProgressReported) > 0.01;
    }

    void ImuSessionDownloader::RegisterDownloadItem(std::shared_ptr<ImuDownloadItem> const& i_rpItem)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // The size check and the insertion share one lock, so concurrent registrations cannot
            // exceed the limit. A refused item leaves the whole method here and its status is
            // never followed.
            if (m_DownloadItems.size() >= GetMaxDownloadItems())
            {
                ASSERT_WARN(!"Hit MaxDownloadItems, download item not registered");
                return;
            }
            m_DownloadItems.push_back(i_rpItem);
        }
        i_rpItem->m_StatusChangedCallback.AddPostal(
            std::bind(&ImuSessionDownloader::OnDownloadItemStatusChanged, ZEL::WeakCallback(this),
                      std::placeholders::_1, std::placeholders::_2),
            m_pPostalService);
    }

    void ImuSessionDownloader::RegisterProcessingThread(std::shared_ptr<ZEL::IPostalService> const& i_rpService)
    {
        std::vector<std::shared_ptr<ImuDownloadItem>> items;
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            m_pProcessingService = i_rpService;
            // The service is stored and the items are copied under one lock; subscribing happens
            // afterwards, outside it. An item registered later is not in this copy and gets no
            // chunk subscription from this call.
            items = m_DownloadItems;
        }
        for (auto const& rpItem : items)
        {
            LOG_STREAM("SessionDownloader", Info) << "Download item " << rpItem->ID()
                                                  << " Registered to SessionDownloader: " << m_ItemId;
            // The chunk notification carries only the data, so the item's id is bound in as the
            // second argument; DownloadItemDataAvailable needs it to choose the cut and to tell
            // the derived writer whose records these are.
            rpItem->m_SessionDataCallback.AddPostal(std::bind(&ImuSessionDownloader::DownloadItemDataAvailable,
                                                              ZEL::WeakCallback(this), std::placeholders::_1,
                                                              rpItem->ID()),
                                                    i_rpService);
        }
    }

    void ImuSessionDownloader::RunOnProcessingService(std::function<void(ImuSessionDownloader&)> i_Job)
    {
        std::shared_ptr<ZEL::IPostalService> pService;
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            pService = m_pProcessingService;
        }
        if (!pService)
        {
            // Runs on the caller's thread, before this method returns. The lock above is already
            // released, which the jobs rely on because they take m_Mutex themselves.
            i_Job(*this);
            return;
        }
        // A queued job does not keep the writer alive: if the last owner lets go first, the lock
        // fails and the job does nothing.
        std::weak_ptr<ImuSessionDownloader> const pWeak = Shared<ImuSessionDownloader>();
        pService->Post(
            [pWeak, Job = std::move(i_Job)] {
                if (auto const pWriter = pWeak.lock())
                    Job(*pWriter);
            },
            "ImuSessionDownloader");
    }

    void ImuSessionDownloader::OnDownloadItemStatusChanged(std::uint64_t i_ItemId, ImuStatus i_Status)
    {
        if (i_Status == ImuStatus::Active && GetStatus() == ImuStatus::Pending)
            SetStatus(ImuStatus::Active, ZEL::Result::Ok);
        if (i_Status == ImuStatus::Success)
        {
            // Behind the item's chunks, which were queued on the processing service before its status changed:
            // once it runs, every chunk of the item was handled.
            RunOnProcessingService(
                [i_ItemId](ImuSessionDownloader& i_rWriter) { i_rWriter.FinishWhenAllItemsSucceeded(i_ItemId); });
            return;
        }
        // Other statuses, such as Paused or Connected, leave the writer as it is.
        if (i_Status != ImuStatus::Failure && i_Status != ImuStatus::Cancelled)
            return;

        // The result is read here and carried into the queued job, so the close reports the item
        // that triggered it. An id that is not registered falls back to Canceled.
        std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(i_ItemId);
        ZEL::IResult const Result = pItem ? pItem->GetResult() : ZEL::Result::Canceled;
        for (auto const& rpItem : DownloadItems())
            rpItem->Cancel();
        LOG_FORMAT("ImuSessionDownloader", Info, "Cancelling Session %1%.", m_Uuid);
        RunOnProcessingService(
            [i_Status, Result](ImuSessionDownloader& i_rWriter) { i_rWriter.CloseAfterItemEnded(i_Status, Result); });
    }

    void ImuSessionDownloader::Cancel()
    {
        // Set before the close is queued, so chunks already waiting ahead of it are dropped when
        // they run instead of being written to an output that is about to be discarded.
        m_bCancelRequested = true;
        RunOnProcessingService(
            [](ImuSessionDownloader& i_rWriter) { i_rWriter.CloseAfterItemEnded(ImuStatus::Cancelled, ZEL::Result::Canceled); });
    }

    void ImuSessionDownloader::CloseAfterItemEnded(ImuStatus i_Status, ZEL::IResult i_Result)
    {
        // Several closes can be queued, for instance by a cancel and by a failed item; the first
        // to run decides the status and the others stop here. Processing is not a final status, so
        // a writer still post-processing is closed by a cancel.
        if (HasEnded())
            return;
        // The output is abandoned either way: the item's end decides the writer's.
        EndWithoutOutput(i_Status, i_Status == ImuStatus::Failure ? i_Result : ZEL::Result::Canceled);
    }

    void ImuSessionDownloader::FinishWhenAllItemsSucceeded(std::uint64_t i_SucceededItemId)
    {
        // A cancelled writer ends Cancelled (its close is queued behind).
        if (HasEnded() || CancelRequested())
            return;
        // Called before the item is counted and with no lock held, so the derived writer may use
        // the locking getters and can complete this item's data before CloseOutputFile can run.
        ItemChunksHandled(i_SucceededItemId);
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // A set keeps a repeated success from counting twice. With items 7 and 9, the success
            // of 7 leaves {7} and returns below; the success of 9 makes {7, 9} and the writer goes
            // on to close its output.
            m_HandledItems.insert(i_SucceededItemId);
            bool const bAllHandled = std::all_of(m_DownloadItems.begin(), m_DownloadItems.end(), [this](auto const& rpItem) {
                return m_HandledItems.count(rpItem->ID()) != 0;
            });
            if (!bAllHandled)
                return;
        }
        if (ZEL::IResult const Closed = CloseOutputFile(); !Closed)
        {
            EndWithoutOutput(ImuStatus::Failure, Closed);
            return;
        }
        bool const bPostProcessing = HasPostProcessingStep();
        float const Fraction = bPostProcessing ? 0.9f : 1.0f;
        // Published directly, not through PublishProgress, whose 0.01 threshold would swallow a
        // last step such as 0.995 to 1.0. It precedes the status, so subscribers get the closing
        // fraction before they hear of Success or Processing.
        m_ProgressChanged(m_ItemId, Fraction);
        SetLastProgressReported(Fraction);
        SetStatus(bPostProcessing ? ImuStatus::Processing : ImuStatus::Success, ZEL::Result::Ok);
    }

    std::optional<ClockRange> ImuSessionDownloader::ChunkCut(std::uint64_t i_ItemId) const
    {
        if (!CutsChunksToRegion())
            return std::nullopt;
        // A set region wins outright and is not intersected with the item's own range: region 100
        // to 200 with an item trimmed to 150 to 300 cuts at 100 to 200.
        if (ROI const& rRegion = m_DownloadConfig.m_ROI; rRegion.IsSet())
            return ClockRange(rRegion.Start, rRegion.End);
        std::shared_ptr<ImuDownloadItem> const pItem = getDownloadItemByID(i_ItemId);
        return pItem ? pItem->TimeRange() : std::nullopt;
    }

    void ImuSessionDownloader::DownloadItemDataAvailable(std::shared_ptr<ImuSessionData> i_pData,
                                                         std::uint64_t i_ItemId)
    {
        // Checked for each chunk, because chunks queued before a failure or a cancel still arrive
        // after it.
        if (!i_pData || HasEnded() || CancelRequested())
            return;
        // A chunk may overtake its item's Active notification, which runs on the other service.
        if (GetStatus() == ImuStatus::Pending)
            SetStatus(ImuStatus::Active, ZEL::Result::Ok);
        ASSERT_WARN(GetStatus() == ImuStatus::Active);
        std::shared_ptr<ImuSessionData> pWritten = i_pData;
        if (std::optional<ClockRange> const Cut = ChunkCut(i_ItemId))
        {
            auto pCut = std::make_shared<ImuSessionData>();
            pCut->CreateFilteredDataset(i_pData, *Cut);
            // The chunk goes whole when every record belongs to the cut, and nothing when none does.
            if (pCut->m_Records.size() != i_pData->m_Records.size())
                pWritten = pCut->m_Records.empty() ? nullptr : std::move(pCut);
        }
        if (pWritten)
        {
            // A chunk left without records by the cut never reaches the derived writer, but it
            // still counts as received below.
            if (ZEL::IResult const Result = ProcessSessionData(pWritten, i_ItemId); !Result)
            {
                EndWithoutOutput(ImuStatus::Failure, Result);
                return;
            }
        }

        std::uint64_t const total = TotalRecords();
        std::uint64_t received = 0;
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // Counts the chunk as transferred, not as written, because the total also counts
            // transferred records: a chunk of 500 with 120 inside the cut adds 500. Counting only
            // the written ones would leave progress short.
            m_ReceivedRecords += i_pData->m_Records.size();
            received = m_ReceivedRecords;
        }
        // The finish publishes the last value; until then only while records are outstanding.
        if (received >= total)
            return;
        float fraction = total == 0 ? 0.0f : static_cast<float>(received) / static_cast<float>(total);
        // Leaves the last tenth to post-processing: 950 of 1000 records is 0.95 and is reported as
        // 0.9.
        if (HasPostProcessingStep())
            fraction = std::min(fraction, 0.9f);
        PublishProgress(fraction);
    }

    void ImuSessionDownloader::PublishProgress(float i_Fraction)
    {
        if (!ProgressChanged(i_Fraction))
            return;
        // Subscribers are called without m_Mutex, so they may query the writer. The fraction is
        // remembered afterwards as the base for the next comparison.
        m_ProgressChanged(m_ItemId, i_Fraction);
        SetLastProgressReported(i_Fraction);
    }

    void ImuSessionDownloader::SetStatus(ImuStatus i_Status, ZEL::IResult i_Result)
    {
        // Both services set statuses: the change and its notification happen as one, so that subscribers see
        // the changes in the order they were made.
        std::lock_guard<std::recursive_mutex> const Publishing(m_PublishMutex);
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            ImuStatus const Previous = m_Status;
            bool const bRepeatedFailure = i_Status == ImuStatus::Failure && Previous == ImuStatus::Failure;
            // Active to Active and Success to Failure both return here unpublished, while Failure
            // to Failure goes on and is published again with its new result.
            if (!bRepeatedFailure && (i_Status == Previous || ImuDownloadItem::IsFinal(Previous)))
                return;
            m_Status = i_Status;
        }
        if (i_Status == ImuStatus::Failure)
        {
            LOG_STREAM("ImuSessionDownloader", Debug) << m_ItemId << " - SetStatus: " << ImuStatusToString(i_Status)
                                                      << " Result: " << i_Result.Description();
            m_StatusChanged(m_ItemId, i_Status, i_Result);
            return;
        }
        LOG_STREAM("ImuSessionDownloader", Debug) << m_ItemId << " - SetStatus: " << ImuStatusToString(i_Status);
        m_StatusChanged(m_ItemId, i_Status, ZEL::Result::Ok);
    }

    bool ImuSessionDownloader::CreateOutputDirectory()
    {
        return MakeOutputDirectory(m_DownloadConfig.OutputDirectory());
    }

    bool ImuSessionDownloader::OutputPaths(std::vector<std::string>& o_rPaths) const
    {
        // An empty path means the name could not be made. The path is appended, so a caller can
        // gather the paths of several writers in one list.
        std::string const Path = OutputFilePath();
        if (Path.empty())
            return false;
        o_rPaths.push_back(Path);
        return true;
    }
}
