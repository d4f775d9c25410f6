/*
 * Runs a group of writers as one job: it subscribes to them, merges their reports into shared
 * state and ends them together. A writer's status report is recorded and folded under the state
 * mutex, then, with that mutex released, it may cancel the job, settle the output files, publish
 * the result and queue post-processing. Three mutexes split the data: one for the writer and item
 * lists, one for status, result and progress, one for the decision between commit and cancel. The
 * second-stage constructor has to run before Start, since without its subscriptions no writer's
 * report reaches the job.
 */
#include "src/ImuUsbDownloader/ImuJob.h"

#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"
#include "src/ImuUsbDownloader/ImuSessionDownloader.h"

#include <cmath>
#include <functional>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "ImuJob";
    }

    // Copies both lists; they are not changed again until the destructor clears them. Nothing is
    // subscribed or started here: SecondStageConstructor and Start do that.
    ImuJob::ImuJob(std::uint64_t i_JobId, std::vector<WriterPtr> const& i_rWriters,
                   std::vector<ItemPtr> const& i_rItems, std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackPostalService)
        : m_JobId(i_JobId),
          m_SessionDownloaders(i_rWriters),
          m_DownloadItems(i_rItems),
          m_pCallbackPostalService(std::move(i_pCallbackPostalService)),
          m_pPostalService(
              std::make_shared<NotificationSystem::VAsioPostalService>("ImuJob " + std::to_string(i_JobId), 0))
    {
    }

    // Drops only the job's own references, so a writer or item that is also held elsewhere
    // outlives the job.
    ImuJob::~ImuJob()
    {
        {
            std::lock_guard<std::mutex> const Lock(m_ListMutex);
            m_SessionDownloaders.clear();
            m_DownloadItems.clear();
        }
    }

    void ImuJob::SecondStageConstructor()
    {
        for (WriterPtr const& pWriter : m_SessionDownloaders)
        {
            pWriter->SessionStatusChangeCallback().AddPostal(
                std::bind(&ImuJob::OnSessionDownloaderStatusChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                          std::placeholders::_2, std::placeholders::_3),
                m_pCallbackPostalService);
            pWriter->SessionProgressChangeCallback().AddPostal(
                std::bind(&ImuJob::OnSessionDownloaderProgressChanged, ZEL::WeakCallback(this),
                          std::placeholders::_1, std::placeholders::_2),
                m_pCallbackPostalService);
            pWriter->SessionInfoChangeCallback().AddPostal(
                std::bind(&ImuJob::OnSessionInfoChanged, ZEL::WeakCallback(this), std::placeholders::_1),
                m_pCallbackPostalService);
            {
                // Seeds an entry for each writer before any work starts, so that one which has not
                // reported yet counts as Pending. With two writers, Success from the first then
                // folds to Pending; without the seeded entry it would fold to Success and end the
                // job too early.
                std::lock_guard<std::mutex> const Lock(m_StateMutex);
                m_WriterStatus[pWriter->GetItemId()] = WriterStatus();
                // Each writer overwrites the value, so the job keeps the UUID of the last one in
                // the list.
                m_Uuid = pWriter->GetUuid();
            }
            // Comes after the subscriptions, so the writer gets its processing thread with its
            // callbacks already in place.
            pWriter->RegisterProcessingThread(m_pPostalService);
        }
        for (ItemPtr const& pItem : m_DownloadItems)
        {
            pItem->m_StatusChangedCallback.AddPostal(
                std::bind(&ImuJob::OnDownloadItemStatusChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                          std::placeholders::_2),
                m_pCallbackPostalService);
        }
    }

    bool ImuJob::Start(unsigned i_ThreadCount)
    {
        // Nothing has been cancelled or reported when this fails, so the caller learns of it from
        // the return value alone.
        if (!m_pPostalService->Start(i_ThreadCount))
            return false;
        for (WriterPtr const& pWriter : m_SessionDownloaders)
        {
            if (!pWriter->HasDownloadItems())
            {
                LOG_STREAM(s_LogCategory, Error) << m_JobId << ": SessionDownloader " << pWriter->GetItemId()
                                                 << " has no download item: the job is cancelled";
                // The failure is set before Cancel, so the writer reports InvalidSettings as its
                // cause instead of a plain cancellation.
                pWriter->SetStatus(ImuStatus::Failure, ZEL::Result::InvalidSettings);
                Cancel();
                // One such writer is enough: Cancel already covers all the others. Start still
                // returns true, because the service runs and the job reaches its end through the
                // writers' status reports.
                break;
            }
        }
        return true;
    }

    std::uint64_t ImuJob::JobId() const
    {
        return m_JobId;
    }

    ImuStatus ImuJob::GetStatus() const
    {
        std::lock_guard<std::mutex> const Lock(m_StateMutex);
        return m_Status;
    }

    ZEL::IResult ImuJob::GetResult() const
    {
        std::lock_guard<std::mutex> const Lock(m_StateMutex);
        return m_Result;
    }

    std::string ImuJob::GetUuid() const
    {
        std::lock_guard<std::mutex> const Lock(m_StateMutex);
        return m_Uuid;
    }

    std::uint32_t ImuJob::GetProgress() const
    {
        std::lock_guard<std::mutex> const Lock(m_StateMutex);
        // The stored value is a fraction: 0.756 becomes 75.6 and is returned as 76.
        return static_cast<std::uint32_t>(std::lround(static_cast<double>(m_Progress) * 100.0));
    }

    // Turns true only after the files are settled, because the status handler holds a final status
    // back until EndWriters returns.
    bool ImuJob::Complete() const
    {
        return ImuDownloadItem::IsFinal(GetStatus());
    }

    // Adds to the vector without clearing it, so paths the caller already had stay in front.
    void ImuJob::OutputFilePath(std::vector<std::string>& o_rPaths) const
    {
        std::lock_guard<std::mutex> const Lock(m_ListMutex);
        for (WriterPtr const& pWriter : m_SessionDownloaders)
        {
            o_rPaths.push_back(pWriter->OutputFilePath());
        }
    }

    // Linear search that returns the first match. The shared pointer keeps the item alive for the
    // caller even if the job goes away.
    ImuJob::ItemPtr ImuJob::DownloadItem(std::uint64_t i_Id) const
    {
        std::lock_guard<std::mutex> const Lock(m_ListMutex);
        for (ItemPtr const& pItem : m_DownloadItems)
        {
            if (pItem->ID() == i_Id)
            {
                return pItem;
            }
        }
        return nullptr;
    }

    // Does not stop at the first match, since several items can carry the same serial number. With
    // no match the vector is left as it was.
    void ImuJob::FindDownloadItemsForSensor(std::uint32_t i_Serial, std::vector<ItemPtr>& o_rItems) const
    {
        std::lock_guard<std::mutex> const Lock(m_ListMutex);
        for (ItemPtr const& pItem : m_DownloadItems)
        {
            if (pItem->GetSerialNumber() == i_Serial)
            {
                o_rItems.push_back(pItem);
            }
        }
    }

    // Returns a copy of the list, so the caller can walk it without the lock; the items themselves
    // are shared with the job.
    std::vector<ImuJob::ItemPtr> ImuJob::DownloadItems() const
    {
        std::lock_guard<std::mutex> const Lock(m_ListMutex);
        return m_DownloadItems;
    }

    bool ImuJob::Cancel()
    {
        bool bEnded = false;
        {
            // Reading the flag and setting the mark under one lock settles the race with
            // EndWriters. Either the mark comes first and the files are discarded, or EndWriters
            // comes first and the caller gets true.
            std::lock_guard<std::mutex> const Lock(m_CommitMutex);
            bEnded = m_bFilesEnded;
            m_bCancelled = true;
        }
        // Works on copies so that the list mutex is free during the calls below. The mutex is not
        // recursive: a call that led back to DownloadItem on this thread would deadlock if it were
        // still held.
        std::vector<ItemPtr> Items;
        std::vector<WriterPtr> Writers;
        {
            std::lock_guard<std::mutex> const Lock(m_ListMutex);
            Items = m_DownloadItems;
            Writers = m_SessionDownloaders;
        }
        for (ItemPtr const& pItem : Items)
        {
            pItem->Cancel();
        }
        for (WriterPtr const& pWriter : Writers)
        {
            pWriter->Cancel();
        }
        return bEnded;
    }

    // Reads nothing but its arguments, so the caller must hold the lock that guards the map.
    // o_rResult is written only for Failure and otherwise keeps the caller's value. An empty map
    // gives Success.
    ImuStatus ImuJob::FoldStatus(std::map<std::int32_t, WriterStatus> const& i_rWriters, ZEL::IResult& o_rResult)
    {
        auto const Any = [&i_rWriters](ImuStatus i_Status) {
            for (auto const& rEntry : i_rWriters)
            {
                if (rEntry.second.m_Status == i_Status)
                {
                    return true;
                }
            }
            return false;
        };
        // Running states are tested first, so one unfinished writer keeps the whole job open:
        // Failure together with Active gives Active, and the failure shows only when no writer is
        // running any more.
        for (ImuStatus const Running : {ImuStatus::Active, ImuStatus::Pending, ImuStatus::Processing})
        {
            if (Any(Running))
            {
                return Running;
            }
        }
        // A failure is the cause of the others' cancellation: it wins whatever the writers' order.
        for (ImuStatus const Ended : {ImuStatus::Failure, ImuStatus::Cancelled, ImuStatus::Paused})
        {
            // The map is ordered by writer index, so among several failed writers the lowest index
            // supplies the result.
            for (auto const& rEntry : i_rWriters)
            {
                if (rEntry.second.m_Status == Ended)
                {
                    if (Ended == ImuStatus::Failure)
                    {
                        o_rResult = rEntry.second.m_Result;
                    }
                    return Ended;
                }
            }
        }
        return ImuStatus::Success;
    }

    // Handles one report in a fixed order: record and fold, cancel on the first failure, settle
    // the files, store the final status, publish, then queue post-processing. The state mutex is
    // released before Cancel, EndWriters and the notifications, so these can take other locks and
    // subscribers can query the job.
    void ImuJob::OnSessionDownloaderStatusChanged(std::int32_t i_WriterIndex, ImuStatus i_Status,
                                                  ZEL::IResult i_Result)
    {
        LOG_STREAM(s_LogCategory, Debug) << m_JobId << ": status change in SessionDownloader: " << i_WriterIndex
                                         << " to " << ImuStatusToString(i_Status);
        ImuStatus Old = ImuStatus::Pending;
        ImuStatus New = ImuStatus::Pending;
        ZEL::IResult Result = ZEL::Result::Ok;
        bool bFirstFailure = false;
        {
            std::lock_guard<std::mutex> const Lock(m_StateMutex);
            // Reports that arrive after the end are dropped, so the files are settled once and
            // completion is published once.
            if (m_bEnded)
            {
                return;
            }
            Old = m_Status;
            WriterStatus& rWriter = m_WriterStatus[i_WriterIndex];
            rWriter.m_Status = i_Status;
            // A writer's first failure is its cause; a later one (or an Ok) does not replace it.
            if (i_Status == ImuStatus::Failure && rWriter.m_Result)
            {
                // A Failure that arrives with an Ok result is stored as Failed; otherwise the job
                // would end as Failure while its result still read Ok.
                rWriter.m_Result = i_Result ? ZEL::IResult(ZEL::Result::Failed) : i_Result;
            }
            if (i_Status == ImuStatus::Failure && m_FirstFailure)
            {
                m_FirstFailure = rWriter.m_Result;
                bFirstFailure = true;
            }
            New = FoldStatus(m_WriterStatus, Result);
            if (New == ImuStatus::Failure)
            {
                // Replaces the fold's choice by index with the first failure in time. If writer 2
                // fails and writer 0 fails after it, the fold returns writer 0's result, and this
                // line restores writer 2's.
                Result = m_FirstFailure;
            }
            // A final status is stored once the writers' files were dealt with.
            m_bEnded = ImuDownloadItem::IsFinal(New);
            // While the files are being settled, GetStatus keeps returning the previous status, so
            // nobody sees Success before the files have their final names.
            if (!m_bEnded)
            {
                m_Status = New;
            }
        }
        if (bFirstFailure)
        {
            // The download can no longer succeed: its other writers and items stop now, not after their work.
            LOG_STREAM(s_LogCategory, Info) << m_JobId << ": SessionDownloader " << i_WriterIndex
                                            << " failed: the rest of the job is cancelled";
            Cancel();
        }
        bool const bEnded = ImuDownloadItem::IsFinal(New);
        if (bEnded)
        {
            // Runs without the state mutex, which must not be held together with the commit mutex.
            // The result can change here: a folded Success becomes Cancelled after a cancel, or
            // Failure when the commit fails.
            New = EndWriters(New, Result);
            std::lock_guard<std::mutex> const Lock(m_StateMutex);
            if (New == ImuStatus::Failure && m_Result)
            {
                m_Result = Result;
            }
            // Stored before the notifications below, so a subscriber that calls GetStatus or
            // Complete from its callback sees the final state.
            m_Status = New;
        }
        // Reports that leave the folded status unchanged are not published: with two Active
        // writers, one moving to Processing leaves the job Active.
        if (New != Old)
        {
            m_StatusChanged(m_JobId, New);
        }
        if (bEnded)
        {
            m_JobComplete(m_JobId);
        }
        // Tests the writer's own status, not the folded one, so its post-processing is queued even
        // while other writers are still Active.
        if (i_Status == ImuStatus::Processing)
        {
            std::lock_guard<std::mutex> const Lock(m_ListMutex);
            for (WriterPtr const& pWriter : m_SessionDownloaders)
            {
                if (pWriter->GetItemId() == i_WriterIndex)
                {
                    // The queued task holds only a weak reference, so it does not keep the writer
                    // alive and does nothing if the writer is gone by the time it runs.
                    std::weak_ptr<ImuSessionDownloader> const pWeak = pWriter;
                    m_pPostalService->Post(
                        [pWeak] {
                            if (auto const pLocked = pWeak.lock())
                                pLocked->PostDownloadProcessing();
                        },
                        nullptr);
                    break;
                }
            }
        }
    }

    ImuStatus ImuJob::EndWriters(ImuStatus i_Folded, ZEL::IResult& o_rResult)
    {
        // This copy keeps the writers alive while the raw pointers to their file sets are in use,
        // and the list mutex is released before the commit mutex is taken.
        std::vector<WriterPtr> Writers;
        {
            std::lock_guard<std::mutex> const Lock(m_ListMutex);
            Writers = m_SessionDownloaders;
        }
        std::vector<OutputFileSet*> Files;
        for (WriterPtr const& pWriter : Writers)
        {
            Files.push_back(&pWriter->Files());
        }
        // Every writer ended: their files are the job's alone now.
        std::lock_guard<std::mutex> const Lock(m_CommitMutex);
        // Set before the outcome is known, but under the lock: a concurrent Cancel waits for the
        // commit or discard to finish and then returns true.
        m_bFilesEnded = true;
        if (i_Folded != ImuStatus::Success || m_bCancelled)
        {
            for (OutputFileSet* pFiles : Files)
            {
                pFiles->DiscardAll();
            }
            return i_Folded == ImuStatus::Success ? ImuStatus::Cancelled : i_Folded;
        }
        // All file sets go into a single call, so one result decides the status of the whole job.
        if (ZEL::IResult const Committed = OutputFileSet::CommitTogether(Files); !Committed)
        {
            LOG_STREAM(s_LogCategory, Error) << m_JobId << ": the files could not take their names, the older ones "
                                             << "stay: " << Committed.Description();
            o_rResult = Committed;
            return ImuStatus::Failure;
        }
        return ImuStatus::Success;
    }

    void ImuJob::OnSessionDownloaderProgressChanged(std::int32_t i_WriterIndex, float i_Fraction)
    {
        float Progress = 0.0f;
        {
            std::lock_guard<std::mutex> const Lock(m_StateMutex);
            m_WriterStatus[i_WriterIndex].m_Progress = i_Fraction;
            float Sum = 0.0f;
            for (auto const& rEntry : m_WriterStatus)
            {
                Sum += rEntry.second.m_Progress;
            }
            // The entry was accessed just above, so the map is not empty and the division is
            // defined. Writers that have not reported count as 0: fractions 1.0, 0.5 and 0.0 give
            // 0.5.
            m_Progress = Sum / static_cast<float>(m_WriterStatus.size());
            Progress = m_Progress;
        }
        // Published from the local copy after the lock is released, so a subscriber may call
        // GetProgress.
        m_ProgressChanged(m_JobId, Progress);
    }

    void ImuJob::OnSessionInfoChanged(ImuSession const& i_rSession)
    {
        m_SessionChanged(i_rSession);
    }

    // Only logs: item statuses do not enter the job's status, which is folded from the writers
    // alone.
    void ImuJob::OnDownloadItemStatusChanged(std::uint64_t i_ItemId, ImuStatus i_Status)
    {
        ItemPtr const pItem = DownloadItem(i_ItemId);
        if (pItem)
        {
            LOG_STREAM(s_LogCategory, Debug) << pItem->GetSerialNumber() << ": Download item " << i_ItemId
                                             << " Status: " << ImuStatusToString(i_Status)
                                             << " Elapsed time: " << pItem->GetElapsedTime() << "s";
            return;
        }
        LOG_STREAM(s_LogCategory, Debug) << i_ItemId << ": DownloadItem not found in Job. Status ("
                                         << ImuStatusToString(i_Status) << ")";
    }
}
