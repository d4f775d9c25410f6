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
#include "src/ImuUsbDownloader/ImuDevice.h"
#include "src/ImuUsbDownloader/ImuDeviceState.h"
#include "src/ImuUsbDownloader/ImuKestrixUsbDeviceManager.h"
#include "src/ImuUsbDownloader/ImuPreviewSample.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/ImuStatus.h"
#include "src/ImuUsbDownloader/RecordingSpec.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace IMU
{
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
        // Longest a shutdown waits for the USB side to close.
        static constexpr std::chrono::milliseconds s_ShutdownTimeout{5000};

        // Stores the version text; starts nothing (see SecondStageConstructor).
        explicit ImuDownloadManager(std::string i_Version);
        // Releases the members; Shutdown and StopPostalServices come first.
        ~ImuDownloadManager() override;

        // Starts "DeviceManagerPostalService" and "CallbackPostalService"
        // and arms the status poll.
        void SecondStageConstructor() override;

        // Starts following sensors on USB (on "DeviceManagerPostalService").
        // A later call keeps the USB device manager and announces every
        // connected sensor again: one connection callback and one forced
        // state report each. Nothing after Shutdown.
        void Connect();

        // The device object of the serial, or none.
        std::shared_ptr<ImuDevice> FindDevice(std::uint32_t i_Serial) const;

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

        // Clears every callback slot at once (a call already queued calls
        // nothing), then, on "DeviceManagerPostalService", stops the poll,
        // shuts the USB device manager down and forgets the devices. Waits on
        // the calling thread, at most s_ShutdownTimeout, for the USB side to
        // close. Ok, or TimedOut when the wait ran out (the work still
        // finishes later). A second call does nothing and returns Ok.
        ZEL::IResult Shutdown();
        // Stops both postal services, running what they hold queued, and
        // joins their threads. After Shutdown; not from those services.
        void StopPostalServices();

    private:
        using DevicePtr = std::shared_ptr<ImuDevice>;

        // Runs the job on "DeviceManagerPostalService" and waits for it until
        // the deadline; false when it has not run by then.
        bool RunOnDeviceManagerService(std::function<void()> const& i_rJob,
                                       std::chrono::steady_clock::time_point i_Deadline);
        std::vector<DevicePtr> DeviceSnapshot() const;

        // Device-manager postal service only.
        void ConnectOnService();
        void AnnounceConnectedDevices();
        void OnDeviceConnectionStatusChanged(std::uint32_t i_Serial);
        void OnDeviceConnectionChanged(bool i_bConnected, std::uint32_t i_Serial);
        void OnDeviceStateChanged(ImuDeviceState const& i_rState, std::uint32_t i_Serial);
        void ArmPoll();
        void PollStatus(boost::system::error_code const& i_rError);
        void ShutdownOnService();

        std::string const m_Version;
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pDeviceManagerPostalService;
        std::shared_ptr<NotificationSystem::VAsioPostalService> m_pCallbackPostalService;
        // Device-manager postal service only.
        std::shared_ptr<ImuKestrixUsbDeviceManager> m_pDeviceManager;
        std::unordered_map<std::uint32_t, DevicePtr> m_Devices;
        mutable std::mutex m_DevicesMutex;
        // Serials last reported connected. Device-manager postal service only.
        std::set<std::uint32_t> m_ReportedConnected;
        // Device-manager postal service only (after SecondStageConstructor).
        std::unique_ptr<boost::asio::steady_timer> m_pPollTimer;
        std::atomic<bool> m_bShutdown{false};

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
