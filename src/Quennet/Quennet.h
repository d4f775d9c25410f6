// IMU::Quennet: the service object. Owns the message handler and the download
// manager, dispatches each JSON request to its command handler (on the
// receive thread), turns the manager's callbacks into responses (on
// "CallbackPostalService") and keeps the sessions the desktop application
// works with. Construct and destroy on one thread (main); IsRunning from any.
#pragma once

#include "src/ImuUsbDownloader/ImuDeviceState.h"
#include "src/ImuUsbDownloader/ImuDownloadManager.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/Quennet/CallbackGate.h"
#include "src/Quennet/JsonText.h"
#include "src/Quennet/ZmqMessageHandler.h"

#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IMU
{
    class Quennet
    {
    public:
        struct Settings
        {
            std::string m_SubscribeEndpoint = ZmqMessageHandler::s_SubscribeEndpoint;
            std::string m_PublishEndpoint = ZmqMessageHandler::s_PublishEndpoint;
            // The pause between subscribing and READY, so the peer's
            // subscription reaches the publishing socket first.
            std::chrono::milliseconds m_ReadyDelay{1000};
            // The download manager's time limits for its shutdown and its postal services' stops.
            std::chrono::milliseconds m_ShutdownTimeout = ImuDownloadManager::s_ShutdownTimeout;
        };

        // Binds and connects the sockets, creates the download manager,
        // subscribes, waits and publishes READY, then starts serving requests
        // (those that came meanwhile are served after READY). When an
        // endpoint cannot be taken (another process holds the port) nothing
        // more is started and IsOpen is false. Stops the process when the
        // sockets cannot be made.
        Quennet();
        explicit Quennet(Settings const& i_rSettings);
        // Stops serving requests, shuts the download manager down (when no
        // EXIT did), stops its postal services (each wait has a time limit),
        // then waits for a callback still running on one that did not stop
        // in time (later ones do nothing), publishes the final EXIT and closes
        // the sockets so that it leaves.
        ~Quennet();

        Quennet(Quennet const&) = delete;
        Quennet& operator=(Quennet const&) = delete;

        // True from construction until an EXIT request.
        bool IsRunning() const { return m_Running; }
        // False when the service could not take its endpoints; it never ran.
        bool IsOpen() const { return m_DownloadManager != nullptr; }

        // Dispatches one request by its "zmqRequest"; receive thread. Requests
        // after EXIT are logged and dropped.
        void OnReceivedJson(JsonDocument const& i_rRequest);
        void SendReady();

        // Command handlers; receive thread.
        void SensorConnectCommand(boost::property_tree::ptree const& i_rRequest);
        void GetSessionsCommand(boost::property_tree::ptree const& i_rRequest);
        // Reads the kinds of the request's values too: its lists must be JSON arrays.
        void EditSessionCommand(JsonDocument const& i_rRequest);
        void GetPreviewCommand(boost::property_tree::ptree const& i_rRequest);
        void DownloadCommand(boost::property_tree::ptree const& i_rRequest);
        void DeleteStorageDataCommand(boost::property_tree::ptree const& i_rRequest);
        void RebootCommand(boost::property_tree::ptree const& i_rRequest);
        void ShutdownCommand(boost::property_tree::ptree const& i_rRequest);
        void BootloaderCommand(boost::property_tree::ptree const& i_rRequest);
        void DiskFreeSpaceCommand(boost::property_tree::ptree const& i_rRequest);

        // Download-manager callbacks; "CallbackPostalService".
        void SensorConnectionCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rFirmware,
                                      std::uint64_t i_DeviceAddress, bool i_bConnected);
        void StorageItemsCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, RecordingSpec const& i_rSpec);
        void SessionInfoChangedCallback(ImuSession const& i_rSession);
        void PreviewCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                             ImuDownloadManager::PreviewSamples const& i_rpSamples);
        void DownloadCallback(ZEL::IResult i_Result, ImuStatus i_Status, std::uint32_t i_Progress,
                              std::string const& i_rUuid, std::string const& i_rFilePath);
        void DeleteCallback(ZEL::IResult i_Result, std::uint32_t i_Serial);
        void RebootCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, bool i_bBootloader);
        void DeviceStateChangeCallback(std::uint32_t i_Serial, ImuDeviceState const& i_rState);

        // With m_SessionMutex held by the caller.
        std::shared_ptr<ImuSession> getSession(std::string const& i_rUuid) const;
        // Recomputes the recordings' statuses from the connected sensors'
        // session lists (an Available recording also takes the session's
        // position there as its index) and publishes NOTIFY_SESSION_STATUS
        // when one changed or i_bForce.
        void UpdateSessionStatuses(bool i_bForce);
        void UpdateSessionStatus(std::shared_ptr<ImuSession> const& i_pSession, bool i_bForce);
        void ZmqSendSessionDetails(std::shared_ptr<ImuSession> const& i_pSession);

    private:
        // GetPreview for an Available recording, else the NotAvailable answer; session lock held.
        void PreviewRecording(std::string const& i_rUuid, RecordingMetadata const& i_rRecording);

        // Registers one download-manager callback: the member runs only while the gate is open.
        template <class... Args, class Register>
        void RegisterGated(Register i_Register, void (Quennet::*i_pMember)(Args...));

        // Kept by every callback registered on the download manager, closed by the destructor.
        std::shared_ptr<CallbackGate> const m_pCallbackGate = std::make_shared<CallbackGate>();
        std::shared_ptr<ZmqMessageHandler> m_MessageHandler;
        std::shared_ptr<ImuDownloadManager> m_DownloadManager;
        std::vector<std::shared_ptr<ImuSession>> m_Sessions;
        std::atomic<bool> m_Running{true};
        std::mutex m_SessionMutex;
    };
}
