/*
 * Tracks the connected sensors, starts their previews, deletions and reboots, and winds all of it
 * down within a time limit. USB events and sensor answers are handled on the device-manager postal
 * service, which looks up the sensor by serial number in m_Devices and then fires a client
 * callback on the callback postal service. SecondStageConstructor must run before the other calls,
 * because it creates the services they post to. Previews run one at a time per sensor: later
 * requests wait in a queue, and an emptied queue hands the sensor back to its download job.
 * Shutdown cancels jobs, publishes finished ones, silences the callbacks and closes the USB side
 * last.
 */
#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <boost/format.hpp>

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "DownloadManager";

        // Stops the postal service on a thread of its own, so that callers can
        // wait for the stop with a deadline; the future is ready once the stop
        // has returned. A stop that never ends keeps only that thread waiting.
        std::shared_future<void> StopInBackground(std::shared_ptr<NotificationSystem::VAsioPostalService> i_pService)
        {
            // Shared because the lambda below is copied into the thread and std::promise cannot be
            // copied; both copies of the lambda report to the same future.
            auto const pStopped = std::make_shared<std::promise<void>>();
            std::shared_future<void> Result = pStopped->get_future().share();
            // Mutable, since the lambda gives up its own service reference when it runs.
            auto Stop = [pService = std::move(i_pService), pStopped]() mutable {
                pService->Stop();
                pService.reset(); // a last reference ends the service here, before the stop is reported
                pStopped->set_value();
            };
            try
            {
                // The thread gets a copy of Stop, not the original moved into it. When the thread
                // cannot be created, the original still holds the service and the promise, and the
                // handler below can run it. Without that handler the future would never become
                // ready.
                std::thread(Stop).detach();
            }
            catch (std::system_error const&)
            {
                // No thread to spare: the stop runs here, without a time limit.
                Stop();
            }
            return Result;
        }
    }

    // Only stores the settings. The services, the poll timer and the preview progress do not exist
    // until SecondStageConstructor has run, so a call that posts, such as Connect, must wait for
    // it.
    ImuDownloadManager::ImuDownloadManager(std::string i_Version, std::chrono::milliseconds i_ShutdownTimeout,
                                           std::chrono::milliseconds i_PollPeriod, DownloadJobLimits i_JobLimits)
        : m_Version(std::move(i_Version)),
          m_ShutdownTimeout(i_ShutdownTimeout),
          m_PollPeriod(i_PollPeriod),
          m_Limits(i_JobLimits)
    {
    }

    ImuDownloadManager::~ImuDownloadManager() = default;

    void ImuDownloadManager::SecondStageConstructor()
    {
        PreviewCacheDirectory::RemoveStale(std::chrono::system_clock::now());
        // The aggregator belongs to this object, so its function may hold a plain this pointer.
        m_pPreviewProgress = std::make_unique<PreviewProgressAggregator>(
            [this](std::string const& i_rUuid, std::uint32_t i_Percent) {
                // Preview progress has no callback of its own: it goes out through the download
                // callback, told apart by ImuStatus::Preview, with the percentage, the session's
                // UUID and an empty last text.
                m_DownloadCallback(ZEL::Result::Ok, ImuStatus::Preview, i_Percent, i_rUuid, std::string());
            });
        m_pDeviceManagerPostalService =
            std::make_shared<NotificationSystem::VAsioPostalService>("DeviceManagerPostalService", 1);
        m_pCallbackPostalService = std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService", 1);
        m_pDownloadPostalService = std::make_shared<NotificationSystem::VAsioPostalService>("DownloadPostalService", 1);
        // The timer's handlers run on the device-manager service, the same one that handles
        // connections and departures. The service therefore has to be created before the timer.
        m_pPollTimer = std::make_unique<boost::asio::steady_timer>(m_pDeviceManagerPostalService->Service());
        ArmPoll();
    }

    // Arms one single wait. PollStatus calls this again after it has asked the sensors, so the
    // period counts from the end of one poll to the start of the next: with a period of 1000 ms
    // and a poll that takes 50 ms, polls start about 1050 ms apart.
    void ImuDownloadManager::ArmPoll()
    {
        // The waiting handler holds the manager weakly. Since every poll arms the next, a strong
        // reference would pass from wait to wait and keep the manager alive for as long as it
        // polls.
        std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
        m_pPollTimer->expires_after(m_PollPeriod);
        m_pPollTimer->async_wait([pWeakThis](boost::system::error_code const& i_rError) {
            if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
            {
                pThis->PollStatus(i_rError);
            }
        });
    }

    void ImuDownloadManager::PollStatus(boost::system::error_code const& i_rError)
    {
        // A cancelled timer calls its handler with an error. The shutdown mark is looked at as
        // well, because a cancel cannot take back a handler that is already queued. Returning here
        // without ArmPoll ends the chain of polls.
        if (i_rError || m_bShutdown)
        {
            return;
        }
        std::vector<DevicePtr> const Devices = DeviceSnapshot();
        std::size_t Asked = 0;
        for (DevicePtr const& pDevice : Devices)
        {
            if (pDevice->IsConnected())
            {
                pDevice->RetrieveDeviceState(false);
                ++Asked;
            }
        }
        LOG_FORMAT(s_LogCategory, Debug, "Status poll: %1% of %2% sensors asked (those connected)", Asked,
                   Devices.size());
        ArmPoll();
    }

    // Returns before anything is connected: the work is queued on the device-manager service. The
    // functions here that create, use or reset m_pDeviceManager run on that service, which is why
    // they take no lock for it.
    void ImuDownloadManager::Connect()
    {
        std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
        m_pDeviceManagerPostalService->Post(
            [pWeakThis]() {
                if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
                {
                    pThis->ConnectOnService();
                }
            },
            "ImuDownloadManager::Connect");
    }

    // The first call creates the USB device manager and subscribes to it. A later call keeps the
    // existing one, starts it again and repeats the announcements of the sensors already reported.
    void ImuDownloadManager::ConnectOnService()
    {
        if (m_bShutdown)
        {
            return;
        }
        if (m_pDeviceManager)
        {
            // A USB side that could not start (out of descriptors) is tried again; a started one scans the bus for
            // sensors that no hot-plug event brought.
            m_pDeviceManager->Start();
            AnnounceConnectedDevices();
            return;
        }
        // On this service, so the device manager's first scan runs only after the subscription below.
        m_pDeviceManager = ZEL::MakeShared<ImuKestrixUsbDeviceManager>(m_pDeviceManagerPostalService);
        m_pDeviceManager->DeviceConnectionStatusChangedCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnDeviceConnectionStatusChanged, ZEL::WeakCallback(this),
                      std::placeholders::_1),
            m_pDeviceManagerPostalService);
    }

    // Repeats the connection callback and the state request for sensors already reported as
    // connected, so a client that asks again learns of them without a new USB event.
    void ImuDownloadManager::AnnounceConnectedDevices()
    {
        for (DevicePtr const& pDevice : DeviceSnapshot())
        {
            std::uint32_t const Serial = pDevice->SerialNumber();
            // A sensor that was not reported yet, or whose departure was reported, is left to its
            // own connection notification; announcing it here as well would report it twice.
            if (m_ReportedConnected.count(Serial) == 0)
            {
                continue;
            }
            // The device manager may have lost the sensor while its departure notification is
            // still queued; then there is nothing current to announce.
            ImuKestrixUsbDeviceManager::DevicePtr const pUsbDevice = m_pDeviceManager->FindDevice(Serial);
            if (!pUsbDevice)
            {
                continue;
            }
            m_SensorConnectionCallback(ZEL::Result::Ok, Serial, pUsbDevice->FirmwareVersionString(),
                                       pUsbDevice->DeviceAddress(), true);
            pDevice->RetrieveDeviceState(true);
        }
    }

    // Returns a shared reference, so the caller can go on using the device after the lock is
    // released, even when ShutdownOnService empties the map meanwhile. Null for an unknown serial
    // number.
    std::shared_ptr<ImuDevice> ImuDownloadManager::FindDevice(std::uint32_t i_Serial) const
    {
        std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
        auto const It = m_Devices.find(i_Serial);
        return It == m_Devices.end() ? nullptr : It->second;
    }

    // Null both for a sensor never seen and for one that was seen but is unplugged, since a
    // departure leaves the entry in m_Devices. The answer holds only for the moment: the sensor
    // can leave right after, and the call made on it must cope with that.
    ImuDownloadManager::DevicePtr ImuDownloadManager::ConnectedDevice(std::uint32_t i_Serial) const
    {
        DevicePtr pDevice = FindDevice(i_Serial);
        return pDevice && pDevice->IsConnected() ? pDevice : nullptr;
    }

    // Copies the references so that callers can call into the devices without m_DevicesMutex. The
    // mutex is not recursive: a loop that held it and reached FindDevice, as DeleteStorageData
    // does for each sensor, would block itself.
    std::vector<ImuDownloadManager::DevicePtr> ImuDownloadManager::DeviceSnapshot() const
    {
        std::vector<DevicePtr> Devices;
        std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
        Devices.reserve(m_Devices.size());
        for (auto const& rEntry : m_Devices)
        {
            Devices.push_back(rEntry.second);
        }
        return Devices;
    }

    // Handles the USB device manager's notification. A serial number seen for the first time gets
    // a device object with its subscriptions; a known one goes on to OnDeviceConnectionChanged,
    // which decides whether anything is new.
    void ImuDownloadManager::OnDeviceConnectionStatusChanged(std::uint32_t i_Serial)
    {
        if (m_bShutdown)
        {
            return; // the USB device manager is gone or going: not a fault
        }
        ASSERT_WARN(m_pDeviceManager);
        if (!m_pDeviceManager)
        {
            return;
        }
        ImuKestrixUsbDeviceManager::DevicePtr const pUsbDevice = m_pDeviceManager->FindDevice(i_Serial);
        ASSERT_WARN(pUsbDevice);
        if (!pUsbDevice)
        {
            return;
        }
        if (FindDevice(i_Serial))
        {
            // A sensor seen before: the same path as its device object's connection notification.
            OnDeviceConnectionChanged(pUsbDevice->Connected(nullptr, nullptr), i_Serial);
            return;
        }

        DevicePtr const pDevice = ImuDevice::Create(pUsbDevice);
        {
            // The device enters the map before the subscriptions and the first request, because
            // the handlers find it there by serial number; an answer that came before the entry
            // would find no device.
            std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
            m_Devices.emplace(i_Serial, pDevice);
        }
        // The subscriptions come before the first status change and request, so none of the
        // notifications these cause is missed. The handlers hold the manager weakly and run on the
        // device-manager service. Where the notification does not carry the serial number itself,
        // it is bound here. The object outlives an unplugging, so this is done once per sensor.
        pDevice->DeviceStateChangedCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnDeviceStateChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                      i_Serial),
            m_pDeviceManagerPostalService);
        pDevice->ConnectionStatusChangedCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnDeviceConnectionChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                      i_Serial),
            m_pDeviceManagerPostalService);
        pDevice->SessionListAvailableCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnRetrievedStorageItems, ZEL::WeakCallback(this), std::placeholders::_1,
                      i_Serial),
            m_pDeviceManagerPostalService);
        pDevice->PreviewProgressCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnPreviewProgressChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                      std::placeholders::_2, std::placeholders::_3),
            m_pDeviceManagerPostalService);
        pDevice->PreviewAvailableCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnPreviewDataAvailable, ZEL::WeakCallback(this), std::placeholders::_1,
                      std::placeholders::_2, std::placeholders::_3, std::placeholders::_4),
            m_pDeviceManagerPostalService);
        pDevice->SessionTagReadCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnRetrievedSessionTag, ZEL::WeakCallback(this), std::placeholders::_1,
                      std::placeholders::_2, std::placeholders::_3),
            m_pDeviceManagerPostalService);
        pDevice->TransferEndedCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnTransferEnded, ZEL::WeakCallback(this), std::placeholders::_1),
            m_pDeviceManagerPostalService);
        // Asked only after the subscriptions: a departure before this line shows in the answer,
        // and a later one arrives as a notification, so none falls between the two.
        if (!pUsbDevice->Connected(nullptr, nullptr))
        {
            // Gone again before it could be announced: its return shows on the device object.
            pDevice->SetStatus(ImuStatus::Failure);
            return;
        }
        LOG_FORMAT(s_LogCategory, Info, "%1%: Connected to device", i_Serial);
        pDevice->SetStatus(ImuStatus::Idle);
        // From here on a further "connected" notification counts as a repeat. In the early return
        // above the serial number is not entered, so the sensor's return differs from what was
        // reported and is announced.
        m_ReportedConnected.insert(i_Serial);
        m_SensorConnectionCallback(ZEL::Result::Ok, i_Serial, pUsbDevice->FirmwareVersionString(),
                                   pUsbDevice->DeviceAddress(), true);
        pDevice->RetrieveDeviceState(true);
    }

    // Turns connection notifications into single reports: m_ReportedConnected holds what the
    // client was last told, and only a difference from it goes further. The set is used without a
    // lock, on the device-manager service.
    void ImuDownloadManager::OnDeviceConnectionChanged(bool i_bConnected, std::uint32_t i_Serial)
    {
        DevicePtr const pDevice = FindDevice(i_Serial);
        if (!pDevice || m_bShutdown || !m_pDeviceManager)
        {
            return;
        }
        bool const bReported = m_ReportedConnected.count(i_Serial) != 0;
        // The same event can arrive twice, from the USB device manager and from the device object.
        // On a departure the first notification compares false with true and is reported, and its
        // serial number is erased; the second compares false with false and ends here.
        if (i_bConnected == bReported)
        {
            return; // already reported
        }
        if (i_bConnected)
        {
            ImuKestrixUsbDeviceManager::DevicePtr const pUsbDevice = m_pDeviceManager->FindDevice(i_Serial);
            if (!pUsbDevice)
            {
                return;
            }
            LOG_FORMAT(s_LogCategory, Info, "%1%: Reconnected to device", i_Serial);
            // The device object and its subscriptions are kept and only the USB device beneath is
            // exchanged. This comes before the status change and the state request, so that the
            // request goes to the new connection.
            pDevice->SetUsbDevice(pUsbDevice);
            pDevice->SetStatus(ImuStatus::Idle);
            m_ReportedConnected.insert(i_Serial);
            m_SensorConnectionCallback(ZEL::Result::Ok, i_Serial, pUsbDevice->FirmwareVersionString(),
                                       pUsbDevice->DeviceAddress(), true);
            pDevice->RetrieveDeviceState(true);
            // A download paused by the departure resumes where it stopped.
            StartNextJobForSensor(i_Serial);
        }
        else
        {
            LOG_FORMAT(s_LogCategory, Info, "%1%: Disconnected", i_Serial);
            pDevice->SetStatus(ImuStatus::Failure);
            m_ReportedConnected.erase(i_Serial);
            // Answers only the previews that wait. One that is running keeps its place in
            // m_PreviewsRunning until its own result reaches OnPreviewDataAvailable.
            AnswerWaitingPreviews(i_Serial, ZEL::Result::NotConnected);
            // The firmware text and address come from the device object, since the USB device
            // manager may no longer find a sensor that has left.
            m_SensorConnectionCallback(ZEL::Result::Ok, i_Serial, pDevice->FirmwareRevisionString(),
                                       pDevice->DeviceAddress(), false);
        }
        // Jobs waiting for the sensor may start now, or, with it gone, leave their places to others.
        StartWaitingJobs();
    }

    void ImuDownloadManager::OnDeviceStateChanged(ImuDeviceState const& i_rState, std::uint32_t i_Serial)
    {
        m_StateChangeCallback(i_Serial, i_rState);
    }

    // A serial number of 0 asks every known sensor. An unknown one is ignored without a callback.
    // The lists come back through OnRetrievedStorageItems.
    void ImuDownloadManager::GetStorageItems(std::uint32_t i_Serial)
    {
        if (i_Serial != 0)
        {
            if (DevicePtr const pDevice = FindDevice(i_Serial))
            {
                pDevice->ReadSessionList();
            }
            return;
        }
        for (DevicePtr const& pDevice : DeviceSnapshot())
        {
            pDevice->ReadSessionList();
        }
    }

    // The client does not get the list from here: the list is logged and the session tags are
    // requested, and each tag's answer then brings the client one recording through
    // OnRetrievedSessionTag. A failed list ends the chain with a log entry.
    void ImuDownloadManager::OnRetrievedStorageItems(ZEL::IResult i_Result, std::uint32_t i_Serial)
    {
        if (!i_Result)
        {
            LOG_STREAM(s_LogCategory, Error)
                << i_Serial << ": Failed to retrieve storage list! " << i_Result.Description();
            return;
        }
        DevicePtr const pDevice = FindDevice(i_Serial);
        ASSERT_WARN(pDevice);
        if (!pDevice)
        {
            LOG_STREAM(s_LogCategory, Error) << i_Serial << ": expected device not found! ";
            return;
        }
        std::string Text = (boost::format("%i: Retrieved storage list:") % i_Serial).str();
        std::vector<ImuDeviceSessionItem> const Items = pDevice->GetDeviceItems();
        for (std::size_t Index = 0; Index < Items.size(); ++Index)
        {
            ImuDeviceSessionItem const& rItem = Items[Index];
            Text += (boost::format("\n%i:\t%i\t%i-%i\t%i records\tMode-%i") % Index %
                     ZEL::KestrixUuidToString(rItem.m_SessionInfo.m_SessionId) % rItem.StartMicrosecs() %
                     rItem.EndMicrosecs() % rItem.m_SessionInfo.m_RecordCount %
                     static_cast<unsigned>(rItem.m_StorageMode))
                        .str();
        }
        LOG_STREAM(s_LogCategory, Info) << Text;
        pDevice->ReadSessionTags();
    }

    // Fires the storage callback for a failed tag too, with the failure as its result; the
    // recording then stays as default-constructed and carries no data to use.
    void ImuDownloadManager::OnRetrievedSessionTag(ZEL::IResult i_Result, ZEL::IKestrixUuid const& i_rUuid,
                                                   std::uint32_t i_Serial)
    {
        std::string const Uuid = ZEL::KestrixUuidToString(i_rUuid);
        RecordingSpec Spec;
        DevicePtr const pDevice = FindDevice(i_Serial);
        if (i_Result)
        {
            LOG_STREAM(s_LogCategory, Info) << i_Serial << ": Retrieved session tag for " << Uuid;
            if (pDevice)
            {
                Spec = pDevice->CreateRecordingSpec(i_rUuid, i_Serial);
            }
        }
        else
        {
            LOG_STREAM(s_LogCategory, Error)
                << i_Serial << ": Failed to retrieve session tag for " << Uuid << ": " << i_Result.Description();
        }
        m_StorageItemsCallback(i_Result, i_Serial, Spec);
    }

    // Answers at once when the sensor is absent or the index is out of range; otherwise the
    // preview starts now or joins the sensor's queue. Those early answers carry the UUID text of
    // the request, because no session was determined; later answers carry the UUID of the session
    // itself.
    void ImuDownloadManager::GetPreview(std::uint32_t i_Serial, std::int32_t i_Index,
                                        std::string const& i_rRequestedUuid)
    {
        DevicePtr const pDevice = ConnectedDevice(i_Serial);
        if (!pDevice)
        {
            AnswerPreview(ZEL::Result::NotConnected, i_Serial, i_rRequestedUuid, nullptr);
            return;
        }
        std::vector<ImuDeviceSessionItem> const Items = pDevice->GetDeviceItems();
        // The index counts from 0 within the sensor's present session list: with three sessions 0
        // to 2 are valid, and 3 or -1 gives FileNotFound.
        if (i_Index < 0 || static_cast<std::size_t>(i_Index) >= Items.size())
        {
            AnswerPreview(ZEL::Result::FileNotFound, i_Serial, i_rRequestedUuid, nullptr);
            return;
        }
        // The index is turned into a UUID now, because the list may change while the request waits
        // and the same index could then mean another session. StartNextPreview looks the UUID up
        // again before it starts.
        ZEL::IKestrixUuid const Uuid = Items[static_cast<std::size_t>(i_Index)].m_SessionInfo.m_SessionId;
        // Entered before the request can start or wait, so that a waiting sensor counts in the
        // progress too, and so that EndPreview finds an entry to close.
        m_pPreviewProgress->AddSensor(ZEL::KestrixUuidToString(Uuid), i_Serial);
        {
            std::lock_guard<std::mutex> const Lock(m_PreviewMutex);
            // Test and set in one: the insert fails when the sensor already has a preview running.
            // Under the lock two requests at the same time cannot both start, and the loser joins
            // the queue before StartNextPreview can find it empty.
            if (!m_PreviewsRunning.insert(i_Serial).second)
            {
                m_WaitingPreviews[i_Serial].push_back(Uuid);
                return;
            }
        }
        StartPreview(pDevice, Uuid);
    }

    // The caller must have the sensor's place in m_PreviewsRunning. The outcome, a failure
    // included, arrives later at OnPreviewDataAvailable, which passes the place on or frees it.
    void ImuDownloadManager::StartPreview(DevicePtr const& i_pDevice, ZEL::IKestrixUuid const& i_rUuid)
    {
        boost::filesystem::path const Directory = m_PreviewCaches.Path();
        if (Directory.empty())
        {
            std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
            std::uint32_t const Serial = i_pDevice->SerialNumber();
            // The failure is posted rather than reported by a direct call. OnPreviewDataAvailable
            // starts the next waiting preview, which would fail here in the same way, so direct
            // calls would nest once more for every waiting preview.
            m_pDeviceManagerPostalService->Post(
                [pWeakThis, i_rUuid, Serial]() {
                    if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
                    {
                        pThis->OnPreviewDataAvailable(ZEL::Result::FileIOFailure, i_rUuid, Serial, nullptr);
                    }
                },
                "ImuDownloadManager::StartPreview");
            return;
        }
        i_pDevice->GetPreviewData(i_rUuid, Directory);
    }

    void ImuDownloadManager::AnswerPreview(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                                           PreviewSamples const& i_rpSamples)
    {
        if (!i_Result)
        {
            // The UUID can be the text of the request as the client sent it, so it passes through
            // TextForLog before it is logged.
            LOG_FORMAT(s_LogCategory, Error, "%1% : Failed reading preview for item %2%! %3%", i_Serial,
                       DebugServices::TextForLog(i_rUuid), i_Result.Description());
        }
        // Samples go out only with a success; a failure carries null even when some were handed
        // in.
        m_PreviewCallback(i_Result, i_Serial, i_rUuid, i_Result ? i_rpSamples : nullptr);
    }

    // Ends a preview that GetPreview entered into the progress. A request refused before that
    // entry goes straight to AnswerPreview, as there is nothing to close.
    void ImuDownloadManager::EndPreview(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                                        PreviewSamples const& i_rpSamples)
    {
        m_pPreviewProgress->SensorAnswered(i_rUuid, i_Serial);
        AnswerPreview(i_Result, i_Serial, i_rUuid, i_rpSamples);
    }

    // Called when the sensor's running preview has ended, with its place in m_PreviewsRunning
    // still taken. The loop answers waiting previews that can no longer run until one starts,
    // which inherits the place, or until none is left. With A, B and C waiting and A deleted
    // meanwhile, A is answered with FileNotFound, B starts and C stays queued.
    void ImuDownloadManager::StartNextPreview(std::uint32_t i_Serial)
    {
        for (;;)
        {
            ZEL::IKestrixUuid Uuid;
            {
                std::lock_guard<std::mutex> const Lock(m_PreviewMutex);
                auto const Found = m_WaitingPreviews.find(i_Serial);
                if (Found == m_WaitingPreviews.end() || Found->second.empty())
                {
                    m_WaitingPreviews.erase(i_Serial);
                    // The place is freed under the same lock that found the queue empty. Between
                    // two separate locks GetPreview could queue a request behind a preview that no
                    // longer runs, and nothing would start it.
                    m_PreviewsRunning.erase(i_Serial);
                    break;
                }
                Uuid = Found->second.front();
                Found->second.pop_front();
            }
            // Looked up anew for every waiting preview and outside the lock, since the sensor may
            // have left while the earlier one ran.
            DevicePtr const pDevice = ConnectedDevice(i_Serial);
            if (!pDevice)
            {
                EndPreview(ZEL::Result::NotConnected, i_Serial, ZEL::KestrixUuidToString(Uuid), nullptr);
                continue;
            }
            if (!pDevice->SessionIndex(Uuid))
            {
                // The session asked for is no longer on the sensor.
                EndPreview(ZEL::Result::FileNotFound, i_Serial, ZEL::KestrixUuidToString(Uuid), nullptr);
                continue;
            }
            StartPreview(pDevice, Uuid);
            return;
        }
        // The waiting previews ran first; then the sensor's paused download, or its next one.
        StartNextJobForSensor(i_Serial);
    }

    // Empties the sensor's queue and ends each preview in it with the given result.
    void ImuDownloadManager::AnswerWaitingPreviews(std::uint32_t i_Serial, ZEL::IResult i_Result)
    {
        std::deque<ZEL::IKestrixUuid> Waiting;
        {
            std::lock_guard<std::mutex> const Lock(m_PreviewMutex);
            auto const Found = m_WaitingPreviews.find(i_Serial);
            if (Found == m_WaitingPreviews.end())
            {
                return;
            }
            // The queue is taken out whole under the lock and answered after it is released, so
            // that no callback is fired with m_PreviewMutex held. A request queued after the swap
            // is not among these.
            Waiting.swap(Found->second);
        }
        for (ZEL::IKestrixUuid const& rUuid : Waiting)
        {
            EndPreview(i_Result, i_Serial, ZEL::KestrixUuidToString(rUuid), nullptr);
        }
    }

    void ImuDownloadManager::OnPreviewProgressChanged(ZEL::IKestrixUuid const& i_rUuid, std::uint32_t i_Serial,
                                                      float i_Fraction)
    {
        // The device reports a fraction and the aggregator takes percent: 0.25 becomes 25.0.
        m_pPreviewProgress->AddProgress(ZEL::KestrixUuidToString(i_rUuid), i_Serial,
                                        static_cast<double>(i_Fraction) * 100.0);
    }

    // The common end of every preview that was started, whether it brought samples or failed. The
    // order is answer, status, next preview: the next one must find the sensor out of its Preview
    // status.
    void ImuDownloadManager::OnPreviewDataAvailable(ZEL::IResult i_Result, ZEL::IKestrixUuid const& i_rUuid,
                                                    std::uint32_t i_Serial, PreviewSamples const& i_rpSamples)
    {
        EndPreview(i_Result, i_Serial, ZEL::KestrixUuidToString(i_rUuid), i_rpSamples);
        DevicePtr const pDevice = FindDevice(i_Serial);
        // Only a Preview status goes back to Idle. A sensor that left during the preview has been
        // set to Failure, and that must stay until it returns.
        if (pDevice && pDevice->GetStatus() == ImuStatus::Preview)
        {
            pDevice->SetStatus(ImuStatus::Idle);
        }
        StartNextPreview(i_Serial);
    }

    // The result arrives through the delete callback in each case: at once with NotConnected for
    // an absent sensor, otherwise when the device completes the deletion.
    void ImuDownloadManager::DeleteStorageData(std::uint32_t i_Serial)
    {
        DevicePtr const pDevice = ConnectedDevice(i_Serial);
        if (!pDevice)
        {
            m_DeleteCallback(ZEL::Result::NotConnected, i_Serial);
            return;
        }
        // The deletion can complete after the manager is gone; the weak reference then drops the
        // result instead of prolonging the manager's life.
        std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
        pDevice->DeleteAll([pWeakThis, i_Serial](ZEL::IResult i_Result) {
            if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
            {
                pThis->OnDeleteStorageData(i_Result, i_Serial);
            }
        });
    }

    // Each known sensor is handled and answered on its own, so an unplugged one brings a
    // NotConnected callback and does not stop the others.
    void ImuDownloadManager::DeleteStorageData()
    {
        for (DevicePtr const& pDevice : DeviceSnapshot())
        {
            DeleteStorageData(pDevice->SerialNumber());
        }
    }

    void ImuDownloadManager::OnDeleteStorageData(ZEL::IResult i_Result, std::uint32_t i_Serial)
    {
        m_DeleteCallback(i_Result, i_Serial);
        if (i_Result)
        {
            LOG_FORMAT(s_LogCategory, Info, "%1% : Successfully deleted all storage data.", i_Serial);
        }
        else
        {
            LOG_FORMAT(s_LogCategory, Warn, "%1% : Failed to delete storage data! %2%", i_Serial,
                       i_Result.Description());
        }
        // The state is read again after a failure as well, because a deletion that failed may
        // still have changed the storage. The sensor is looked up anew, as it may have left during
        // the deletion.
        if (DevicePtr const pDevice = ConnectedDevice(i_Serial))
        {
            pDevice->RetrieveDeviceState(true);
        }
    }

    void ImuDownloadManager::DeviceReboot(std::uint32_t i_Serial, bool i_bToBootloader)
    {
        DevicePtr const pDevice = ConnectedDevice(i_Serial);
        if (!pDevice)
        {
            m_RebootCallback(ZEL::Result::NotConnected, i_Serial, i_bToBootloader);
            return;
        }
        std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
        // One completion serves both kinds of restart; it carries the kind along so that the
        // client can tell from the callback which request was answered.
        auto const Completion = [pWeakThis, i_Serial, i_bToBootloader](ZEL::IResult i_Result) {
            if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
            {
                pThis->OnRebootResult(i_Result, i_Serial, i_bToBootloader);
            }
        };
        if (i_bToBootloader)
        {
            pDevice->EnterBootloader(Completion);
        }
        else
        {
            pDevice->Reboot(Completion);
        }
    }

    void ImuDownloadManager::OnRebootResult(ZEL::IResult i_Result, std::uint32_t i_Serial, bool i_bToBootloader)
    {
        m_RebootCallback(i_Result, i_Serial, i_bToBootloader);
        if (i_Result)
        {
            LOG_FORMAT(s_LogCategory, Info, "%1% : Successfully rebooted sensor", i_Serial);
        }
        else
        {
            LOG_FORMAT(s_LogCategory, Error, "%1% : Failed to reboot sensor! %2%", i_Serial, i_Result.Description());
        }
    }

    // Like the other Register functions, this ties the client's function to the callback service:
    // it runs there and not on the thread that fires it, so a slow client does not hold up the USB
    // side. Having all of them on one service also lets the shutdown queue its silencing behind
    // the calls already made. The service must exist, so register after SecondStageConstructor.
    void ImuDownloadManager::RegisterSensorConnectionCallback(std::function<SensorConnectionSignature> i_Function)
    {
        m_SensorConnectionCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterStorageItemsCallback(std::function<StorageItemsSignature> i_Function)
    {
        m_StorageItemsCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterSessionInfoChangedCallback(std::function<SessionInfoChangedSignature> i_Function)
    {
        m_SessionInfoChangedCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterPreviewCallback(std::function<PreviewSignature> i_Function)
    {
        m_PreviewCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterDownloadCallback(std::function<DownloadSignature> i_Function)
    {
        m_DownloadCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterDeleteCallback(std::function<DeleteSignature> i_Function)
    {
        m_DeleteCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterRebootCallback(std::function<RebootSignature> i_Function)
    {
        m_RebootCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    void ImuDownloadManager::RegisterStateChangeCallback(std::function<StateChangeSignature> i_Function)
    {
        m_StateChangeCallback.SetPostal(std::move(i_Function), m_pCallbackPostalService);
    }

    // Cancels and closes everything in a fixed order. A step that runs out of time is logged and
    // the next one still follows; the result is TimedOut only when the USB side did not close in
    // time.
    ZEL::IResult ImuDownloadManager::Shutdown()
    {
        {
            // A notes file being written takes its name before the mark, none after it (WriteNotes).
            std::lock_guard<std::mutex> const Lock(m_NotesMutex);
            // The exchange lets one caller through. A further call returns Ok at once, without
            // waiting for the first one to finish.
            if (m_bShutdown.exchange(true))
            {
                return ZEL::Result::Ok;
            }
        }

        // One deadline for all the waits together: with a limit of 5000 ms and 2000 ms spent on
        // the download set-up, 3000 ms remain for the rest. Once it has passed, the later waits
        // only look whether their step is already done.
        TimePoint const Deadline = std::chrono::steady_clock::now() + m_ShutdownTimeout;
        std::vector<std::shared_ptr<ImuJob>> Jobs;
        std::vector<std::shared_ptr<ImuJob>> Ended;
        CancelJobs(Jobs, Ended);
        // No set-up runs once this stop returned; none accepted a download after the mark.
        if (!StopPostalServiceUntil(m_pDownloadPostalService, m_DownloadServiceStopped, Deadline))
        {
            LOG_FORMAT(s_LogCategory, Error, "Shutdown: the download set-up did not end within %1% ms",
                       m_ShutdownTimeout.count());
        }
        // Comes before the job and USB services are stopped. The callbacks are cleared whether or
        // not the wait succeeded, so what the later stops cause is not reported to the client.
        if (!PublishEndsAndSilenceCallbacks(Ended, Deadline))
        {
            LOG_FORMAT(s_LogCategory, Error, "Shutdown: the callbacks did not run out within %1% ms",
                       m_ShutdownTimeout.count());
        }
        if (!StopJobServices(Jobs, Deadline))
        {
            LOG_FORMAT(s_LogCategory, Error, "Shutdown: the download jobs did not end within %1% ms",
                       m_ShutdownTimeout.count());
        }
        // The job holds the manager, so it still runs after a wait that ran out.
        m_pDeviceManagerPostalService->Post(
            [pThis = Shared<ImuDownloadManager>()]() { pThis->ShutdownOnService(); }, "ImuDownloadManager::Shutdown");
        // The connections close on this service, and the USB event thread holds
        // work on it until the link has let go: the stop returns only then.
        if (!StopPostalServiceUntil(m_pDeviceManagerPostalService, m_DeviceManagerServiceStopped, Deadline))
        {
            LOG_FORMAT(s_LogCategory, Error, "Shutdown: the USB side did not close within %1% ms",
                       m_ShutdownTimeout.count());
            return ZEL::Result::TimedOut;
        }
        return ZEL::Result::Ok;
    }

    // Fills o_rJobs with every started job and o_rEnded with those among them that had ended
    // before the cancel. Waiting jobs are in neither: they never ran, so they only give back their
    // paths and are dropped.
    void ImuDownloadManager::CancelJobs(std::vector<std::shared_ptr<ImuJob>>& o_rJobs,
                                        std::vector<std::shared_ptr<ImuJob>>& o_rEnded)
    {
        {
            // No job starts after the mark (StartWaitingJobs looks under this lock): these are all there are.
            std::lock_guard<std::mutex> const Lock(m_JobsMutex);
            // A copy: the jobs stay in m_Jobs until PublishEndsAndSilenceCallbacks, which tells
            // from that list whose end is still unpublished. It also allows Cancel to be called
            // below without the lock.
            o_rJobs = m_Jobs;
            for (WaitingJob const& rWaiting : m_WaitingJobs)
            {
                ReleaseJobPaths(rWaiting.m_JobId);
            }
            m_WaitingJobs.clear();
        }
        for (std::shared_ptr<ImuJob> const& pJob : o_rJobs)
        {
            // At once no file of the job takes its final name, and its writers drop their queued chunks and stop
            // their post-processing. A job that had ended keeps its end, to be published.
            if (pJob->Cancel())
            {
                o_rEnded.push_back(pJob);
            }
        }
        LOG_FORMAT(s_LogCategory, Info, "Shutdown: %1% download jobs cancelled, %2% of them ended before",
                   o_rJobs.size(), o_rEnded.size());
    }

    // Works in two jobs on the callback service, the first to publish and the second to clear the
    // callbacks, and waits for the second until the deadline. True when silence was reached in
    // time.
    bool ImuDownloadManager::PublishEndsAndSilenceCallbacks(std::vector<std::shared_ptr<ImuJob>> const& i_rEnded,
                                                            TimePoint i_Deadline)
    {
        // Held by the queued jobs as well as here: after a wait that ran out they may still run,
        // and need a promise to set.
        auto const pSilenced = std::make_shared<std::promise<void>>();
        std::future<void> Silenced = pSilenced->get_future();
        std::shared_ptr<ImuDownloadManager> const pThis = Shared<ImuDownloadManager>();
        m_pCallbackPostalService->Post(
            [pThis, i_rEnded, pSilenced]() {
                // On this service every job handler queued before has run, so each job that ended before its cancel
                // has stored its end. Those whose completion has not published them yet (it publishes nothing once
                // the shutdown began) are published here, each whole; the jobs are forgotten.
                std::vector<std::shared_ptr<ImuJob>> Listed;
                {
                    std::lock_guard<std::mutex> const Lock(pThis->m_JobsMutex);
                    for (std::shared_ptr<ImuJob> const& pJob : i_rEnded)
                    {
                        // A job still listed has not been published by its completion; one already
                        // gone from the list is left out, or the client would get its end twice.
                        if (std::find(pThis->m_Jobs.begin(), pThis->m_Jobs.end(), pJob) != pThis->m_Jobs.end())
                            Listed.push_back(pJob);
                    }
                    for (std::shared_ptr<ImuJob> const& pJob : pThis->m_Jobs)
                    {
                        pThis->ReleaseJobPaths(pJob->JobId());
                    }
                    pThis->m_Jobs.clear();
                }
                for (std::shared_ptr<ImuJob> const& pJob : Listed)
                {
                    // Published after m_JobsMutex is released, from the copied list, so that
                    // PublishEnd does not run under the lock.
                    pThis->PublishEnd(*pJob);
                }
                // Behind every call those ends (and the ends published before) queued here: then silence.
                pThis->m_pCallbackPostalService->Post(
                    [pThis, pSilenced]() {
                        pThis->ClearCallbacks();
                        pSilenced->set_value();
                    },
                    "ImuDownloadManager::Shutdown");
            },
            "ImuDownloadManager::Shutdown");
        if (Silenced.wait_until(i_Deadline) == std::future_status::ready)
        {
            return true;
        }
        // Out of time: the callbacks are cleared from this thread, without waiting for those still
        // queued. The posted job clears them again if it runs later.
        ClearCallbacks();
        return false;
    }

    // Covers the same callbacks as the Register functions. A callback added there must be added
    // here too, or it could still fire after the shutdown has promised silence.
    void ImuDownloadManager::ClearCallbacks()
    {
        m_SensorConnectionCallback.Clear();
        m_StorageItemsCallback.Clear();
        m_SessionInfoChangedCallback.Clear();
        m_PreviewCallback.Clear();
        m_DownloadCallback.Clear();
        m_DeleteCallback.Clear();
        m_RebootCallback.Clear();
        m_StateChangeCallback.Clear();
    }

    // Starts every stop before waiting for the first, so the jobs end side by side and the slowest
    // alone decides how long it takes. False when at least one did not end by the deadline; its
    // stop goes on in the background.
    bool ImuDownloadManager::StopJobServices(std::vector<std::shared_ptr<ImuJob>> const& i_rJobs, TimePoint i_Deadline)
    {
        std::vector<std::shared_future<void>> Stops;
        for (std::shared_ptr<ImuJob> const& pJob : i_rJobs)
        {
            // The stop runs what remains queued: the cancelled writers' ends.
            Stops.push_back(StopInBackground(pJob->PostalService()));
        }
        bool bStopped = true;
        for (std::shared_future<void> const& rStop : Stops)
        {
            // The wait stands before the && so that each stop is looked at even after one has
            // failed; an earlier failure is kept by bStopped.
            bStopped = rStop.wait_until(i_Deadline) == std::future_status::ready && bStopped;
        }
        return bStopped;
    }

    // Runs on the device-manager service, where the timer, the USB device manager and
    // m_ReportedConnected are used, so no handler there works with them while they are taken down.
    void ImuDownloadManager::ShutdownOnService()
    {
        // A pending wait ends with an error, which PollStatus answers by not arming another.
        m_pPollTimer->cancel();
        if (m_pDeviceManager)
        {
            // Queues the connections' shutdown; their close jobs follow on this service.
            m_pDeviceManager->Shutdown();
        }
        std::unordered_map<std::uint32_t, DevicePtr> Devices;
        {
            std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
            // The map is emptied under the lock, but the references are released later, without
            // it: a device's destruction may take time, and lookups from other threads would wait
            // for it.
            Devices.swap(m_Devices);
        }
        m_ReportedConnected.clear();
        Devices.clear();
        // Released after the manager's own references to the devices, which were built on its USB
        // devices. The preview directory follows last, when the devices that were given its path
        // have been let go.
        m_pDeviceManager.reset();
        m_PreviewCaches.Remove();
    }

    // Waits until the deadline for a service to stop and starts the stop if nobody has yet. False
    // means that it still runs in the background; the call can be repeated to wait further.
    bool ImuDownloadManager::StopPostalServiceUntil(
        std::shared_ptr<NotificationSystem::VAsioPostalService> const& i_pService,
        std::shared_future<void>& io_rStopped, TimePoint i_Deadline)
    {
        std::shared_future<void> Stopped;
        {
            std::lock_guard<std::mutex> const Lock(m_StopMutex);
            // A valid future shows that the stop was begun before, so each service is stopped once
            // and later callers wait for that same stop. The lock makes this hold for callers on
            // several threads; it is released before the wait, so they do not hold each other up.
            if (!io_rStopped.valid())
            {
                io_rStopped = StopInBackground(i_pService);
            }
            Stopped = io_rStopped;
        }
        return Stopped.wait_until(i_Deadline) == std::future_status::ready;
    }

    // Waits for the three services that this object owns. After Shutdown the stops of the
    // device-manager and download services have already begun and are only waited for, while the
    // callback service gets its stop here.
    void ImuDownloadManager::StopPostalServices()
    {
        auto const StopWithinTimeLimit = [this](
                                             std::shared_ptr<NotificationSystem::VAsioPostalService> const& i_pService,
                                             std::shared_future<void>& io_rStopped, char const* i_pName) {
            // Each service has the full time limit for itself, unlike the shared deadline in
            // Shutdown: with a limit of 2000 ms the three waits take at most about 6000 ms
            // together.
            if (!StopPostalServiceUntil(i_pService, io_rStopped, std::chrono::steady_clock::now() + m_ShutdownTimeout))
            {
                LOG_FORMAT(s_LogCategory, Error, "%1% did not stop within %2% ms: left to end in the background",
                           i_pName, m_ShutdownTimeout.count());
            }
        };
        // The device-manager service first: its jobs post to the callback service.
        StopWithinTimeLimit(m_pDeviceManagerPostalService, m_DeviceManagerServiceStopped, "DeviceManagerPostalService");
        StopWithinTimeLimit(m_pDownloadPostalService, m_DownloadServiceStopped, "DownloadPostalService");
        StopWithinTimeLimit(m_pCallbackPostalService, m_CallbackServiceStopped, "CallbackPostalService");
    }
}
