/*
 * Connects the desktop's JSON messages with the download manager: a request is matched by name in
 * s_Commands, its handler calls the manager or answers directly, and the manager's results come
 * back through callbacks that turn them into messages. Requests and callbacks can run on different
 * threads, so the session list and the sessions in it are used under m_SessionMutex. Construction
 * registers the callbacks and sends READY before receiving starts; destruction stops receiving,
 * then the manager and its callbacks, and sends EXIT last. Session status is not pushed by the
 * devices but worked out anew from them whenever an event may have changed it.
 */
#include "src/Quennet/Quennet.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "src/ImuUsbDownloader/DownloadConfig.h"
#include "src/Quennet/DiskSpace.h"
#include "src/Quennet/PtreeFields.h"
#include "src/Quennet/ServiceMessages.h"
#include "src/Quennet/SessionEdit.h"
#include "src/Quennet/SessionTag.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace IMU
{
    namespace
    {
        char const* const s_LogCategory = "Quennet";

        // The rate a request's "outputRate" text begins with, read as a leading decimal integer (blanks and a sign
        // first, anything after the digits ignored, 0 without digits); a value beyond the 32-bit range is held at
        // its bound, so it is refused as any rate above the limit is.
        std::int32_t LeadingRate(std::string const& i_rText)
        {
            // "100 Hz" gives 100 and "fast" gives 0. The clamp comes before the narrowing because
            // a plain cast could wrap into a plausible rate: 4294967396 would turn into 100,
            // whereas here it becomes 2147483647.
            long long const Value = std::strtoll(i_rText.c_str(), nullptr, 10);
            return static_cast<std::int32_t>(std::clamp<long long>(Value, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
        }

        // Reads a field the request cannot do without. A request without it (or with a value that does not
        // convert) gets no answer, as the protocol has it, and one Warn line names the request and the field.
        template <class T>
        bool RequiredField(boost::property_tree::ptree const& i_rRequest, char const* i_pKey, T& o_rValue)
        {
            // A value that is present but does not convert has already been logged at Error by
            // GetFromPtree, so it leaves two lines; a missing one leaves just the Warn line below.
            if (GetFromPtree(i_rRequest, i_pKey, o_rValue))
            {
                return true;
            }
            std::string Request;
            GetFromPtree(i_rRequest, "zmqRequest", Request);
            LOG_FORMAT(s_LogCategory, Warn, "%1% without \"%2%\": ignored", DebugServices::TextForLog(Request),
                       i_pKey);
            return false;
        }

        // Calls a command handler with the request's tree, or with the whole request (the kinds of its values
        // too) where the handler takes that.
        template <auto t_pHandler>
        void Serve(Quennet& io_rService, JsonDocument const& i_rRequest)
        {
            // Decided at compile time for each table entry. EditSessionCommand is the handler here
            // that takes the whole document; the others get the tree.
            if constexpr (std::is_invocable_v<decltype(t_pHandler), Quennet&, JsonDocument const&>)
            {
                (io_rService.*t_pHandler)(i_rRequest);
            }
            else
            {
                (io_rService.*t_pHandler)(i_rRequest.m_Tree);
            }
        }

        using CommandHandler = void (*)(Quennet&, JsonDocument const&);

        // The requests in the order they are compared.
        constexpr std::array<std::pair<char const*, CommandHandler>, 11> s_Commands = {{
            {"CONNECT", &Serve<&Quennet::SensorConnectCommand>},
            {"GET_SESSIONS", &Serve<&Quennet::GetSessionsCommand>},
            {"EDIT_SESSION", &Serve<&Quennet::EditSessionCommand>},
            {"GET_PREVIEW", &Serve<&Quennet::GetPreviewCommand>},
            {"DOWNLOAD", &Serve<&Quennet::DownloadCommand>},
            {"DELETE_RECORDINGS", &Serve<&Quennet::DeleteStorageDataCommand>},
            {"REBOOT_SENSOR", &Serve<&Quennet::RebootCommand>},
            {"STOP_CAPTURE", &Serve<&Quennet::RebootCommand>},
            {"EXIT", &Serve<&Quennet::ShutdownCommand>},
            {"ENTER_BOOTLOADER", &Serve<&Quennet::BootloaderCommand>},
            {"DISK_FREE_SPACE", &Serve<&Quennet::DiskFreeSpaceCommand>},
        }};
    }

    // Wraps a member function as a callback of the manager. The lambda holds its own copy of the
    // gate pointer, so it can test the gate without touching this object, which may be gone by
    // then. The hold lasts for the whole member call. Arguments are taken by value, whatever
    // reference types the member declares.
    template <class... Args, class Register>
    void Quennet::RegisterGated(Register i_Register, void (Quennet::*i_pMember)(Args...))
    {
        ((*m_DownloadManager).*i_Register)(
            [this, pGate = m_pCallbackGate, i_pMember](std::decay_t<Args>... i_Args) {
                // One that the callback postal service still runs after its stop's time limit (and so after the
                // destructor has closed the gate) leaves this object alone.
                if (CallbackGate::Hold const Hold(*pGate); Hold)
                {
                    (this->*i_pMember)(i_Args...);
                }
            });
    }

    Quennet::Quennet() : Quennet(Settings())
    {
    }

    Quennet::Quennet(Settings const& i_rSettings)
    {
        m_MessageHandler =
            std::make_shared<ZmqMessageHandler>(i_rSettings.m_SubscribeEndpoint, i_rSettings.m_PublishEndpoint);
        // Without its sockets the service is left inert: no manager is created, no callback
        // registered and m_Running is false. The destructor relies on this when it returns early
        // for an object that is not open.
        if (!m_MessageHandler->IsOpen())
        {
            m_Running = false;
            return;
        }
        m_DownloadManager = ZEL::MakeShared<ImuDownloadManager>(s_ServiceVersion, i_rSettings.m_ShutdownTimeout);
        // Set before Start, so the first request received already finds its handler.
        m_MessageHandler->SetOnReceiveJsonCallback(
            [this](JsonDocument i_Request) { OnReceivedJson(i_Request); });
        // All callbacks are in place before the first request can reach the manager, so no result
        // of a command arrives unhandled.
        RegisterGated(&ImuDownloadManager::RegisterSensorConnectionCallback, &Quennet::SensorConnectionCallback);
        RegisterGated(&ImuDownloadManager::RegisterStorageItemsCallback, &Quennet::StorageItemsCallback);
        RegisterGated(&ImuDownloadManager::RegisterSessionInfoChangedCallback, &Quennet::SessionInfoChangedCallback);
        RegisterGated(&ImuDownloadManager::RegisterPreviewCallback, &Quennet::PreviewCallback);
        RegisterGated(&ImuDownloadManager::RegisterDownloadCallback, &Quennet::DownloadCallback);
        RegisterGated(&ImuDownloadManager::RegisterDeleteCallback, &Quennet::DeleteCallback);
        RegisterGated(&ImuDownloadManager::RegisterRebootCallback, &Quennet::RebootCallback);
        RegisterGated(&ImuDownloadManager::RegisterStateChangeCallback, &Quennet::DeviceStateChangeCallback);
        m_MessageHandler->SetSendFilter(ZmqMessageHandler::s_Topic);
        m_MessageHandler->AddRecvFilter(ZmqMessageHandler::s_Topic);
        // Subscribers need time to connect: a ZeroMQ publisher drops a message for a subscriber
        // that has not joined yet, and READY would be lost to it.
        std::this_thread::sleep_for(i_rSettings.m_ReadyDelay);
        SendReady();
        // Requests received until now waited in the socket: READY stays the first message.
        m_MessageHandler->Start();
    }

    // The order of the steps matters. Requests stop first, so nothing new reaches the manager;
    // then the manager's work and its callbacks end; then the gate closes, so EXIT is not followed
    // by a late result. Sessions and manager are released at the end.
    Quennet::~Quennet()
    {
        if (!IsOpen())
        {
            return; // nothing was started
        }
        m_MessageHandler->StopReceiving();
        // After an EXIT request ShutdownCommand has already shut the manager down and cleared
        // m_Running, so the shutdown is not repeated here.
        if (m_Running)
        {
            m_DownloadManager->Shutdown();
        }
        m_DownloadManager->StopPostalServices();
        // Must come after the postal services were told to stop and before the members are
        // released: from here on a late callback finds the gate closed and does not use
        // m_MessageHandler or m_Sessions.
        m_pCallbackGate->Close();
        m_MessageHandler->SendString(s_ExitMessageText);
        // Closing the sockets lets the EXIT message leave before the context ends.
        m_MessageHandler.reset();
        {
            std::lock_guard<std::mutex> const Lock(m_SessionMutex);
            m_Sessions.clear();
        }
        m_DownloadManager.reset();
    }

    void Quennet::OnReceivedJson(JsonDocument const& i_rRequest)
    {
        // Lives for the whole request, so the handlers called below share it: a "multigo" that is
        // bad in each of twenty outputs is logged once, and the other nineteen are counted.
        FieldLogScope const FieldLog;
        std::string Request;
        if (!GetFromPtree(i_rRequest.m_Tree, "zmqRequest", Request))
        {
            LOG_FORMAT(s_LogCategory, Error, "No zmqRequest topic in JSON string.");
            return;
        }
        if (!m_Running)
        {
            LOG_FORMAT(s_LogCategory, Error, "Request '%1%' after EXIT: dropped", DebugServices::TextForLog(Request));
            return;
        }
        // Names are compared whole and case-sensitively, and the first match ends the search, so
        // exactly one handler runs per request.
        for (auto const& rCommand : s_Commands)
        {
            if (Request == rCommand.first)
            {
                rCommand.second(*this, i_rRequest);
                return;
            }
        }
        LOG_FORMAT(s_LogCategory, Error, "Unexpected JSON topic: '%1%'", DebugServices::TextForLog(Request));
    }

    void Quennet::SendReady()
    {
        m_MessageHandler->SendPtree(ReadyMessage());
    }

    void Quennet::SensorConnectCommand(boost::property_tree::ptree const&)
    {
        m_DownloadManager->Connect();
    }

    void Quennet::GetSessionsCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::uint32_t Serial = 0;
        // The serial is optional here, unlike in the delete and reboot requests: when it is
        // missing or unreadable, 0 is passed on.
        GetFromPtree(i_rRequest, "serial_number", Serial);
        m_DownloadManager->GetStorageItems(Serial);
    }

    void Quennet::EditSessionCommand(JsonDocument const& i_rRequest)
    {
        std::string Uuid;
        if (!RequiredField(i_rRequest.m_Tree, "uuid", Uuid))
        {
            return;
        }
        // Held until the answer and the status are sent, so a callback cannot change the session
        // between the lookup, the edit and the messages that describe it.
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        std::shared_ptr<ImuSession> const pSession = getSession(Uuid);
        if (!pSession)
        {
            m_MessageHandler->SendPtree(EditSessionResultMessage(false, Uuid, "NotFound", "Session not found."));
            return;
        }
        SessionEdit Edit;
        // The request is read into a separate SessionEdit first, and the session is touched only
        // after all of it proved readable. A bad value therefore cannot leave a half-applied edit.
        std::string const BadValue = ReadSessionEdit(i_rRequest, Edit);
        if (!BadValue.empty())
        {
            LOG_FORMAT(s_LogCategory, Error, "EditSessionCommand: %1% Session %2% left unchanged.", BadValue,
                       DebugServices::TextForLog(Uuid));
            m_MessageHandler->SendPtree(EditSessionResultMessage(false, Uuid, "BadRequest", BadValue));
            return;
        }
        ApplySessionEdit(Edit, *pSession);
        m_MessageHandler->SendPtree(EditSessionResultMessage(true, Uuid));
        // An edit can change which recordings a session expects, so the statuses are worked out
        // again. Unforced: a status message follows the result only if some recording's status
        // differs.
        UpdateSessionStatus(pSession, false);
    }

    void Quennet::GetPreviewCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::string Uuid;
        if (!RequiredField(i_rRequest, "uuid", Uuid))
        {
            return;
        }
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        std::shared_ptr<ImuSession> const pSession = getSession(Uuid);
        if (!pSession)
        {
            m_MessageHandler->SendPtree(PreviewRequestErrorMessage(Uuid, "NotFound", "Session not found."));
            return;
        }
        boost::property_tree::ptree Sensors;
        // Without "sensors" the request means every recording of the session; GetSubPtree logs the
        // missing key all the same.
        if (!GetSubPtree(i_rRequest, "sensors", Sensors))
        {
            for (RecordingMetadata const& rRecording : pSession->m_Recordings)
            {
                PreviewRecording(Uuid, rRecording);
            }
            return;
        }
        // A list of sensors with a readable serial; anything else would get no answer.
        bool const bList = IsList(Sensors);
        // Collected before anything is previewed, so BadRequest is sent only when no element is
        // usable. Of three elements with one unreadable serial, the other two are still served.
        std::vector<std::uint32_t> Serials;
        for (auto const& rElement : Sensors)
        {
            std::uint32_t Serial = 0;
            if (bList && GetFromPtree(rElement.second, "serial_number", Serial))
            {
                Serials.push_back(Serial);
            }
        }
        if (Serials.empty())
        {
            // Also reached for an empty list and for an object in place of a list, since bList
            // keeps its members from being read.
            m_MessageHandler->SendPtree(PreviewRequestErrorMessage(
                Uuid, "BadRequest", "\"sensors\" must list sensors, each with a \"serial_number\"."));
            return;
        }
        for (std::uint32_t const Serial : Serials)
        {
            // Each serial is answered on its own: an unknown one gets its error and the loop goes
            // on, and a serial listed twice is handled twice.
            auto const Found = std::find_if(
                pSession->m_Recordings.begin(), pSession->m_Recordings.end(),
                [Serial](RecordingMetadata const& i_rRecording) { return i_rRecording.m_SerialNumber == Serial; });
            if (Found == pSession->m_Recordings.end())
            {
                m_MessageHandler->SendPtree(PreviewRequestErrorMessage(
                    Uuid, "BadRequest", "Session does not have sensor with serial number: " + std::to_string(Serial)));
                continue;
            }
            PreviewRecording(Uuid, *Found);
        }
    }

    // Called with m_SessionMutex held, as i_rRecording lies inside a session. The status tested is
    // the one last stored by UpdateSessionStatus or the storage report, not a fresh look at the
    // device.
    void Quennet::PreviewRecording(std::string const& i_rUuid, RecordingMetadata const& i_rRecording)
    {
        if (i_rRecording.m_Status == RecordingMetadata::RecordingStatus::Available)
        {
            m_DownloadManager->GetPreview(i_rRecording.m_SerialNumber, i_rRecording.m_RecordingIndex, i_rUuid);
            return;
        }
        m_MessageHandler->SendPtree(PreviewRequestErrorMessage(
            i_rUuid, "NotAvailable",
            "Session recording with serial number " + std::to_string(i_rRecording.m_SerialNumber) +
                " has status: " + std::to_string(static_cast<std::int32_t>(i_rRecording.m_Status))));
    }

    void Quennet::DownloadCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::string Uuid;
        // No RequiredField here: a request without "uuid" still goes to the lookup, and a failed
        // lookup is answered with NotFound rather than silence.
        GetFromPtree(i_rRequest, "uuid", Uuid);
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        std::shared_ptr<ImuSession> const pSession = getSession(Uuid);
        if (!pSession)
        {
            m_MessageHandler->SendPtree(DownloadRequestErrorMessage(Uuid, "NotFound", "Session not found."));
            return;
        }
        std::string RateText;
        // Read as text because the integer reader would refuse "100 Hz" as a whole. A missing rate
        // becomes 0, and the checks below judge it.
        std::int32_t const Rate = GetFromPtree(i_rRequest, "outputRate", RateText) ? LeadingRate(RateText) : 0;
        bool bFullTrial = true;
        // A missing flag and an unreadable one both fall back to the default: the full trial is
        // exported, and export by region stays off.
        if (!GetFromPtree(i_rRequest, "exportFullTrial", bFullTrial))
        {
            bFullTrial = true;
        }
        bool bByRegion = false;
        if (!GetFromPtree(i_rRequest, "exportByRegion", bByRegion))
        {
            bByRegion = false;
        }
        // CheckDownload and Download get these choices through the session, so they must be stored
        // before either call.
        pSession->m_ExportFullTrial = bFullTrial;
        pSession->m_ExportByRegion = bByRegion;
        std::vector<DownloadConfig> Configs;
        boost::property_tree::ptree Outputs;
        // If "outputs" is missing, the tree stays empty, the loop does not run and the request
        // ends at NoOutputModes.
        GetSubPtree(i_rRequest, "outputs", Outputs);
        for (auto const& rElement : Outputs)
        {
            DownloadConfig Config;
            // One rate applies to the whole request, so each output gets the same value.
            Config.m_OutputRate = Rate;
            GetFromPtree(rElement.second, "directory", Config.m_Directory);
            GetFromPtree(rElement.second, "roi_subdirectory", Config.m_RoiSubdirectory);
            GetFromPtree(rElement.second, "filename_pattern", Config.m_FilenamePattern);
            GetFromPtree(rElement.second, "roi_filename_pattern", Config.m_RoiFilenamePattern);
            std::string Type;
            GetFromPtree(rElement.second, "type", Type);
            Config.m_Type = static_cast<std::int32_t>(DownloadOutputTypeFromText(Type));
            if (!GetFromPtree(rElement.second, "multigo", Config.m_Multigo))
            {
                Config.m_Multigo = false;
            }
            // The first invalid output refuses the whole request, and nothing is downloaded for
            // the valid ones before it. Configs holds the outputs accepted so far, so its size
            // plus one is the position counted from 1: with two accepted, the text says "output
            // 3".
            if (std::string const Invalidity = Config.Invalidity(); !Invalidity.empty())
            {
                m_MessageHandler->SendPtree(DownloadRequestErrorMessage(
                    Uuid, "InvalidOutputConfig",
                    "Invalid configuration for one or more output modes: output " +
                        std::to_string(Configs.size() + 1) + " " + Invalidity));
                return;
            }
            Configs.push_back(std::move(Config));
        }
        if (Configs.empty())
        {
            m_MessageHandler->SendPtree(
                DownloadRequestErrorMessage(Uuid, "NoOutputModes", "Must specify at least one output mode."));
            return;
        }
        // Checked here too, as the download manager's set-up checks its own copy, so that the answer names what
        // is refused. A session without an available recording is left to the set-up (NotFound).
        if (std::string Problem;
            m_DownloadManager->CheckDownload(*pSession, Configs, Problem) == ZEL::Result::InvalidSettings)
        {
            LOG_FORMAT(s_LogCategory, Warn, "DownloadCommand: %1%", DebugServices::TextForLog(Problem));
            m_MessageHandler->SendPtree(DownloadRequestErrorMessage(Uuid, "InvalidSettings", Problem));
            return;
        }
        // Any result of the check other than InvalidSettings goes on to here. The session is still
        // locked while it is handed over, so the manager sees the same state that was checked.
        // Configs is given away and must not be used afterwards.
        m_DownloadManager->Download(*pSession, std::move(Configs));
    }

    void Quennet::DeleteStorageDataCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::uint32_t Serial = 0;
        if (RequiredField(i_rRequest, "serial_number", Serial))
        {
            m_DownloadManager->DeleteStorageData(Serial);
        }
    }

    // Serves both REBOOT_SENSOR and STOP_CAPTURE, so a change here affects the two requests alike.
    // The false asks for a normal restart; BootloaderCommand passes true through the same call.
    void Quennet::RebootCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::uint32_t Serial = 0;
        if (RequiredField(i_rRequest, "serial_number", Serial))
        {
            m_DownloadManager->DeviceReboot(Serial, false);
        }
    }

    void Quennet::BootloaderCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::uint32_t Serial = 0;
        if (RequiredField(i_rRequest, "serial_number", Serial))
        {
            m_DownloadManager->DeviceReboot(Serial, true);
        }
    }

    void Quennet::ShutdownCommand(boost::property_tree::ptree const&)
    {
        // The manager is shut down first and m_Running cleared afterwards. From then on
        // OnReceivedJson drops requests and the destructor skips its own shutdown. The EXIT
        // message is not sent here but by the destructor.
        m_DownloadManager->Shutdown();
        m_Running = false;
    }

    void Quennet::DiskFreeSpaceCommand(boost::property_tree::ptree const& i_rRequest)
    {
        std::string Directory;
        if (!RequiredField(i_rRequest, "directory", Directory))
        {
            return;
        }
        DiskSpaceInfo Info;
        // If the query fails, the request gets no answer from this handler.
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
        // The connection message goes out before the statuses that follow from it, so the desktop
        // learns of the sensor first. An unforced update then sends just the sessions in which
        // this sensor changed something.
        m_MessageHandler->SendPtree(i_bConnected ? SensorConnectedMessage(i_Serial, i_rFirmware, i_DeviceAddress)
                                                 : SensorDisconnectedMessage(i_Serial));
        // Every session is looked at, because one sensor can have recordings in many of them.
        UpdateSessionStatuses(false);
    }

    void Quennet::StorageItemsCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, RecordingSpec const& i_rSpec)
    {
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        if (!i_Result)
        {
            LOG_FORMAT(s_LogCategory, Error, "StorageItemsCallback: %1%", i_Result.Description());
            return;
        }
        // Reports arrive per sensor and recording. The first one for a uuid creates the session;
        // those of the other sensors find it and add their recording to it.
        std::shared_ptr<ImuSession> pSession = getSession(i_rSpec.m_Uuid);
        bool bSendDetails = false;
        if (!pSession)
        {
            pSession = std::make_shared<ImuSession>();
            pSession->m_Uuid = i_rSpec.m_Uuid;
            pSession->m_Tag = i_rSpec.m_Tag;
            pSession->m_TagCreationTime = 0;
            // The list and pSession share one object, so what is filled in below also shows in the
            // list.
            m_Sessions.push_back(pSession);
            bSendDetails = true;
        }
        // A session keeps one recording per serial here: a repeated report overwrites index,
        // status and times instead of adding an entry.
        auto Found = std::find_if(
            pSession->m_Recordings.begin(), pSession->m_Recordings.end(),
            [i_Serial](RecordingMetadata const& i_rRecording) { return i_rRecording.m_SerialNumber == i_Serial; });
        if (Found == pSession->m_Recordings.end())
        {
            RecordingMetadata Recording;
            Recording.m_SerialNumber = i_Serial;
            pSession->m_Recordings.push_back(Recording);
            Found = std::prev(pSession->m_Recordings.end());
        }
        Found->m_RecordingIndex = i_rSpec.m_RecordingIndex;
        // Provisional: UpdateSessionStatus at the end checks it against the device and puts
        // Expected in its place if the sensor has gone meanwhile.
        Found->m_Status = RecordingMetadata::RecordingStatus::Available;
        Found->m_Start = i_rSpec.m_StartMicrosecs;
        Found->m_End = i_rSpec.m_EndMicrosecs;
        // The order of the operands matters: the tag must be unpacked for a new session too, whose
        // details are due anyway, so the call stands before the test of bSendDetails.
        if (unpackSessionTag(*pSession, i_rSpec.m_Tag) && !bSendDetails)
        {
            // A newer tag: ZARP_SESSION carries the tag it describes.
            pSession->m_Tag = i_rSpec.m_Tag;
            bSendDetails = true;
        }
        // Details go before the status, so a session new to the desktop is described before its
        // recordings' states are reported.
        if (bSendDetails)
        {
            ZmqSendSessionDetails(pSession);
        }
        // Forced because the recording was set to Available above: if that is confirmed, no change
        // is seen, yet the desktop still has to hear of the report.
        UpdateSessionStatus(pSession, true);
    }

    void Quennet::SessionInfoChangedCallback(ImuSession const& i_rSession)
    {
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        std::shared_ptr<ImuSession> const pSession = getSession(i_rSession.m_Uuid);
        if (!pSession)
        {
            LOG_FORMAT(s_LogCategory, Error, "SessionInfoChangedCallback: Invalid uuid %1%",
                       DebugServices::TextForLog(i_rSession.m_Uuid));
            return;
        }
        // The aligned ranges are the one field taken over. The rest of i_rSession is ignored, so
        // tags and edits made in the list since then are not overwritten. No message is sent.
        pSession->m_AlignedRanges = i_rSession.m_AlignedRanges;
    }

    void Quennet::PreviewCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                                  ImuDownloadManager::PreviewSamples const& i_rpSamples)
    {
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        // A failure without samples is not logged here; either way the result goes into the
        // message.
        if (!i_Result && i_rpSamples)
        {
            LOG_FORMAT(s_LogCategory, Error, "PreviewCallback: %1%", i_Result.Description());
        }
        // The session is looked up again because the list may differ from what it was when the
        // preview was requested; the message builder is told whether it is known.
        bool const bKnown = getSession(i_rUuid) != nullptr;
        m_MessageHandler->SendPtree(PreviewResultMessage(i_Result, i_Serial, i_rUuid, i_rpSamples, bKnown));
    }

    void Quennet::DownloadCallback(ZEL::IResult i_Result, ImuStatus i_Status, std::uint32_t i_Progress,
                                   std::string const& i_rUuid, std::string const& i_rFilePath)
    {
        // No lock is taken, as the message is built from the arguments alone and no session is
        // read. An empty tree means there is nothing to report for this status.
        boost::property_tree::ptree const Message =
            DownloadStatusMessage(i_Result, i_Status, i_Progress, i_rUuid, i_rFilePath);
        if (!Message.empty())
        {
            m_MessageHandler->SendPtree(Message);
        }
    }

    void Quennet::DeleteCallback(ZEL::IResult i_Result, std::uint32_t i_Serial)
    {
        std::lock_guard<std::mutex> const Lock(m_SessionMutex);
        // The result is sent for success and failure alike. Then each session's status follows,
        // forced, so the desktop gets a full picture even where no status changed.
        m_MessageHandler->SendPtree(DeleteResultMessage(i_Serial, static_cast<bool>(i_Result)));
        UpdateSessionStatuses(true);
    }

    void Quennet::RebootCallback(ZEL::IResult i_Result, std::uint32_t i_Serial, bool i_bBootloader)
    {
        m_MessageHandler->SendPtree(RebootResultMessage(i_Result, i_Serial, i_bBootloader));
    }

    void Quennet::DeviceStateChangeCallback(std::uint32_t i_Serial, ImuDeviceState const& i_rState)
    {
        // Needs no session and so no lock; the state passes straight from the manager to the
        // desktop.
        m_MessageHandler->SendPtree(SensorStatusMessage(i_Serial, i_rState));
    }

    void Quennet::ZmqSendSessionDetails(std::shared_ptr<ImuSession> const& i_pSession)
    {
        m_MessageHandler->SendPtree(SessionDetailsMessage(*i_pSession));
    }

    // Does not lock: the caller must hold m_SessionMutex, and locking it here again would be
    // undefined for a std::mutex. The shared pointer returned keeps the session alive, but its
    // contents may be used only while the lock lasts.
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

    // The caller holds m_SessionMutex, as the loop walks m_Sessions. One message can go out per
    // session, and with i_bForce exactly one does.
    void Quennet::UpdateSessionStatuses(bool i_bForce)
    {
        for (std::shared_ptr<ImuSession> const& pSession : m_Sessions)
        {
            UpdateSessionStatus(pSession, i_bForce);
        }
    }

    // Works out each recording's status from its device and sends one message for the whole
    // session if any differs or i_bForce is set. Expected means no connected device with that
    // serial, Unavailable a connected one without this session, Available a connected one that has
    // it. The caller holds m_SessionMutex, because recordings are changed in place.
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
                // The position is asked for anew each time, since the index stored with the
                // recording may no longer match the device's list.
                if (std::optional<std::size_t> const Index = pDevice->SessionIndex(i_pSession->m_Uuid))
                {
                    // A recording added by a tag or an edit previews the right session before (or without) its own
                    // sensor's storage report.
                    NewStatus = Status::Available;
                    rRecording.m_RecordingIndex = static_cast<std::int32_t>(*Index);
                }
            }
            // Only the status counts as a change. A recording that stays Available but moves from
            // index 4 to 3 gets the new index without a message of its own.
            if (NewStatus != rRecording.m_Status)
            {
                rRecording.m_Status = NewStatus;
                bChanged = true;
            }
        }
        if (bChanged || i_bForce)
        {
            // Sent once after the loop, so the message shows all recordings in their new state,
            // however many of them changed.
            m_MessageHandler->SendPtree(SessionStatusMessage(*i_pSession));
        }
    }
}
