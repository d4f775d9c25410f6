// The JSON messages the service publishes to the desktop application, built
// as property trees with their members in protocol order and every value as
// text. Pure functions; any thread.
#pragma once

#include "src/ImuUsbDownloader/ImuDeviceState.h"
#include "src/ImuUsbDownloader/ImuSession.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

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

    // The address in upper-case hexadecimal without prefix or leading zeros ("0" for 0).
    std::string DeviceAddressText(std::uint64_t i_DeviceAddress);
}
