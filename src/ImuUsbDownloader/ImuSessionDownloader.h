// IMU::ImuSessionDownloader: the base of every output writer of a download. It holds the writer's download items,
// receives their chunks of records on the processing service (the job's), limits them to the output's region,
// hands them to the derived writer, computes progress, finishes the writer once every item has succeeded, reacts
// to failed and cancelled items, and publishes the writer's status, progress and session changes. Its files
// (Files()) stay under temporary names: a writer that succeeded leaves them whole to its job, which gives them
// their final names together with its other writers' once every writer succeeded (ImuJob).
// Threads: item status changes arrive on the postal service given at construction; every call that touches the
// writer's files (chunks, the finish, the close after a failed or cancelled item) runs on the processing service,
// so derived writers need no lock of their own for their files. Registration and the notes file run on the
// request thread. Notifications fire with no lock of the writer's state held; status changes are published one at
// a time, in the order they were made.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "src/ImuUsbDownloader/ClockRange.h"
#include "src/ImuUsbDownloader/DownloadConfig.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/ImuStatus.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace IMU
{
    class ImuDownloadItem;
    struct ImuSessionData;

    class ImuSessionDownloader : public ZEL::VShared
    {
    public:
        using PostalServicePtr = std::shared_ptr<ZEL::IAsioPostalService>;
        using StatusSignature = void(std::int32_t, ImuStatus, ZEL::IResult);
        using ProgressSignature = void(std::int32_t, float);
        using SessionSignature = void(ImuSession);

        // The writers of one download share its session (SharedSession).
        ImuSessionDownloader(PostalServicePtr i_pPostalService, SharedSession i_Session,
                             DownloadConfig const& i_rDownloadConfig);
        ~ImuSessionDownloader() override;

        // With a post-processing step the writer ends Processing instead of Success, and progress stops at 0.9
        // until the derived writer sets the final status.
        virtual bool HasPostProcessingStep() const { return false; }
        virtual void PostDownloadProcessing() {}
        // The path of the writer's main output file.
        virtual std::string OutputFilePath() const = 0;
        // Appends every file path the writer will write for its registered items; false (and the paths made so
        // far) when one cannot be made. By default the main output file.
        virtual bool OutputPaths(std::vector<std::string>& o_rPaths) const;
        // How many items the writer accepts.
        virtual std::uint32_t GetMaxDownloadItems() const = 0;
        virtual ZEL::IResult InitOutputFile() = 0;
        // Writes one chunk of the item; the first failure ends the writer with it.
        virtual ZEL::IResult ProcessSessionData(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId) = 0;
        // Finishes the output once every item succeeded (a second call does nothing); its failure ends the
        // writer with it.
        virtual ZEL::IResult CloseOutputFile() = 0;
        // Closes an output the writer gives up on (a failed chunk, a failed or cancelled item, a cancel); by
        // default as CloseOutputFile. The files of Files() are discarded afterwards.
        virtual void AbandonOutputFile() { CloseOutputFile(); }

        std::int32_t GetItemId() const;
        std::string GetUuid() const;
        ImuStatus GetStatus() const;
        // True once an item is registered.
        bool HasDownloadItems() const;
        // The first registered item with that id, or null.
        std::shared_ptr<ImuDownloadItem> getDownloadItemByID(std::uint64_t i_Id) const;
        void GetROI(std::int64_t& o_rStart, std::int64_t& o_rEnd) const;
        // Records received as a percentage of the records to transfer, rounded; 0 with nothing to transfer,
        // never above 100.
        std::uint32_t GetProgress() const;
        void SetLastProgressReported(float i_Fraction);
        // True when nothing was published yet or the fraction is more than 0.01 above the last one published.
        bool ProgressChanged(float i_Fraction) const;

        // Adds the item (up to GetMaxDownloadItems(); more raise a check and are ignored) and follows its
        // status on the postal service given at construction. Logs nothing: a download's plan is also made only to
        // check its request.
        void RegisterDownloadItem(std::shared_ptr<ImuDownloadItem> const& i_rpItem);
        // The service on which chunks, the finish and the closes run, given when the writer's job starts;
        // subscribes to the chunks of every item registered so far, each with an Info line.
        void RegisterProcessingThread(std::shared_ptr<ZEL::IPostalService> const& i_rpService);

        // An item's status change (postal service of construction): Active makes a Pending writer Active;
        // Success queues the finish check behind the item's chunks; Failure and Cancelled cancel the other items
        // and queue the close, which ends the writer Failure with the item's result, or Cancelled.
        void OnDownloadItemStatusChanged(std::uint64_t i_ItemId, ImuStatus i_Status);
        // Gives the writer up: from now on its chunks are dropped and its post-processing stops within a few
        // thousand rows (CancelRequested); on the processing service, behind what is queued there, it ends
        // Cancelled, its output abandoned. Nothing once it ended. Any thread.
        void Cancel();
        // A chunk of an item (processing service): filtered by the region and written; dropped once the writer
        // ended.
        void DownloadItemDataAvailable(std::shared_ptr<ImuSessionData> i_pData, std::uint64_t i_ItemId);

        // Stores and publishes the status. Success, Failure and Cancelled are final: a later different status is
        // ignored; a repeated Failure is published again. The result is passed on with Failure only.
        void SetStatus(ImuStatus i_Status, ZEL::IResult i_Result);

        // Creates the output directory with its parents (MakeOutputDirectory).
        bool CreateOutputDirectory();

        // The writer's files under their temporary names. The derived writer creates and writes them on the
        // processing service until the writer ends; once every writer of the job succeeded, the job gives them
        // their final names (OutputFileSet::CommitTogether), else it discards them. A writer that fails or is
        // cancelled discards its own.
        OutputFileSet& Files() { return m_Files; }

        ZEL::IMultiCallbackPostal<StatusSignature>& SessionStatusChangeCallback() { return m_StatusChanged; }
        ZEL::IMultiCallbackPostal<ProgressSignature>& SessionProgressChangeCallback() { return m_ProgressChanged; }
        ZEL::IMultiCallbackPostal<SessionSignature>& SessionInfoChangeCallback() { return m_SessionChanged; }

        // The writer's output configuration (the first one for a writer of several).
        DownloadConfig const& Config() const { return m_DownloadConfig; }

    protected:
        ImuSession const& Session() const { return *m_ImuSession; }
        // A copy of the registered items, in registration order.
        std::vector<std::shared_ptr<ImuDownloadItem>> DownloadItems() const;
        // True once the writer ended (Success, Failure or Cancelled).
        bool HasEnded() const;
        // True once Cancel was called: long work polls it (a relaxed atomic read) and stops.
        bool CancelRequested() const { return m_bCancelRequested.load(std::memory_order_relaxed); }
        // Abandons the output, discards the files and ends the writer with the status (Failure or Cancelled).
        void EndWithoutOutput(ImuStatus i_Status, ZEL::IResult i_Result);
        // Called on the processing service once every chunk of an item that succeeded was handled (before the
        // writer finishes), while the writer has not ended.
        virtual void ItemChunksHandled(std::uint64_t /*i_ItemId*/) {}
        // True when chunks are cut to the writer's region (GetROI, when set), else to the item's own range (a
        // trim), before ProcessSessionData: only the records belonging to it are written
        // (ImuSessionData::CreateFilteredDataset). A writer that places the region itself takes whole chunks.
        virtual bool CutsChunksToRegion() const { return true; }
        // Publishes the session, as changed by the writer, to the session-info subscribers.
        void PublishSessionChanged(ImuSession const& i_rSession) { m_SessionChanged(i_rSession); }

    private:
        // Runs the job on the processing service, holding the writer weakly; inline without one.
        void RunOnProcessingService(std::function<void(ImuSessionDownloader&)> i_Job);
        // Notes that the item succeeded and its chunks were handled; finishes the writer once that holds for
        // every registered item.
        void FinishWhenAllItemsSucceeded(std::uint64_t i_SucceededItemId);
        void CloseAfterItemEnded(ImuStatus i_Status, ZEL::IResult i_Result);
        void PublishProgress(float i_Fraction);
        // The range of the item's chunks that is written: the writer's region, else the item's own range (a trim),
        // since the sensor's look-up of a range can begin at a long record (a hard-sync record spans eight beacons)
        // well before it. Nothing, the chunks written whole, for an item of the whole recording, or for a writer
        // that does not cut its chunks (CutsChunksToRegion).
        std::optional<ClockRange> ChunkCut(std::uint64_t i_ItemId) const;
        // The records the registered items transfer, all together.
        std::uint64_t TotalRecords() const;

        static std::atomic<std::int32_t> m_IndexIncrementer;

        mutable std::mutex m_Mutex;
        // Held while a status is stored and published (a subscriber may set another on the same thread).
        std::recursive_mutex m_PublishMutex;
        std::vector<std::shared_ptr<ImuDownloadItem>> m_DownloadItems;
        PostalServicePtr const m_pPostalService;
        std::shared_ptr<ZEL::IPostalService> m_pProcessingService;
        std::int32_t const m_ItemId;
        std::string const m_Uuid;
        SharedSession const m_ImuSession;
        DownloadConfig const m_DownloadConfig;
        std::int64_t const m_RoiStart;
        std::int64_t const m_RoiEnd;
        NotificationSystem::VMultiCallbackPostal<StatusSignature> m_StatusChanged{nullptr};
        NotificationSystem::VMultiCallbackPostal<ProgressSignature> m_ProgressChanged{nullptr};
        NotificationSystem::VMultiCallbackPostal<SessionSignature> m_SessionChanged{nullptr};
        // The items whose success reached the processing service, behind all their chunks.
        std::set<std::uint64_t> m_HandledItems;
        std::uint64_t m_ReceivedRecords = 0;
        ImuStatus m_Status = ImuStatus::Pending;
        float m_LastProgressReported = -1.0f;
        std::atomic<bool> m_bCancelRequested{false};
        // Destroyed after the derived writer's members, which may still refer to its files.
        OutputFileSet m_Files;
    };
}
