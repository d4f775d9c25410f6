/*
 * Runs jobs on the connected sensors, one at a time per sensor, with later ones waiting in that
 * sensor's queue. An accepted job enters the job table and its queue, is started by a post, and
 * leaves through EndJob, which starts the next job or switches Bluetooth back on and then tells
 * the subscribers. Device notifications create the queues, and connection and Bluetooth
 * notifications restore Bluetooth on idle sensors. One mutex guards the queues, the table and the
 * last Bluetooth commands; methods named Locked expect it to be held, and completion callbacks are
 * called without it.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJobManager.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixFirmwareVersion.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DebugDownloadJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DebugPreviewJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DeleteAllSessionsJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/JobLog.h"
#include "HardwareSupport/Olvarin/KestrixDownload/ListSessionsJob.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionTagJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDeviceManager.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace KestrixDownload
{
namespace
{
using std::placeholders::_1;
using std::placeholders::_2;

bool IsUsable(KestrixUsb::VKestrixUsbDevice const& i_rSensor)
{
    return ZEL::IsKestrixFirmwareVersionSupported(i_rSensor.FirmwareVersion());
}

std::string VersionText(ZEL::IKestrixFirmwareVersion const& i_rVersion)
{
    std::ostringstream text;
    text << i_rVersion;
    return text.str();
}
} // namespace

// The callback lists take the postal service from the member, because the parameter has already
// been moved from. This needs m_pPostalService to be declared before them.
VKestrixJobManager::VKestrixJobManager(std::shared_ptr<KestrixUsb::VKestrixUsbDeviceManager> i_pDeviceManager,
                                       std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
    : m_pDeviceManager(std::move(i_pDeviceManager)), m_pPostalService(std::move(i_pPostalService)),
      m_ConnectedDevicesChanged(m_pPostalService), m_JobProgress(m_pPostalService), m_JobComplete(m_pPostalService)
{
}

VKestrixJobManager::~VKestrixJobManager() = default;

void VKestrixJobManager::SecondStageConstructor()
{
    // Subscribed before the first pass is posted, so a device added in between is not missed.
    // Extra passes do no harm, since OnDeviceAddedCallback skips serials that already have a
    // queue.
    m_pDeviceManager->DeviceAddedCallback().AddPostal(
        std::bind(&VKestrixJobManager::OnDeviceAddedCallback, ZEL::WeakCallback(this)), m_pPostalService);
    m_pPostalService->Post(std::bind(&VKestrixJobManager::OnDeviceAddedCallback, ZEL::WeakCallback(this)), nullptr);
}

ZEL::IResult VKestrixJobManager::ConnectedDeviceIds(std::vector<std::string>& o_rIds)
{
    o_rIds.clear();
    TLock lock(m_Mutex);
    // Queues stay in the map while their sensor is away, so connection and firmware are tested on
    // each call. After Shutdown the map is empty and the result is an empty list with Ok.
    for (auto const& rEntry : m_DeviceQueues)
    {
        KestrixUsb::VKestrixUsbDevice const& rSensor = *rEntry.second->m_pSensor;
        if (rSensor.Connected(nullptr, nullptr) && IsUsable(rSensor))
            o_rIds.push_back(rEntry.first);
    }
    return ZEL::Result::Ok;
}

ZEL::IResult VKestrixJobManager::DeleteAllSessions(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial)
{
    return AddJob<VDeleteAllSessionsJob>(i_JobId, i_rSerial);
}

ZEL::IResult VKestrixJobManager::ListSessions(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial)
{
    return AddJob<VListSessionsJob>(i_JobId, i_rSerial);
}

ZEL::IResult VKestrixJobManager::SessionTag(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                            ZEL::IKestrixUuid const& i_rSessionUuid)
{
    return AddJob<VSessionTagJob>(i_JobId, i_rSerial, i_rSessionUuid);
}

ZEL::IResult VKestrixJobManager::DebugPreviewSession(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                                     ZEL::IKestrixUuid const& i_rSessionUuid)
{
    return AddJob<VDebugPreviewJob>(i_JobId, i_rSerial, i_rSessionUuid);
}

ZEL::IResult VKestrixJobManager::DownloadSession(ZEL::TKestrixJobId i_JobId, ZEL::IKestrixCaptureRecord const& i_rRecord,
                                                 ZEL::ITick<135000000> i_Period,
                                                 TDriftRatioWaypoints const& i_rDriftRatioWaypoints,
                                                 boost::filesystem::path const& i_rOutputPath)
{
    return DownloadSession(i_JobId, i_rRecord, i_Period, i_rDriftRatioWaypoints, i_rOutputPath,
                           EDownloadOutputType::ER1K);
}

ZEL::IResult VKestrixJobManager::DownloadSession(ZEL::TKestrixJobId i_JobId, ZEL::IKestrixCaptureRecord const& i_rRecord,
                                                 ZEL::ITick<135000000> i_Period,
                                                 TDriftRatioWaypoints const& i_rDriftRatioWaypoints,
                                                 boost::filesystem::path const& i_rOutputPath,
                                                 EDownloadOutputType i_OutputType)
{
    VDownloadJob::VArguments const arguments{i_rRecord, i_Period, i_rDriftRatioWaypoints, i_rOutputPath, i_OutputType,
                                             true};
    // Bad arguments are refused here, before a job is made, so the caller learns of them from the
    // return value and not from a completion callback.
    ZEL::IResult const checked = CheckDownloadArguments(arguments);
    if (!checked)
        return checked;
    return AddJob<VDownloadJob>(i_JobId, i_rRecord.m_SerialNumber, arguments);
}

ZEL::IResult VKestrixJobManager::DebugDownloadSession(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                                      ZEL::IKestrixUuid const& i_rSessionUuid, std::string i_Text,
                                                      boost::filesystem::path i_OutputDirectory)
{
    VDebugDownloadJob::VArguments arguments{i_rSessionUuid, std::move(i_OutputDirectory), std::move(i_Text)};
    // Checked before the arguments are moved into the job.
    ZEL::IResult const checked = VDebugDownloadJob::CheckArguments(arguments);
    if (!checked)
        return checked;
    return AddJob<VDebugDownloadJob>(i_JobId, i_rSerial, std::move(arguments));
}

// Refuses in two ways. A shut-down manager, an invalid id or a live id gives an error result and
// no completion callback. A missing sensor or unsupported firmware gives Ok with a null queue, and
// the failure arrives as the job's completion. For an unknown serial the caller sees Ok, then
// NotFound in the callback. A caller must therefore test the queue as well as the result.
ZEL::IResult VKestrixJobManager::LockedFindQueue(ZEL::TKestrixJobId i_JobId, std::string const& i_rSerial,
                                                 std::shared_ptr<VDeviceQueue>& o_rpQueue)
{
    o_rpQueue.reset();
    if (m_bShutDown)
        return ZEL::Result::Finished;
    if (!i_JobId.IsValid())
        return ZEL::Result::InvalidId;
    // A second job under a live id would be reported, ended and cancelled as the first.
    if (m_JobTable.contains(i_JobId))
        return ZEL::Result::AlreadyPresent;
    auto const it = m_DeviceQueues.find(i_rSerial);
    // The completion is posted, not called, because the mutex is held here.
    if (it == m_DeviceQueues.end() || !it->second->m_pSensor->Connected(nullptr, nullptr))
        PostJobCompleteCallback(i_JobId, ZEL::Result::NotFound);
    else if (!IsUsable(*it->second->m_pSensor))
        PostJobCompleteCallback(i_JobId, ZEL::Result::InvalidVersion);
    else
        o_rpQueue = it->second;
    return ZEL::Result::Ok;
}

void VKestrixJobManager::LockedAddJob(std::shared_ptr<VDeviceQueue> const& i_rpQueue, std::shared_ptr<VKestrixJob> i_pJob)
{
    // The table maps the id to the queue, not to the job, so CancelJob and EndJob look for the job
    // inside that queue. The id is read before the pointer is moved away.
    m_JobTable.emplace(i_pJob->JobId(), i_rpQueue);
    i_rpQueue->m_PendingJobs.push_back(std::move(i_pJob));
    LockedBeginJob(i_rpQueue);
}

// Starts the oldest pending job if the sensor is free. Returns false when a job is already current
// or none is waiting; EndJob relies on this to know that the sensor has run out of work.
bool VKestrixJobManager::LockedBeginJob(std::shared_ptr<VDeviceQueue> const& i_rpQueue)
{
    VDeviceQueue& rQueue = *i_rpQueue;
    if (rQueue.m_pCurrentJob || rQueue.m_PendingJobs.empty())
        return false;
    // The command goes out before the job is posted, but its answer is not awaited.
    LockedEnsureBluetoothDisabled(i_rpQueue);
    rQueue.m_pCurrentJob = std::move(rQueue.m_PendingJobs.front());
    rQueue.m_PendingJobs.pop_front();
    // Start can reach EndJob, which takes the mutex, so it is posted and not called here. The
    // captured pointers keep job and sensor alive even if Shutdown drops the queue first.
    m_pPostalService->Post([pJob = rQueue.m_pCurrentJob, pSensor = rQueue.m_pSensor] { pJob->Start(pSensor); },
                           nullptr);
    return true;
}

void VKestrixJobManager::LockedEnsureBluetoothDisabled(std::shared_ptr<VDeviceQueue> const& i_rpQueue)
{
    // The reported state lags behind the commands: an On just sent is undone whatever the report says.
    EBluetoothCommand const Last = i_rpQueue->m_LastBluetoothCommand;
    // With no command sent so far the sensor's report decides; after an Off there is nothing more
    // to send.
    if (Last == EBluetoothCommand::Off ||
        (Last == EBluetoothCommand::None && !i_rpQueue->m_pSensor->BluetoothInfo().m_Enabled))
        return;
    LOG_FORMAT(LogCategory(), Info, "Disabling Bluetooth for device %1%.",
               DebugServices::TextForLog(i_rpQueue->m_Serial));
    // Recorded when sent, not when answered, so the next decision under the lock already goes by
    // it.
    i_rpQueue->m_LastBluetoothCommand = EBluetoothCommand::Off;
    i_rpQueue->m_pSensor->BluetoothEnable(
        false, std::bind(&VKestrixJobManager::DisabledBluetoothHandler, ZEL::WeakCallback(this), i_rpQueue, _1));
}

void VKestrixJobManager::LockedEnsureBluetoothEnabled(std::shared_ptr<VDeviceQueue> const& i_rpQueue)
{
    // Likewise an Off just sent is undone even while the report still shows Bluetooth on.
    EBluetoothCommand const Last = i_rpQueue->m_LastBluetoothCommand;
    if (Last == EBluetoothCommand::On)
        return;
    ZEL::IKestrixBluetoothInfo const Info = i_rpQueue->m_pSensor->BluetoothInfo();
    // The report counts only while no command is on record. After an Off this test is passed over
    // and On is sent.
    if (Last == EBluetoothCommand::None && (Info.m_Enabled || Info.m_Active))
        return;
    i_rpQueue->m_LastBluetoothCommand = EBluetoothCommand::On;
    i_rpQueue->m_pSensor->BluetoothEnable(
        true, std::bind(&VKestrixJobManager::EnabledBluetoothHandler, ZEL::WeakCallback(this), i_rpQueue, _1));
}

void VKestrixJobManager::LockedEnsureIdleBluetoothEnabled(std::shared_ptr<VDeviceQueue> const& i_rpQueue)
{
    // The reported state decides again: an On it does not show yet is sent again, which changes nothing.
    if (i_rpQueue->m_LastBluetoothCommand == EBluetoothCommand::On)
        i_rpQueue->m_LastBluetoothCommand = EBluetoothCommand::None;
    // If the last command was On and the report shows Bluetooth on, nothing is sent and the record
    // stays None. If the report shows it off, On is sent again. A busy sensor is left alone, as
    // its job wants Bluetooth off.
    if (LockedIsIdle(*i_rpQueue))
        LockedEnsureBluetoothEnabled(i_rpQueue);
}

// The outcome is ignored: the record stays Off either way, so the next
// LockedEnsureBluetoothEnabled sends On.
void VKestrixJobManager::DisabledBluetoothHandler(std::shared_ptr<VDeviceQueue> const&, ZEL::IResult)
{
}

void VKestrixJobManager::EnabledBluetoothHandler(std::shared_ptr<VDeviceQueue> const& i_rpQueue,
                                                 ZEL::IResult i_Result)
{
    if (i_Result)
        return;
    // Not switched on (the sensor was away, most likely): its next connection tries again.
    TLock lock(m_Mutex);
    // Recorded as Off so that the next attempt sends On whatever the sensor reports. A record
    // changed by a later decision is kept.
    if (i_rpQueue->m_LastBluetoothCommand == EBluetoothCommand::On)
        i_rpQueue->m_LastBluetoothCommand = EBluetoothCommand::Off;
}

// Ok means the request was taken, not that the job has ended. A current job is only asked to stop
// and remains in the table until its own EndJob; a pending one is taken out of the queue and ended
// by a post.
ZEL::IResult VKestrixJobManager::CancelJob(ZEL::TKestrixJobId i_JobId)
{
    TLock lock(m_Mutex);
    auto const it = m_JobTable.find(i_JobId);
    if (it == m_JobTable.end())
        return ZEL::Result::NotFound;
    VDeviceQueue& rQueue = *it->second;
    if (rQueue.m_pCurrentJob && rQueue.m_pCurrentJob->JobId() == i_JobId)
    {
        rQueue.m_pCurrentJob->Cancel();
        return ZEL::Result::Ok;
    }
    auto const Pending = std::find_if(rQueue.m_PendingJobs.begin(), rQueue.m_PendingJobs.end(),
                                      [i_JobId](auto const& rpJob) { return rpJob->JobId() == i_JobId; });
    // Reached when a pending job is cancelled twice: its id stays in the table until the posted
    // EndJob runs, but the job has already left the queue.
    if (Pending == rQueue.m_PendingJobs.end())
        return ZEL::Result::NotFound;
    std::shared_ptr<VKestrixJob> const pCancelled = std::move(*Pending);
    rQueue.m_PendingJobs.erase(Pending);
    // EndJob takes the mutex held here and calls subscribers, so it has to be posted. Until it
    // runs, the id cannot be used for a new job.
    m_pPostalService->Post(
        [pThis = Shared<VKestrixJobManager>(), i_JobId] { pThis->EndJob(i_JobId, ZEL::Result::Canceled); }, nullptr);
    // pCancelled is declared after the lock and is destroyed before it, so without this explicit
    // unlock the job's destructor would run with the mutex held.
    lock.unlock(); // the job is released after the lock
    return ZEL::Result::Ok;
}

void VKestrixJobManager::SetJobProgress(ZEL::TKestrixJobId i_JobId, float i_Fraction)
{
    m_JobProgress(i_JobId, i_Fraction);
}

// Removing the id from the table is what makes an end count: the first call wins, and a repeated
// one finds no entry and returns without a callback.
void VKestrixJobManager::EndJob(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result)
{
    std::string summary;
    std::shared_ptr<VKestrixJob> pEnded; // released after the lock
    {
        TLock lock(m_Mutex);
        auto const it = m_JobTable.find(i_JobId);
        if (it == m_JobTable.end())
            return;
        std::shared_ptr<VDeviceQueue> const pQueue = it->second;
        m_JobTable.erase(it);
        // False for a job cancelled while pending. The running job is then left untouched and the
        // summary stays empty.
        if (pQueue->m_pCurrentJob && pQueue->m_pCurrentJob->JobId() == i_JobId)
        {
            pEnded = std::move(pQueue->m_pCurrentJob);
            summary = pEnded->Summary();
            // The next job is begun before this one's completion is reported. Bluetooth is
            // switched on only when the queue has run dry, so it stays off between consecutive
            // jobs.
            if (!LockedBeginJob(pQueue))
                LockedEnsureBluetoothEnabled(pQueue);
        }
    }
    // Called with the lock released and the id gone from the table, so a subscriber may add a job
    // from here, even under the same id.
    CallJobCompleteCallback(i_JobId, i_Result, summary);
}

// Stops the manager once; later calls return at the flag. From then on new jobs get Finished and
// device notifications are ignored.
void VKestrixJobManager::Shutdown()
{
    decltype(m_DeviceQueues) queues;
    decltype(m_JobTable) jobs;
    TLock lock(m_Mutex);
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    for (auto const& rEntry : m_DeviceQueues)
    {
        if (!rEntry.second->m_pCurrentJob)
            continue;
        rEntry.second->m_pCurrentJob->Cancel();
        // Done here because the cancelled job's later EndJob will find no table entry and so will
        // not reach its own switch-on.
        LockedEnsureBluetoothEnabled(rEntry.second);
    }
    queues.swap(m_DeviceQueues);
    // With the table emptied, an EndJob that arrives afterwards reports nothing.
    jobs.swap(m_JobTable);
    lock.unlock(); // queues and jobs are released after the lock
}

void VKestrixJobManager::PostJobCompleteCallback(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result)
{
    // The lambda owns a reference to the manager, so the callback can still be made if the other
    // owners let go. The summary is empty because no job object exists.
    m_pPostalService->Post(
        [pThis = Shared<VKestrixJobManager>(), i_JobId, i_Result] {
            pThis->CallJobCompleteCallback(i_JobId, i_Result, std::string());
        },
        nullptr);
}

void VKestrixJobManager::CallJobCompleteCallback(ZEL::TKestrixJobId i_JobId, ZEL::IResult i_Result,
                                                 std::string const& i_rSummary)
{
    m_JobComplete(i_JobId, i_Result, i_rSummary);
}

// Makes a queue for each listed sensor whose serial is not known yet. Sensors with a queue are
// skipped, so the pass can be repeated at will and subscribes to each serial once.
void VKestrixJobManager::OnDeviceAddedCallback()
{
    bool bChanged = false;
    {
        TLock lock(m_Mutex);
        if (m_bShutDown)
            return;
        for (TSensor const& rpSensor : m_pDeviceManager->Devices())
        {
            std::string const Serial = rpSensor->SerialNumberString();
            // A device object is listed before its identity is set; its own notification brings another pass.
            if (Serial.empty() || m_DeviceQueues.contains(Serial))
                continue;
            auto const pQueue = std::make_shared<VDeviceQueue>();
            pQueue->m_Serial = Serial;
            pQueue->m_pSensor = rpSensor;
            m_DeviceQueues.emplace(Serial, pQueue);
            // Subscribed before the state is read, so a change in between is reported rather than lost (its
            // notification may repeat what this pass saw, which the handler takes as it comes).
            std::weak_ptr<VDeviceQueue> const pWeakQueue = pQueue;
            // The handlers hold the queue weakly. The queue owns the sensor, whose callbacks hold
            // the handlers, so a shared pointer would form a cycle and keep both alive.
            rpSensor->ConnectionCallback().AddPostal(
                std::bind(&VKestrixJobManager::OnConnectionCallback, ZEL::WeakCallback(this), pWeakQueue, _1, _2),
                m_pPostalService);
            rpSensor->BluetoothInfoChangedCallback().AddPostal(
                std::bind(&VKestrixJobManager::OnBluetoothInfoChangedCallback, ZEL::WeakCallback(this), pWeakQueue),
                m_pPostalService);
            KestrixUsb::TConnectionId ConnectionId;
            ZEL::IKestrixDeviceInfo Info;
            bool const bConnected = rpSensor->Connected(&ConnectionId, &Info);
            LOG_FORMAT(LogCategory(), Info,
                       "Added device: BoardSerialNumber=%1%, BluetoothAddress=%2%, AssemblySerialNumber=%3%, Id=%4%, "
                       "FirmwareVersion=%5%",
                       Info.m_BoardSerialNumber, ZEL::KestrixAddressToString(Info.m_DeviceAddress),
                       Info.m_AssemblySerialNumber, DebugServices::TextForLog(Info.m_SerialNumber),
                       Info.m_FirmwareVersion);
            // A sensor that is away still gets its queue; its later connection is then announced
            // by OnConnectionCallback.
            if (!bConnected)
                LOG_FORMAT(LogCategory(), Info, "Device %1% disconnected.", DebugServices::TextForLog(Serial));
            else if (IsUsable(*rpSensor))
            {
                bChanged = true;
                LOG_FORMAT(LogCategory(), Info, "Device %1% connected.", DebugServices::TextForLog(Serial));
            }
            else
                LOG_FORMAT(LogCategory(), Info, "Device %1% with incompatible firmware %2% connected.",
                           DebugServices::TextForLog(Serial),
                           VersionText(rpSensor->FirmwareVersion()));
        }
    }
    // One notification covers all sensors found in this pass. It is made after the lock is
    // released, since a subscriber may ask for ConnectedDeviceIds, which takes the mutex.
    if (bChanged)
        m_ConnectedDevicesChanged();
}

void VKestrixJobManager::OnConnectionCallback(std::weak_ptr<VDeviceQueue> const& i_rpQueue, bool i_bConnected,
                                              KestrixUsb::TConnectionId i_ConnectionId)
{
    std::shared_ptr<VDeviceQueue> const pQueue = i_rpQueue.lock();
    if (!pQueue)
        return;
    {
        TLock lock(m_Mutex);
        if (m_bShutDown)
            return;
    }
    KestrixUsb::VKestrixUsbDevice const& rSensor = *pQueue->m_pSensor;
    KestrixUsb::TConnectionId PresentId;
    rSensor.Connected(&PresentId, nullptr);
    // Notifications are posted and can arrive late. One whose id differs from the sensor's present
    // connection id is out of date and is dropped, so neither the log nor the subscribers hear of
    // it.
    if (PresentId != i_ConnectionId)
        return;
    if (i_bConnected)
    {
        // A sensor back while its queue is idle may still have Bluetooth off from an earlier job: its switch-on
        // failed while it was away, and it reports no change from the state cached before.
        TLock lock(m_Mutex);
        // Tested again because the mutex was released since the first test and Shutdown may have
        // run in between.
        if (m_bShutDown)
            return;
        LockedEnsureIdleBluetoothEnabled(pQueue);
    }
    char const* const pWord = i_bConnected ? "re-connected" : "disconnected";
    // Only sensors with supported firmware appear in ConnectedDeviceIds, so for the others the
    // change is logged and the subscribers are not called.
    if (IsUsable(rSensor))
    {
        LOG_FORMAT(LogCategory(), Info, "Device %1% %2%.", DebugServices::TextForLog(pQueue->m_Serial), pWord);
        m_ConnectedDevicesChanged();
    }
    else
        LOG_FORMAT(LogCategory(), Info, "Device %1% with incompatible firmware %2% %3%.",
                   DebugServices::TextForLog(pQueue->m_Serial),
                   VersionText(rSensor.FirmwareVersion()), pWord);
}

// Brings an idle sensor's Bluetooth back on when its report changes. If a late report of an
// earlier Off arrives after On was sent, On is sent once more; when the report then shows
// Bluetooth on, nothing further is sent.
void VKestrixJobManager::OnBluetoothInfoChangedCallback(std::weak_ptr<VDeviceQueue> const& i_rpQueue)
{
    std::shared_ptr<VDeviceQueue> const pQueue = i_rpQueue.lock();
    if (!pQueue)
        return;
    TLock lock(m_Mutex);
    if (!m_bShutDown)
        LockedEnsureIdleBluetoothEnabled(pQueue);
}
} // namespace KestrixDownload
