#include "src/ImuUsbDownloader/ImuDownloadManager.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/NotificationSystem/ZELWeakCallback.h"

#include <future>
#include <thread>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "DownloadManager";
        // How often a shutdown looks whether the sensors' connections have closed.
        constexpr std::chrono::milliseconds s_ShutdownPollInterval{10};
    }

    ImuDownloadManager::ImuDownloadManager(std::string i_Version) : m_Version(std::move(i_Version))
    {
    }

    ImuDownloadManager::~ImuDownloadManager() = default;

    void ImuDownloadManager::SecondStageConstructor()
    {
        m_pDeviceManagerPostalService =
            std::make_shared<NotificationSystem::VAsioPostalService>("DeviceManagerPostalService", 1);
        m_pCallbackPostalService = std::make_shared<NotificationSystem::VAsioPostalService>("CallbackPostalService", 1);
        m_pPollTimer = std::make_unique<boost::asio::steady_timer>(m_pDeviceManagerPostalService->Service());
        ArmPoll();
    }

    void ImuDownloadManager::ArmPoll()
    {
        std::weak_ptr<ImuDownloadManager> const pWeakThis = Shared<ImuDownloadManager>();
        m_pPollTimer->expires_after(s_PollPeriod);
        m_pPollTimer->async_wait([pWeakThis](boost::system::error_code const& i_rError) {
            if (std::shared_ptr<ImuDownloadManager> const pThis = pWeakThis.lock())
            {
                pThis->PollStatus(i_rError);
            }
        });
    }

    void ImuDownloadManager::PollStatus(boost::system::error_code const& i_rError)
    {
        if (i_rError || m_bShutdown)
        {
            return;
        }
        for (DevicePtr const& pDevice : DeviceSnapshot())
        {
            if (pDevice->IsConnected())
            {
                pDevice->RetrieveDeviceState(false);
            }
        }
        ArmPoll();
    }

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

    void ImuDownloadManager::ConnectOnService()
    {
        if (m_bShutdown)
        {
            return;
        }
        if (m_pDeviceManager)
        {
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

    void ImuDownloadManager::AnnounceConnectedDevices()
    {
        for (DevicePtr const& pDevice : DeviceSnapshot())
        {
            std::uint32_t const Serial = pDevice->SerialNumber();
            if (m_ReportedConnected.count(Serial) == 0)
            {
                continue;
            }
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

    std::shared_ptr<ImuDevice> ImuDownloadManager::FindDevice(std::uint32_t i_Serial) const
    {
        std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
        auto const It = m_Devices.find(i_Serial);
        return It == m_Devices.end() ? nullptr : It->second;
    }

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
            std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
            m_Devices.emplace(i_Serial, pDevice);
        }
        pDevice->DeviceStateChangedCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnDeviceStateChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                      i_Serial),
            m_pDeviceManagerPostalService);
        pDevice->ConnectionStatusChangedCallback().AddPostal(
            std::bind(&ImuDownloadManager::OnDeviceConnectionChanged, ZEL::WeakCallback(this), std::placeholders::_1,
                      i_Serial),
            m_pDeviceManagerPostalService);
        if (!pUsbDevice->Connected(nullptr, nullptr))
        {
            // Gone again before it could be announced: its return shows on the device object.
            pDevice->SetStatus(ImuStatus::Failure);
            return;
        }
        LOG_FORMAT(s_LogCategory, Info, "%1%: Connected to device", i_Serial);
        pDevice->SetStatus(ImuStatus::Idle);
        m_ReportedConnected.insert(i_Serial);
        m_SensorConnectionCallback(ZEL::Result::Ok, i_Serial, pUsbDevice->FirmwareVersionString(),
                                   pUsbDevice->DeviceAddress(), true);
        pDevice->RetrieveDeviceState(true);
    }

    void ImuDownloadManager::OnDeviceConnectionChanged(bool i_bConnected, std::uint32_t i_Serial)
    {
        DevicePtr const pDevice = FindDevice(i_Serial);
        if (!pDevice || m_bShutdown || !m_pDeviceManager)
        {
            return;
        }
        bool const bReported = m_ReportedConnected.count(i_Serial) != 0;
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
            pDevice->SetUsbDevice(pUsbDevice);
            pDevice->SetStatus(ImuStatus::Idle);
            m_ReportedConnected.insert(i_Serial);
            m_SensorConnectionCallback(ZEL::Result::Ok, i_Serial, pUsbDevice->FirmwareVersionString(),
                                       pUsbDevice->DeviceAddress(), true);
            pDevice->RetrieveDeviceState(true);
        }
        else
        {
            LOG_FORMAT(s_LogCategory, Info, "%1%: Disconnected", i_Serial);
            pDevice->SetStatus(ImuStatus::Failure);
            m_ReportedConnected.erase(i_Serial);
            m_SensorConnectionCallback(ZEL::Result::Ok, i_Serial, pDevice->FirmwareRevisionString(),
                                       pDevice->DeviceAddress(), false);
        }
    }

    void ImuDownloadManager::OnDeviceStateChanged(ImuDeviceState const& i_rState, std::uint32_t i_Serial)
    {
        m_StateChangeCallback(i_Serial, i_rState);
    }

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

    bool ImuDownloadManager::RunOnDeviceManagerService(std::function<void()> const& i_rJob,
                                                       std::chrono::steady_clock::time_point i_Deadline)
    {
        auto const pDone = std::make_shared<std::promise<void>>();
        std::future<void> Done = pDone->get_future();
        // The job keeps the manager alive, so it may still run after a wait that ran out.
        std::shared_ptr<ImuDownloadManager> const pThis = Shared<ImuDownloadManager>();
        m_pDeviceManagerPostalService->Post(
            [pThis, i_rJob, pDone]() {
                i_rJob();
                pDone->set_value();
            },
            "ImuDownloadManager::Shutdown");
        return Done.wait_until(i_Deadline) == std::future_status::ready;
    }

    ZEL::IResult ImuDownloadManager::Shutdown()
    {
        m_SensorConnectionCallback.Clear();
        m_StorageItemsCallback.Clear();
        m_SessionInfoChangedCallback.Clear();
        m_PreviewCallback.Clear();
        m_DownloadCallback.Clear();
        m_DeleteCallback.Clear();
        m_RebootCallback.Clear();
        m_StateChangeCallback.Clear();
        if (m_bShutdown.exchange(true))
        {
            return ZEL::Result::Ok;
        }

        auto const Deadline = std::chrono::steady_clock::now() + s_ShutdownTimeout;
        // Stop the poll and ask the USB side to close; its connections close
        // on the same service, so the waiting happens here, not there.
        bool bInTime = RunOnDeviceManagerService(
            [this]() {
                m_pPollTimer->cancel();
                if (m_pDeviceManager)
                {
                    m_pDeviceManager->Shutdown();
                }
            },
            Deadline);
        for (DevicePtr const& pDevice : DeviceSnapshot())
        {
            while (bInTime && pDevice->IsConnected())
            {
                bInTime = std::chrono::steady_clock::now() < Deadline;
                std::this_thread::sleep_for(s_ShutdownPollInterval);
            }
        }
        // Forget the devices and release the USB side on its own service,
        // after the close jobs queued so far.
        bInTime = RunOnDeviceManagerService([this]() { ShutdownOnService(); }, Deadline) && bInTime;
        if (!bInTime)
        {
            LOG_FORMAT(s_LogCategory, Error, "Shutdown: the USB side did not close within %1% ms",
                       s_ShutdownTimeout.count());
            return ZEL::Result::TimedOut;
        }
        return ZEL::Result::Ok;
    }

    void ImuDownloadManager::ShutdownOnService()
    {
        std::unordered_map<std::uint32_t, DevicePtr> Devices;
        {
            std::lock_guard<std::mutex> const Lock(m_DevicesMutex);
            Devices.swap(m_Devices);
        }
        m_ReportedConnected.clear();
        Devices.clear();
        m_pDeviceManager.reset();
    }

    void ImuDownloadManager::StopPostalServices()
    {
        m_pDeviceManagerPostalService->Stop();
        m_pCallbackPostalService->Stop();
    }
}
