// KestrixDownload::VKestrixJobManager: runs jobs on the Kestrix sensors the USB device manager finds: one queue of
// jobs per sensor (keyed by its serial number text), at most one job running on a sensor, the sensor's Bluetooth
// switched off while its jobs run and on again when its queue runs dry. Made only through ZEL::MakeShared with
// the USB device manager and a postal service, on which all its event handling, every job start and every posted
// completion runs. Public operations and job services: any thread. Call Shutdown before the last release.
//
// Every job queued with Ok is reported exactly once through JobCompleteCallback, never from inside the queueing
// call, unless Shutdown comes first (jobs still running or pending then report nothing).
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "Core/NotificationSystem/ZELAsioPostalService.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixJobManager.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadArguments.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixJobServices.h"
#include "HardwareSupport/Olvarin/KestrixDownload/JobProgressList.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"

#include <boost/container/flat_map.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KestrixUsb
{
class VKestrixUsbDevice;
class VKestrixUsbDeviceManager;
} // namespace KestrixUsb

namespace KestrixDownload
{
class VKestrixJobManager : public ZEL::VShared, public ZEL::IKestrixJobManager, public IKestrixJobServices
{
public:
    using TCompleteSignature = void(ZEL::TKestrixJobId, ZEL::IResult, std::string);

    VKestrixJobManager(std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> i_pDeviceManager,
                       std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService);
    ~VKestrixJobManager() override;

    // Subscribes to the device manager's added-device notification and posts a first discovery pass, so sensors
    // found before the manager was made are seen too.
    void SecondStageConstructor() override;

    ZEL::IResult ConnectedDeviceIds(std::vector<std::string>& o_rIds) override;
    ZEL::IMultiCallbackPostal<void()>& ConnectedDevicesChangedCallback() override
    {
        return m_ConnectedDevicesChanged;
    }

    // Queueing. Each returns Finished after Shutdown, InvalidId for the id 0 and AlreadyPresent for the id of a
    // job that has not ended, queueing nothing and reporting nothing. Otherwise Ok: the job runs, or its end is
    // reported at once (posted) with NotFound when no sensor of that serial is known or connected, or with
    // InvalidVersion when the sensor's firmware is outside 9.0.0 to 10.255.255.
    ZEL::IResult DeleteAllSessions(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial) override;
    ZEL::IResult ListSessions(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial);
    ZEL::IResult SessionTag(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                            ZEL::IKestrixUuid const& i_rSessionUuid);
    ZEL::IResult DebugPreviewSession(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                     ZEL::IKestrixUuid const& i_rSessionUuid);
    // A download job (VDownloadJob) of the capture on the sensor of its serial number text, into one R1K file (the
    // second form: of the given type). InvalidValue, queueing nothing, for arguments CheckDownloadArguments refuses.
    ZEL::IResult DownloadSession(ZEL::TKestrixJobId i_JobId, ZEL::IKestrixCaptureRecord const& i_rRecord,
                                 ZEL::ITick<135000000> i_Period, TDriftRatioWaypoints const& i_rDriftRatioWaypoints,
                                 boost::filesystem::path const& i_rOutputPath) override;
    ZEL::IResult DownloadSession(ZEL::TKestrixJobId i_JobId, ZEL::IKestrixCaptureRecord const& i_rRecord,
                                 ZEL::ITick<135000000> i_Period, TDriftRatioWaypoints const& i_rDriftRatioWaypoints,
                                 boost::filesystem::path const& i_rOutputPath, EDownloadOutputType i_OutputType);
    // A debug download job (VDebugDownloadJob): raw dumps named after the text (or the session) in the directory.
    // InvalidValue, queueing nothing, for a text holding "/" or NUL.
    ZEL::IResult DebugDownloadSession(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                      ZEL::IKestrixUuid const& i_rSessionUuid, std::string i_Text,
                                      boost::filesystem::path i_OutputDirectory);

    // A pending job is taken out at once and reported (posted) with Canceled; a running one is asked to cancel
    // and ends through its own path. Ok, or NotFound for an id that is not a live job.
    ZEL::IResult CancelJob(ZEL::TKestrixJobId i_JobId) override;

    // Plain subscribers receive, of a burst of reports, each job's last one (on the manager's postal service).
    ZEL::IMultiCallbackPostal<void(ZEL::TKestrixJobId, float)>& JobProgressCallback() override
    {
        return m_JobProgress;
    }
    ZEL::IMultiCallbackPostal<TCompleteSignature>& JobCompleteCallback() override { return m_JobComplete; }

    // Cancels every running job, makes sure Bluetooth is on again on their sensors, forgets every queue and job
    // and ignores every later event; queueing then returns Finished. Idempotent.
    void Shutdown();

    // Job services.
    void SetJobProgress(ZEL::TKestrixJobId i_JobId, float i_Fraction) override;
    void EndJob(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result) override;

protected:
    // Queues a job of class TJob made with (this manager, the id, i_rArgs...) on the sensor of the serial; the
    // results of the queueing operations above.
    template <class TJob, class... TArgs>
    ZEL::IResult AddJob(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial, TArgs&&... i_rArgs)
    {
        TLock lock(m_Mutex);
        std::shared_ptr<VDeviceQueue> pQueue;
        ZEL::IResult const Result = LockedFindQueue(i_JobId, i_rSerial, pQueue);
        if (pQueue)
            LockedAddJob(pQueue, ZEL::MakeShared<TJob>(Shared<IKestrixJobServices>(), i_JobId,
                                                        std::forward<TArgs>(i_rArgs)...));
        return Result;
    }

private:
    using TLock = boost::unique_lock<boost::mutex>;
    using TSensor = std::shared_ptr<KestrixUsb::VKestrixUsbDevice>;

    enum class EBluetoothCommand
    {
        None,
        Off,
        On
    };

    struct VDeviceQueue
    {
        std::string m_Serial; // its key in the device-queue table
        TSensor m_pSensor;
        std::deque<std::shared_ptr<VKestrixJob>> m_PendingJobs; // oldest first
        std::shared_ptr<VKestrixJob> m_pCurrentJob;              // empty while idle
        // The last Bluetooth command the manager sent that the sensor's reported state may not show yet: None
        // once a report or a new connection supersedes an On (a failed On counts as Off).
        EBluetoothCommand m_LastBluetoothCommand = EBluetoothCommand::None;
    };

    // With the lock held: the checks of queueing. Gives the queue when the job may be queued there (Ok); posts
    // the end of the job when it is reported at once (Ok, no queue); else the refusal (no queue).
    ZEL::IResult LockedFindQueue(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                 std::shared_ptr<VDeviceQueue>& o_rpQueue);
    void LockedAddJob(std::shared_ptr<VDeviceQueue> const& i_rpQueue, std::shared_ptr<VKestrixJob> i_pJob);
    // Starts the oldest pending job unless one runs; true when it started one.
    bool LockedBeginJob(std::shared_ptr<VDeviceQueue> const& i_rpQueue);
    void LockedEnsureBluetoothDisabled(std::shared_ptr<VDeviceQueue> const& i_rpQueue);
    void LockedEnsureBluetoothEnabled(std::shared_ptr<VDeviceQueue> const& i_rpQueue);
    // After a Bluetooth report or a new connection (which supersede an On the manager sent): an idle queue's
    // sensor gets Bluetooth on.
    void LockedEnsureIdleBluetoothEnabled(std::shared_ptr<VDeviceQueue> const& i_rpQueue);
    bool LockedIsIdle(VDeviceQueue const& i_rQueue) const { return !i_rQueue.m_pCurrentJob; }

    void PostJobCompleteCallback(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result);
    void CallJobCompleteCallback(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result, std::string const& i_rSummary);

    // Postal service handlers.
    void OnDeviceAddedCallback();
    void OnConnectionCallback(std::weak_ptr<VDeviceQueue> const& i_rpQueue, bool i_bConnected,
                              KestrixUsb::TConnectionId i_ConnectionId);
    void OnBluetoothInfoChangedCallback(std::weak_ptr<VDeviceQueue> const& i_rpQueue);
    // Bluetooth command results (the sensor link's callback service).
    void DisabledBluetoothHandler(std::shared_ptr<VDeviceQueue> const& i_rpQueue, ZEL::IResult i_Result);
    void EnabledBluetoothHandler(std::shared_ptr<VDeviceQueue> const& i_rpQueue, ZEL::IResult i_Result);

    std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> const m_pDeviceManager;
    std::shared_ptr<ZEL::IAsioPostalService> const m_pPostalService;
    boost::mutex m_Mutex; // guards every member below but the three lists
    bool m_bShutDown = false;
    boost::container::flat_map<std::string, std::shared_ptr<VDeviceQueue>> m_DeviceQueues;
    boost::container::flat_map<ZEL::TKestrixJobId, std::shared_ptr<VDeviceQueue>> m_JobTable;
    NotificationSystem::VMultiCallbackPostal<void()> m_ConnectedDevicesChanged;
    VJobProgressList m_JobProgress;
    NotificationSystem::VMultiCallbackPostal<TCompleteSignature> m_JobComplete;
};
} // namespace KestrixDownload
