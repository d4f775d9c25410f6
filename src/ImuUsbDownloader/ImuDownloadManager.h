// IMU::ImuDownloadManager: the facade the service front end drives: its two
// postal services, the USB device manager it creates on request, one device
// object per sensor serial, connection and status reporting with the
// 30-second status poll, and the callback slots through which every result
// reaches the front end (always on "CallbackPostalService").
// Public operations: any thread but its own two postal services.
#pragma once

#include "Core/NotificationSystem/AsioPostalService.h"
#include "Core/NotificationSystem/CallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "src/ImuUsbDownloader/AlignedDataWriter.h"
#include "src/ImuUsbDownloader/DownloadConfig.h"
#include "src/ImuUsbDownloader/ImuDevice.h"
#include "src/ImuUsbDownloader/ImuJob.h"
#include "src/ImuUsbDownloader/ImuDeviceState.h"
#include "src/ImuUsbDownloader/ImuKestrixUsbDeviceManager.h"
#include "src/ImuUsbDownloader/ImuPreviewSample.h"
#include "src/ImuUsbDownloader/PreviewCacheDirectory.h"
#include "src/ImuUsbDownloader/PreviewProgressAggregator.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/ImuStatus.h"
#include "src/ImuUsbDownloader/RecordingSpec.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace IMU
{
    class ItemNumbers;

    // How many download jobs start. A started job counts, until its thread has
    // ended, unless every item it has not finished belongs to a sensor that is
    // away (it can do nothing until one returns): such a job gives its place
    // back and runs on when its sensor returns, whatever the count then. An
    // accepted job waits, in arrival order, until fewer than m_MaxRunningJobs
    // count and every sensor of its items is connected. Each started job has a
    // thread of its own (m_JobThreads: tests give 0 to see a job whose thread
    // cannot start). So more than m_MaxRunningJobs jobs can run for a while,
    // but the jobs holding an unfinished item of any one sensor never
    // outnumber it, as each started while that sensor was connected and all of
    // them counted: the threads stay bounded by m_MaxRunningJobs per sensor
    // ever connected, however often sensors leave and return.
    struct DownloadJobLimits
    {
        std::size_t m_MaxRunningJobs = 16;
        unsigned m_JobThreads = 1;
    };

    class ImuDownloadManager : public ZEL::VShared
    {
    public:
        using PreviewSamples = std::shared_ptr<std::vector<ImuPreviewSample>>;
        using SensorConnectionSignature = void(ZEL::IResult, std::uint32_t, std::string, std::uint64_t, bool);
        using StorageItemsSignature = void(ZEL::IResult, std::uint32_t, RecordingSpec);
        using SessionInfoChangedSignature = void(ImuSession);
        using PreviewSignature = void(ZEL::IResult, std::uint32_t, std::string, PreviewSamples);
        using DownloadSignature = void(ZEL::IResult, ImuStatus, std::uint32_t, std::string, std::string);
        using DeleteSignature = void(ZEL::IResult, std::uint32_t);
        using RebootSignature = void(ZEL::IResult, std::uint32_t, bool);
        using StateChangeSignature = void(std::uint32_t, ImuDeviceState);

        // Period of the status poll.
        static constexpr std::chrono::milliseconds s_PollPeriod{30000};
        // Longest Shutdown waits for the USB side to let go, and longest
        // StopPostalServices waits for the postal services to stop.
        static constexpr std::chrono::milliseconds s_ShutdownTimeout{5000};

        // Stores the version text, the shutdown time limit, the period of
        // the status poll and the job limits (tests change them); starts
        // nothing (see SecondStageConstructor).
        explicit ImuDownloadManager(std::string i_Version,
                                    std::chrono::milliseconds i_ShutdownTimeout = s_ShutdownTimeout,
                                    std::chrono::milliseconds i_PollPeriod = s_PollPeriod,
                                    DownloadJobLimits i_JobLimits = DownloadJobLimits());
        // Releases the members; Shutdown and StopPostalServices come first.
        ~ImuDownloadManager() override;

        // Starts "DeviceManagerPostalService", "CallbackPostalService" and
        // "DownloadPostalService" and arms the status poll.
        void SecondStageConstructor() override;

        // Starts following sensors on USB (on "DeviceManagerPostalService").
        // A later call keeps the USB device manager and announces every
        // connected sensor again: one connection callback and one forced
        // state report each, and starts the USB side again if it could not
        // start before, or else scans the bus for sensors not open yet.
        // Nothing after Shutdown.
        void Connect();

        // The device object of the serial, or none.
        std::shared_ptr<ImuDevice> FindDevice(std::uint32_t i_Serial) const;

        // Asks the sensor of the serial (every known sensor for 0) for its
        // session list and then its session tags; no device, no effect. Each
        // stored session reaches the storage-items callback once: Ok with its
        // description, or the failed tag read with a default description. A
        // failed list is only logged.
        void GetStorageItems(std::uint32_t i_Serial);
        // Previews the session at that index of the sensor's list: progress
        // through the download callback (status Preview, the session's
        // progress over every preview of it asked, PreviewProgressAggregator),
        // then one preview callback, Ok with the samples or the failure
        // without. NotConnected or FileNotFound (index out of range) at once,
        // naming i_rRequestedUuid (the session the caller meant). A preview
        // asked while the sensor runs another waits its turn (first in, first
        // out) and keeps the session its index named when asked: FileNotFound
        // when the sensor no longer holds it by then, NotConnected when the
        // sensor leaves meanwhile. Every request is answered once, and every
        // failure logged once with its reason. The cache directory is made at
        // the first preview (PreviewCacheDirectory).
        void GetPreview(std::uint32_t i_Serial, std::int32_t i_Index, std::string const& i_rRequestedUuid);
        // Deletes every session stored on the sensor: the delete callback
        // gets the result (NotConnected at once without a connected sensor),
        // and a connected sensor's state is then reported afresh.
        void DeleteStorageData(std::uint32_t i_Serial);
        // The same for every known sensor.
        void DeleteStorageData();
        // Restarts the sensor into its application or its bootloader; the
        // reboot callback gets the result (NotConnected at once without a
        // connected sensor).
        void DeviceReboot(std::uint32_t i_Serial, bool i_bToBootloader);

        // Downloads the session's outputs (ImuDownloadManagerDownloads.cpp).
        // Copies the session and returns: the set-up runs on
        // "DownloadPostalService", one request at a time in arrival order. It
        // builds the items and writers and one job, writes the notes files,
        // and starts the job, its items launched, when fewer than
        // DownloadJobLimits::m_MaxRunningJobs run (see there) and every sensor
        // of its items is connected; otherwise it is told so at once (Active,
        // progress 0) and waits. Everything is reported through the download
        // callback: progress (Active), Paused, Processing, and its end once:
        // one Success per output path once every output file took its final
        // name (all together), or one Failure with the cause of the first
        // writer that failed, which cancels the rest of the job at once (the
        // older files then as they were). Refused before anything is written:
        // NotFound (no available recording of a known sensor that holds the
        // session), InvalidSettings (what CheckDownload refuses; the front end
        // checks each request so first, to answer with the cause),
        // AlreadyInProgress (a file a running or waiting job writes, paths
        // compared as CanonicalPath spells them). Then a notes file that cannot be written
        // refuses the download with its cause, nothing else of it written;
        // InvalidFormat when there is no writer (after the notes). A job whose
        // thread cannot start fails with AllocationFailure, nothing written.
        void Download(ImuSession const& i_rSession, std::vector<DownloadConfig> i_Configs);
        // Checks a download request as its set-up does, on a copy of the session; any thread; nothing is written.
        // The copy keeps the recordings of available sensors that hold it, each with the span of its sensor's
        // session list (whatever the session said), and its ranges are checked and clipped against those
        // (CheckAndClipDownload; an "imu" output holds at most two recordings); then the items, writers and output
        // paths are made as the set-up makes them (MakeOutputPaths), the items numbered on a count of the check's
        // own, so that a checked request takes none of the service's item numbers and logs no registration. Ok;
        // InvalidSettings with o_rProblem saying what is refused; NotFound when no recording is left.
        ZEL::IResult CheckDownload(ImuSession const& i_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                   std::string& o_rProblem) const;
        // The job's result, status, progress and session uuid (and output
        // paths); false, outputs untouched, for an unknown job.
        bool JobInfoFromId(std::uint64_t i_JobId, ZEL::IResult& o_rResult, ImuStatus& o_rStatus,
                           std::uint32_t& o_rProgress, std::string& o_rUuid) const;
        bool JobInfoFromId(std::uint64_t i_JobId, ZEL::IResult& o_rResult, ImuStatus& o_rStatus,
                           std::uint32_t& o_rProgress, std::string& o_rUuid, std::vector<std::string>& o_rPaths) const;
        // The item with that id over all jobs, or none.
        std::shared_ptr<ImuDownloadItem> DownloadItem(std::uint64_t i_ItemId) const;
        // Appends every job's items of the sensor, jobs in creation order.
        void FindDownloadItemsForSensor(std::uint32_t i_Serial, std::vector<std::shared_ptr<ImuDownloadItem>>& o_rItems) const;
        // Starts the sensor's first Paused item, else its first Pending one,
        // when the sensor is connected and its device free.
        void StartNextJobForSensor(std::uint32_t i_Serial);
        // The number of jobs not yet completed, waiting ones included.
        std::size_t JobCount() const;

        // Set the function of one callback slot (replacing the earlier one);
        // it runs on "CallbackPostalService".
        void RegisterSensorConnectionCallback(std::function<SensorConnectionSignature> i_Function);
        void RegisterStorageItemsCallback(std::function<StorageItemsSignature> i_Function);
        void RegisterSessionInfoChangedCallback(std::function<SessionInfoChangedSignature> i_Function);
        void RegisterPreviewCallback(std::function<PreviewSignature> i_Function);
        void RegisterDownloadCallback(std::function<DownloadSignature> i_Function);
        void RegisterDeleteCallback(std::function<DeleteSignature> i_Function);
        void RegisterRebootCallback(std::function<RebootSignature> i_Function);
        void RegisterStateChangeCallback(std::function<StateChangeSignature> i_Function);

        // Cancels every job at once (from then on no output file takes its final
        // name; the writers stop their work and abandon their outputs) and drops
        // the waiting ones; lets the set-up of a request under way end (it
        // accepts nothing more); publishes the end of every job that had ended
        // before its cancel, each whole (all its Success callbacks, or its
        // Failure), behind the callbacks queued before, and then clears every
        // callback slot (a call queued later calls nothing); the cancelled jobs'
        // ends are not published. Then it stops the jobs' services, and, on
        // "DeviceManagerPostalService", stops the poll, shuts the USB device
        // manager down and forgets the devices, and stops that service. Its stop
        // returns only when the USB side has let go: every connection closed and
        // the link with its USB event thread released (which needs every device
        // object taken from FindDevice released too). Waits for all that on the
        // calling thread, at most the shutdown time limit in all (the slots are
        // cleared when it runs out). Ok, or TimedOut with an Error log line when
        // the wait for the USB side ran out (the stop goes on in the
        // background). A second call does nothing and returns Ok. Later
        // operations start nothing. Not from "CallbackPostalService".
        ZEL::IResult Shutdown();
        // Stops the three postal services, running what they hold queued, and
        // waits for their threads, for each service at most the shutdown time
        // limit; a stop that has not finished by then is logged at Error and
        // left to end in the background. After Shutdown; not from those
        // services.
        void StopPostalServices();

    private:
        using DevicePtr = std::shared_ptr<ImuDevice>;

        using TimePoint = std::chrono::steady_clock::time_point;

        // Starts the stop of the postal service once (io_rStopped keeps it)
        // and waits for it until the deadline; false when it has not ended.
        bool StopPostalServiceUntil(std::shared_ptr<NotificationSystem::VAsioPostalService> const& i_pService,
                                    std::shared_future<void>& io_rStopped, TimePoint i_Deadline);
        std::vector<DevicePtr> DeviceSnapshot() const;

        // Device-manager postal service only.
        void ConnectOnService();
        void AnnounceConnectedDevices();
        void OnDeviceConnectionStatusChanged(std::uint32_t i_Serial);
        void OnDeviceConnectionChanged(bool i_bConnected, std::uint32_t i_Serial);
        void OnDeviceStateChanged(ImuDeviceState const& i_rState, std::uint32_t i_Serial);
        void OnRetrievedStorageItems(ZEL::IResult i_Result, std::uint32_t i_Serial);
        void OnRetrievedSessionTag(ZEL::IResult i_Result, ZEL::IKestrixUuid const& i_rUuid, std::uint32_t i_Serial);
        void OnDeleteStorageData(ZEL::IResult i_Result, std::uint32_t i_Serial);
        void OnPreviewProgressChanged(ZEL::IKestrixUuid const& i_rUuid, std::uint32_t i_Serial, float i_Fraction);
        void OnPreviewDataAvailable(ZEL::IResult i_Result, ZEL::IKestrixUuid const& i_rUuid, std::uint32_t i_Serial,
                                    PreviewSamples const& i_rpSamples);
        // The device of the serial when it is connected, else none.
        DevicePtr ConnectedDevice(std::uint32_t i_Serial) const;
        // Starts the preview on the device (the sensor is marked as running one).
        void StartPreview(DevicePtr const& i_pDevice, ZEL::IKestrixUuid const& i_rUuid);
        // Answers one preview request through the preview callback, a failure
        // with a log line of its reason.
        void AnswerPreview(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                           PreviewSamples const& i_rpSamples);
        // Answers a preview that was asked of the sensor (running or waiting),
        // counting it as answered in the session's progress first.
        void EndPreview(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                        PreviewSamples const& i_rpSamples);
        // Starts the sensor's first waiting preview that can run, answering
        // those that cannot; without one the sensor runs none.
        void StartNextPreview(std::uint32_t i_Serial);
        // Answers every preview still waiting for the sensor with the result.
        void AnswerWaitingPreviews(std::uint32_t i_Serial, ZEL::IResult i_Result);
        void OnRebootResult(ZEL::IResult i_Result, std::uint32_t i_Serial, bool i_bToBootloader);
        void ArmPoll();
        void PollStatus(boost::system::error_code const& i_rError);
        void ShutdownOnService();
        // Drops the waiting jobs and cancels every running one (o_rJobs), those
        // that had ended before their cancel in o_rEnded.
        void CancelJobs(std::vector<std::shared_ptr<ImuJob>>& o_rJobs, std::vector<std::shared_ptr<ImuJob>>& o_rEnded);
        // On "CallbackPostalService", behind what it holds: publishes the ends
        // of the jobs given that their completion has not published, forgets
        // every job, then clears the callback slots behind those calls. Waits
        // for that until the deadline; false, the slots cleared here, when it
        // has not happened by then.
        bool PublishEndsAndSilenceCallbacks(std::vector<std::shared_ptr<ImuJob>> const& i_rEnded, TimePoint i_Deadline);
        void ClearCallbacks();
        // Stops the jobs' services, until the deadline; false when one has not
        // stopped by then.
        bool StopJobServices(std::vector<std::shared_ptr<ImuJob>> const& i_rJobs, TimePoint i_Deadline);

        // Downloads (ImuDownloadManagerDownloads.cpp).
        using WriterPtr = std::shared_ptr<ImuSessionDownloader>;
        using ItemPtr = std::shared_ptr<ImuDownloadItem>;
        using RecordingSpecFunction = std::function<RecordingSpec(RecordingMetadata const&)>;
        // What one request makes: its items, its writers and its notes outputs.
        struct PlannedDownload
        {
            // The checked session, shared by every writer.
            SharedSession m_Session = SharedSession(std::shared_ptr<ImuSession const>());
            std::vector<ItemPtr> m_Items;
            std::vector<WriterPtr> m_Writers;
            std::vector<DownloadConfig> m_Notes;
            // The request's output of each writer and of each notes output, as messages name it ("output 2
            // (\"csv\")").
            std::vector<std::string> m_WriterOutputs;
            std::vector<std::string> m_NoteOutputs;
        };
        // An accepted download whose job has not started yet, and whether it was told that it waits.
        struct WaitingJob
        {
            std::uint64_t m_JobId = 0;
            std::string m_Uuid;
            std::vector<WriterPtr> m_Writers;
            std::vector<ItemPtr> m_Items;
            bool m_bToldToWait = false;
        };
        // The set-up of one request, in steps (download postal service).
        void SetUpDownload(ImuSession i_Session, std::vector<DownloadConfig> const& i_rConfigs);
        // Keeps the recordings of an available sensor that holds the session, each with the span of the
        // sensor's session list; their descriptions by serial.
        std::map<std::uint32_t, RecordingSpec> KeepDownloadableRecordings(ImuSession& io_rSession) const;
        // Keeps the downloadable recordings (KeepDownloadableRecordings, their descriptions by serial into
        // o_rSpecs), then checks and clips the request's ranges on them (CheckAndClipDownload) and that an imu
        // output holds at most two: Ok, InvalidSettings with o_rProblem, or NotFound (no recording left).
        ZEL::IResult CheckRecordings(ImuSession& io_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                     std::string& o_rProblem, std::map<std::uint32_t, RecordingSpec>& o_rSpecs) const;
        // CheckRecordings, then the request's plan (PlanDownload, its items numbered from io_rNumbers) and output
        // paths (MakeOutputPaths): every refusal that the request itself causes, with o_rProblem saying what is
        // refused (empty for NotFound).
        ZEL::IResult PrepareDownload(ImuSession i_Session, std::vector<DownloadConfig> const& i_rConfigs,
                                     ItemNumbers& io_rNumbers, std::string& o_rProblem, PlannedDownload& o_rPlan,
                                     std::vector<std::string>& o_rPaths) const;
        // The items (numbered from io_rNumbers) and writers, each writer with its items; InvalidSettings, with
        // o_rProblem, when there is no item.
        ZEL::IResult PlanDownload(SharedSession const& i_rSession, std::vector<DownloadConfig> const& i_rConfigs,
                                  RecordingSpecFunction const& i_rSpec, ItemNumbers& io_rNumbers,
                                  PlannedDownload& o_rPlan, std::string& o_rProblem) const;
        // The writers of one output, by its type; a notes output is kept for
        // writing once the request was accepted. The place of every output type.
        void AddWriters(SharedSession const& i_rSession, DownloadConfig const& i_rConfig,
                        std::vector<WriterPtr>& io_rWriters, std::vector<DownloadConfig>& io_rNotes) const;
        // The time-aligned writers and, with region export, their own items.
        void AddAlignedWriters(ImuSession const& i_rSession, RecordingSpecFunction const& i_rSpec,
                               ItemNumbers& io_rNumbers, AlignedDataWriter::OutputConfigs const& i_rAligned,
                               std::vector<ROIRange> const& i_rRanges, PlannedDownload& io_rPlan,
                               std::set<std::uint64_t>& io_rRegistered) const;
        // Every path the plan writes, as CanonicalPath spells it, checked against each other: InvalidSettings,
        // with o_rProblem naming the output or file, when one cannot be made, the file system cannot hold it as
        // spelled (UnholdablePath), two are one file, or something other than a regular file or a link stands
        // there (CheckOutputPath).
        ZEL::IResult MakeOutputPaths(PlannedDownload const& i_rPlan, std::vector<std::string>& o_rPaths,
                                     std::string& o_rProblem) const;
        // AlreadyInProgress when a running or waiting job writes one of the paths; else, with writers, the paths
        // are taken for a new job (o_rJobId; 0 without writers) until it completes or ReleaseJobPaths.
        ZEL::IResult ReservePaths(PlannedDownload const& i_rPlan, std::vector<std::string> const& i_rPaths,
                                  std::uint64_t& o_rJobId);
        // Lets the job wait to start; Canceled, nothing queued, after the shutdown's mark.
        ZEL::IResult QueueJob(WaitingJob i_Job);
        // Frees the job's paths for later downloads; m_JobsMutex held.
        void ReleaseJobPaths(std::uint64_t i_JobId);
        // Writes each notes output, in order: Ok, or the first failure (logged), the files after it not written;
        // Canceled, nothing written, after the shutdown's mark.
        ZEL::IResult WriteNotes(SharedSession const& i_rSession, std::vector<DownloadConfig> const& i_rNotes);
        // The serials of the connected sensors.
        std::set<std::uint32_t> ConnectedSerials() const;
        // The first waiting job whose sensors are all present, when fewer running jobs than the limit have a
        // sensor present (or no item left to fetch); else the end. m_JobsMutex held.
        std::deque<WaitingJob>::iterator NextJobToStart(std::set<std::uint32_t> const& i_rPresent);
        // Starts waiting jobs while NextJobToStart finds one, and launches their items; then tells each job left
        // waiting, once, that it waits (Active, progress 0). Called whenever a place may have come free or a
        // sensor arrived: a request accepted, an item or a job ended, a sensor connected or gone.
        void StartWaitingJobs();
        void SubscribeJob(ImuJob& io_rJob);
        // The job of that id, or none.
        std::shared_ptr<ImuJob> FindJob(std::uint64_t i_JobId) const;
        void LaunchItems(std::string const& i_rUuid, std::vector<ItemPtr> const& i_rItems);
        void RefuseDownload(ZEL::IResult i_Result, std::string const& i_rUuid);
        void OnTransferEnded(std::uint32_t i_Serial);
        void OnDownloadItemStatusChanged(std::uint64_t i_ItemId, ImuStatus i_Status);
        void OnJobStatusChanged(std::uint64_t i_JobId, ImuStatus i_Status);
        void OnJobProgressChanged(std::uint64_t i_JobId, float i_Progress);
        void OnJobComplete(std::uint64_t i_JobId);
        // The job's end through the download callback: one Success per output path, or its final status with
        // its result.
        void PublishEnd(ImuJob const& i_rJob);
        void OnJobSessionInfoChanged(ImuSession const& i_rSession);

        std::string const m_Version;
        std::chrono::milliseconds const m_ShutdownTimeout;
        std::chrono::milliseconds const m_PollPeriod;
        DownloadJobLimits const m_Limits;
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pDeviceManagerPostalService;
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pCallbackPostalService;
        // Runs the set-up of each download, off the request thread.
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pDownloadPostalService;
        // Device-manager postal service only.
        std::shared_ptr<ImuKestrixUsbDeviceManager> m_pDeviceManager;
        std::unordered_map<std::uint32_t, DevicePtr> m_Devices;
        mutable std::mutex m_DevicesMutex;
        // Serials last reported connected. Device-manager postal service only.
        std::set<std::uint32_t> m_ReportedConnected;
        // Device-manager postal service only (after SecondStageConstructor).
        std::unique_ptr<boost::asio::steady_timer> m_pPollTimer;
        std::atomic<bool> m_bShutdown{false};
        // Held while notes files are written and while Shutdown marks m_bShutdown.
        std::mutex m_NotesMutex;
        PreviewCacheDirectory m_PreviewCaches;
        // Guards the two members below.
        std::mutex m_PreviewMutex;
        // Serials running a preview, and the sessions waiting to be previewed per serial.
        std::set<std::uint32_t> m_PreviewsRunning;
        std::map<std::uint32_t, std::deque<ZEL::IKestrixUuid>> m_WaitingPreviews;
        std::unique_ptr<PreviewProgressAggregator> m_pPreviewProgress;
        mutable std::mutex m_JobsMutex;
        // The running jobs, and the accepted ones waiting to start.
        std::vector<std::shared_ptr<ImuJob>> m_Jobs;
        std::deque<WaitingJob> m_WaitingJobs;
        std::uint64_t m_JobCounter = 0;
        // The output paths each running or waiting job writes, by job id, and the job writing each such path.
        std::map<std::uint64_t, std::vector<std::string>> m_JobPaths;
        std::map<std::string, std::uint64_t> m_PathJobs;
        // The stops of the two postal services, once begun.
        std::mutex m_StopMutex;
        std::shared_future<void> m_DeviceManagerServiceStopped;
        std::shared_future<void> m_CallbackServiceStopped;
        std::shared_future<void> m_DownloadServiceStopped;

        NotificationSystem::VCallbackPostal<SensorConnectionSignature> m_SensorConnectionCallback{nullptr};
        NotificationSystem::VCallbackPostal<StorageItemsSignature> m_StorageItemsCallback{nullptr};
        NotificationSystem::VCallbackPostal<SessionInfoChangedSignature> m_SessionInfoChangedCallback{nullptr};
        NotificationSystem::VCallbackPostal<PreviewSignature> m_PreviewCallback{nullptr};
        NotificationSystem::VCallbackPostal<DownloadSignature> m_DownloadCallback{nullptr};
        NotificationSystem::VCallbackPostal<DeleteSignature> m_DeleteCallback{nullptr};
        NotificationSystem::VCallbackPostal<RebootSignature> m_RebootCallback{nullptr};
        NotificationSystem::VCallbackPostal<StateChangeSignature> m_StateChangeCallback{nullptr};
    };
}
