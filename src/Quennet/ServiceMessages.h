// The JSON messages the service publishes to the desktop application, built
// as property trees with their members in protocol order and every value as
// text. Pure functions; any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "src/ImuUsbDownloader/ImuDeviceState.h"
#include "src/ImuUsbDownloader/ImuPreviewSample.h"
#include "src/ImuUsbDownloader/ImuSession.h"
#include "src/ImuUsbDownloader/ImuStatus.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace IMU
{
    // The service's version text, sent in READY and printed by "--version".
    inline constexpr char const* s_ServiceVersion = "v3.3.1";
    // The final message, sent as this exact text.
    inline constexpr char const* s_ExitMessageText = "{\"zmqResponse\": \"EXIT\", \"success\": \"true\"}";

    // One disk's free space as DISK_SPACEINFO reports it.
    struct DiskSpaceInfo
    {
        std::string m_Directory; // the root path of the queried directory
        double m_PercentFree = 0.0;
        std::uint64_t m_Capacity = 0;
        std::uint64_t m_Available = 0;
        std::uint64_t m_Free = 0;
    };

    // The 40 lower-case hexadecimal digits of the build's source revision.
    std::string const& GitHash();

    boost::property_tree::ptree ReadyMessage();
    boost::property_tree::ptree SensorConnectedMessage(std::uint32_t i_Serial, std::string const& i_rFirmware,
                                                       std::uint64_t i_DeviceAddress);
    boost::property_tree::ptree SensorDisconnectedMessage(std::uint32_t i_Serial);
    boost::property_tree::ptree SensorStatusMessage(std::uint32_t i_Serial, ImuDeviceState const& i_rState);
    boost::property_tree::ptree SessionStatusMessage(ImuSession const& i_rSession);
    boost::property_tree::ptree DiskSpaceInfoMessage(DiskSpaceInfo const& i_rInfo);
    // ZARP_SESSION: "duration" is the longest recording (end minus start, as
    // unsigned 64-bit), 0 without recordings.
    boost::property_tree::ptree SessionDetailsMessage(ImuSession const& i_rSession);
    // EDIT_SESSION_RESULT; "code" and "message" only when the code is not empty.
    boost::property_tree::ptree EditSessionResultMessage(bool i_bSuccess, std::string const& i_rUuid,
                                                         std::string const& i_rCode = std::string(),
                                                         std::string const& i_rMessage = std::string());
    // PREVIEW_ERROR of a request: "zmqResponse" first.
    boost::property_tree::ptree PreviewRequestErrorMessage(std::string const& i_rUuid, std::string const& i_rCode,
                                                           std::string const& i_rMessage);
    // DOWNLOAD_ERROR of a request: "zmqResponse" first.
    boost::property_tree::ptree DownloadRequestErrorMessage(std::string const& i_rUuid, std::string const& i_rCode,
                                                            std::string const& i_rMessage);
    // The answer to one preview: PREVIEW, PREVIEW_NOT_RECORDED or
    // PREVIEW_ERROR, "serial_number" and "uuid" first. i_bSessionKnown tells
    // whether the uuid names a stored session (else "uuid" reads "unknown").
    boost::property_tree::ptree PreviewResultMessage(ZEL::IResult i_Result, std::uint32_t i_Serial,
                                                     std::string const& i_rUuid,
                                                     std::shared_ptr<std::vector<ImuPreviewSample>> const& i_rpSamples,
                                                     bool i_bSessionKnown);
    // A download or preview progress report; none (an empty tree) for Pending.
    boost::property_tree::ptree DownloadStatusMessage(ZEL::IResult i_Result, ImuStatus i_Status,
                                                      std::uint32_t i_Progress, std::string const& i_rUuid,
                                                      std::string const& i_rFilePath);
    boost::property_tree::ptree DeleteResultMessage(std::uint32_t i_Serial, bool i_bSuccess);
    // REBOOT_RESULT; a failure adds its description as "message".
    boost::property_tree::ptree RebootResultMessage(ZEL::IResult i_Result, std::uint32_t i_Serial, bool i_bBootloader);

    // The address in upper-case hexadecimal without prefix or leading zeros ("0" for 0).
    std::string DeviceAddressText(std::uint64_t i_DeviceAddress);
}
