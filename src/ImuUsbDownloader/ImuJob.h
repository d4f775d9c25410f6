// IMU::ImuJob: what one DOWNLOAD request produced: its writers and download items, with a postal service of its
// own ("ImuJob <id>") on which the writers receive their chunks, close their outputs and post-process. It folds
// the writers' status and progress into one job status, result and progress and passes their session changes on.
// It ends once: when every writer ended, it gives all the writers' files their final names together if every one
// succeeded (and the job was not cancelled), else discards them, then publishes its final status and its
// completion, each once. A download succeeds only whole, so the first writer failure cancels the rest of the job
// at once: its result is the job's.
// Thread-safe: queried from any thread; its handlers run on the callback postal service given at construction.
#pragma once

#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/ImuStatus.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IMU
{
    class ImuDownloadItem;
    class ImuSessionDownloader;

    class ImuJob : public ZEL::VShared
    {
    public:
        using WriterPtr = std::shared_ptr<ImuSessionDownloader>;
        using ItemPtr = std::shared_ptr<ImuDownloadItem>;
        using StatusSignature = void(std::uint64_t, ImuStatus);
        using ProgressSignature = void(std::uint64_t, float);
        using CompleteSignature = void(std::uint64_t);
        using SessionSignature = void(ImuSession);

        // The job's record of one writer: its last status, its first failure and its last progress.
        struct WriterStatus
        {
            ImuStatus m_Status = ImuStatus::Pending;
            ZEL::IResult m_Result = ZEL::Result::Ok;
            float m_Progress = 0.0f;
        };

        // Status 13 (no status yet), result Ok, progress 0; makes the job's own postal service (see Start).
        ImuJob(std::uint64_t i_JobId, std::vector<WriterPtr> const& i_rWriters, std::vector<ItemPtr> const& i_rItems,
               std::shared_ptr<ZEL::IAsioPostalService> i_pCallbackPostalService);
        ~ImuJob() override;

        // Subscribes (weakly) to every writer and item on the callback postal service and gives each writer the
        // job's postal service for its chunks.
        void SecondStageConstructor() override;
        // Starts the thread of the job's postal service (i_ThreadCount of them; 0 starts none). False when it
        // cannot start: nothing of the job runs, and the job is to be dropped. Then a writer that has no item
        // (nothing would ever feed it) ends at once, Failure with InvalidSettings, and the rest of the job is
        // cancelled: to be called once the job's notifications are subscribed to.
        bool Start(unsigned i_ThreadCount = 1);

        std::uint64_t JobId() const;
        ImuStatus GetStatus() const;
        // Ok, or the first failing writer's own first failure.
        ZEL::IResult GetResult() const;
        std::string GetUuid() const;
        // The mean of the writers' progress as a percentage, rounded.
        std::uint32_t GetProgress() const;
        // True once the status is Success, Failure or Cancelled.
        bool Complete() const;
        // Appends each writer's output path, in writer order.
        void OutputFilePath(std::vector<std::string>& o_rPaths) const;
        // The item with that id, or none.
        ItemPtr DownloadItem(std::uint64_t i_Id) const;
        // Appends the items of the sensor, in item order.
        void FindDownloadItemsForSensor(std::uint32_t i_Serial, std::vector<ItemPtr>& o_rItems) const;
        // Every item, in item order.
        std::vector<ItemPtr> DownloadItems() const;
        // From now on no file of the job takes its final name (a commit under way finishes first). Cancels every
        // item that has not ended and every writer (Cancel: its work stops at once, its end is queued on the job's
        // service). True when the job had ended before (its files dealt with, its final status stored once its
        // handler returns): the cancel then changes nothing of its end.
        bool Cancel();
        // The job's own postal service (its writers' chunks and closes).
        std::shared_ptr<NotificationSystem::VAsioPostalService> const& PostalService() const { return m_pPostalService; }

        ZEL::IMultiCallbackPostal<StatusSignature>& StatusChangeCallback() { return m_StatusChanged; }
        ZEL::IMultiCallbackPostal<ProgressSignature>& ProgressChangeCallback() { return m_ProgressChanged; }
        ZEL::IMultiCallbackPostal<CompleteSignature>& JobCompleteCallback() { return m_JobComplete; }
        ZEL::IMultiCallbackPostal<SessionSignature>& SessionInfoChangeCallback() { return m_SessionChanged; }

        // Handlers (callback postal service).
        void OnSessionDownloaderStatusChanged(std::int32_t i_WriterIndex, ImuStatus i_Status, ZEL::IResult i_Result);
        void OnSessionDownloaderProgressChanged(std::int32_t i_WriterIndex, float i_Fraction);
        void OnSessionInfoChanged(ImuSession const& i_rSession);
        void OnDownloadItemStatusChanged(std::uint64_t i_ItemId, ImuStatus i_Status);

        // The job status of the writers' statuses: Active, Pending or Processing when any writer is (in that
        // order); else Failure with the failed writer of lowest index's result when any failed, else Cancelled,
        // else Paused when any writer is, else Success. (The job's own result is its first failure in time.)
        static ImuStatus FoldStatus(std::map<std::int32_t, WriterStatus> const& i_rWriters, ZEL::IResult& o_rResult);

    private:
        // The end of the job, once every writer ended: commits the writers' files together when the folded
        // status is Success and the job was not cancelled, else discards them. The job's final status: the
        // folded one, Failure (o_rResult the commit's failure) or Cancelled.
        ImuStatus EndWriters(ImuStatus i_Folded, ZEL::IResult& o_rResult);

        mutable std::mutex m_ListMutex;
        mutable std::mutex m_StateMutex;
        // Held by the commit and by Cancel's mark, and never with the two above.
        std::mutex m_CommitMutex;
        bool m_bCancelled = false;
        // EndWriters has dealt with the files (commit mutex).
        bool m_bFilesEnded = false;
        // The job has ended (state mutex): it publishes nothing more.
        bool m_bEnded = false;
        std::uint64_t const m_JobId;
        ImuStatus m_Status = static_cast<ImuStatus>(13);
        ZEL::IResult m_Result = ZEL::Result::Ok;
        // The first writer failure received (state mutex): the job's result when it fails.
        ZEL::IResult m_FirstFailure = ZEL::Result::Ok;
        float m_Progress = 0.0f;
        std::string m_Uuid;
        std::map<std::int32_t, WriterStatus> m_WriterStatus;
        std::vector<WriterPtr> m_SessionDownloaders;
        std::vector<ItemPtr> m_DownloadItems;
        std::shared_ptr<ZEL::IAsioPostalService> m_pCallbackPostalService;
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pPostalService;
        NotificationSystem::VMultiCallbackPostal<StatusSignature> m_StatusChanged{nullptr};
        NotificationSystem::VMultiCallbackPostal<ProgressSignature> m_ProgressChanged{nullptr};
        NotificationSystem::VMultiCallbackPostal<CompleteSignature> m_JobComplete{nullptr};
        NotificationSystem::VMultiCallbackPostal<SessionSignature> m_SessionChanged{nullptr};
    };
}
