#include "src/Quennet/Quennet.h"

#include "Core/DebugServices/Log.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "src/Quennet/DiskSpace.h"
#include "src/Quennet/PtreeFields.h"
#include "src/Quennet/ServiceMessages.h"

#include <array>
#include <thread>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "Quennet";

        using CommandHandler = void (Quennet::*)(boost::property_tree::ptree const&);

        // The requests in the order they are compared.
        constexpr std::array<std::pair<char const*, CommandHandler>, 11> s_Commands = {{
            {"CONNECT", &Quennet::SensorConnectCommand},
            {"GET_SESSIONS", &Quennet::GetSessionsCommand},
            {"EDIT_SESSION", &Quennet::EditSessionCommand},
            {"GET_PREVIEW", &Quennet::GetPreviewCommand},
            {"DOWNLOAD", &Quennet::DownloadCommand},
            {"DELETE_RECORDINGS", &Quennet::DeleteStorageDataCommand},
            {"REBOOT_SENSOR", &Quennet::RebootCommand},
            {"STOP_CAPTURE", &Quennet::RebootCommand},
            {"EXIT", &Quennet::ShutdownCommand},
            {"ENTER_BOOTLOADER", &Quennet::BootloaderCommand},
            {"DISK_FREE_SPACE", &Quennet::DiskFreeSpaceCommand},
        }};
    }

    Quennet::Quennet() : Quennet(Settings())
    {
    }

    Quennet::Quennet(Settings const& i_rSettings)
    {
        m_MessageHandler =
            std::make_shared<ZmqMessageHandler>(i_rSettings.m_SubscribeEndpoint, i_rSettings.m_PublishEndpoint);
        m_DownloadManager = ZEL::MakeShared<ImuDownloadManager>(s_ServiceVersion);
        m_MessageHandler->SetOnReceiveJsonCallback(
            [this](boost::property_tree::ptree i_Request) { OnReceivedJson(i_Request); });
        // The callbacks of the requests this service answers; the others' slots stay empty.
        m_DownloadManager->RegisterSensorConnectionCallback(
            [this](ZEL::IResult i_Result, std::uint32_t i_Serial, std::string i_Firmware, std::uint64_t i_Address,
                   bool i_bConnected) {
                SensorConnectionCallback(i_Result, i_Serial, i_Firmware, i_Address, i_bConnected);
            });
        m_DownloadManager->RegisterStateChangeCallback(
            [this](std::uint32_t i_Serial, ImuDeviceState i_State) { DeviceStateChangeCallback(i_Serial, i_State); });
        m_MessageHandler->SetSendFilter(ZmqMessageHandler::s_Topic);
        m_MessageHandler->AddRecvFilter(ZmqMessageHandler::s_Topic);
        std::this_thread::sleep_for(i_rSettings.m_ReadyDelay);
        SendReady();
        // Requests received until now waited in the socket: READY stays the first message.
        m_MessageHandler->Start();
    }

    Quennet::~Quennet()
    {
        m_MessageHandler->StopReceiving();
        if (m_Running)
        {
            m_DownloadManager->Shutdown();
        }
        m_DownloadManager->StopPostalServices();
        m_MessageHandler->SendString(s_ExitMessageText);
        // Closing the sockets lets the EXIT message leave before the context ends.
        m_MessageHandler.reset();
        {
            std::lock_guard<std::mutex> const Lock(m_SessionMutex);
            m_Sessions.clear();
        }
        m_DownloadManager.reset();
    }

    void Quennet::OnReceivedJson(boost::property_tree::ptree const& i_rRequest)
    {
        std::string Request;
        if (!GetFromPtree(i_rRequest, "zmqRequest", Request))
        {
            LOG_FORMAT(s_LogCategory, Error, "No zmqRequest topic in JSON string.");
            return;
        }
        if (!m_Running)
        {
            LOG_FORMAT(s_LogCategory, Error, "Request '%1%' after EXIT: dropped", Request);
            return;
        }
        for (auto const& rCommand : s_Commands)
        {
            if (Request == rCommand.first)
            {
                (this->*rCommand.second)(i_rRequest);
                return;
            }
        }
        LOG_FORMAT(s_LogCategory, Error, "Unexpected JSON topic: '%1%'", Request);
    }

    void Quennet::SendReady()
    {
        m_MessageHandler->SendPtree(ReadyMessage());
    }

    void Quennet::NotServedYet(boost::property_tree::ptree const& i_rRequest)
    {
        std::string Request;
        GetFromPtree(i_rRequest, "zmqRequest", Request);
        LOG_FORMAT(s_LogCategory, Error, "Request %1% is not served yet: ignored", Request);
    }

    void Quennet::SensorConnectCommand(boost::property_tree::ptree const&)
    {
        m_DownloadManager->Connect();
    }

    void Quennet::GetSessionsCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::EditSessionCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::GetPreviewCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::DownloadCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::DeleteStorageDataCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::RebootCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::BootloaderCommand(boost::property_tree::ptree const& i_rRequest)
    {
        NotServedYet(i_rRequest);
    }

    void Quennet::ShutdownCommand(boost::property_tree::ptree const&)
    {
        m_DownloadManager->Shutdown();
        m_Running = false;
    }

    void Quennet::DiskFreeSpaceCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::string Directory;
        if (!GetFromPtree(i_rRequest, "directory", Directory))
        {
            return;
        }
        DiskSpaceInfo Info;
        if (!QueryDiskSpace(Directory, Info))
        {
            return;
        }
        LOG_STREAM(s_LogCategory, Debug) << "DiskCheck for " << Info.m_Directory << ": " << Info.m_PercentFree
                                         << "% free, Capacity " << Info.m_Capacity << " Available "
                                         << Info.m_Available;
        m_MessageHandler->SendPtree(DiskSpaceInfoMessage(Info));
    }

    void Quennet::SensorConnectionCallback(ZEL::IResult i_Result, std::uint32_t i_Serial,
                                           std::string const& i_rFirmware, std::uint64_t i_DeviceAddress,
                                           bool i_bConnected)
    {
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        if (!i_Result)
        {
            LOG_FORMAT(s_LogCategory, Error, "SensorConnectionCallback: %1%", i_Result.Description());
            return;
        }
        m_MessageHandler->SendPtree(i_bConnected ? SensorConnectedMessage(i_Serial, i_rFirmware, i_DeviceAddress)
                                                 : SensorDisconnectedMessage(i_Serial));
        UpdateSessionStatuses(false);
    }

    void Quennet::DeviceStateChangeCallback(std::uint32_t i_Serial, ImuDeviceState const& i_rState)
    {
        m_MessageHandler->SendPtree(SensorStatusMessage(i_Serial, i_rState));
    }

    std::shared_ptr<ImuSession> Quennet::getSession(std::string const& i_rUuid) const
    {
        for (std::shared_ptr<ImuSession> const& pSession : m_Sessions)
        {
            if (pSession->m_Uuid == i_rUuid)
            {
                return pSession;
            }
        }
        return nullptr;
    }

    void Quennet::UpdateSessionStatuses(bool i_bForce)
    {
        for (std::shared_ptr<ImuSession> const& pSession : m_Sessions)
        {
            UpdateSessionStatus(pSession, i_bForce);
        }
    }

    void Quennet::UpdateSessionStatus(std::shared_ptr<ImuSession> const& i_pSession, bool i_bForce)
    {
        using Status = RecordingMetadata::RecordingStatus;
        bool bChanged = false;
        for (RecordingMetadata& rRecording : i_pSession->m_Recordings)
        {
            Status NewStatus = Status::Expected;
            std::shared_ptr<ImuDevice> const pDevice = m_DownloadManager->FindDevice(rRecording.m_SerialNumber);
            if (pDevice && pDevice->IsConnected())
            {
                NewStatus = Status::Unavailable;
                for (ImuDeviceSessionItem const& rItem : pDevice->GetDeviceItems())
                {
                    if (ZEL::KestrixUuidToString(rItem.m_SessionInfo.m_SessionId) == i_pSession->m_Uuid)
                    {
                        NewStatus = Status::Available;
                        break;
                    }
                }
            }
            if (NewStatus != rRecording.m_Status)
            {
                rRecording.m_Status = NewStatus;
                bChanged = true;
            }
        }
        if (bChanged || i_bForce)
        {
            m_MessageHandler->SendPtree(SessionStatusMessage(*i_pSession));
        }
    }
}
