#include "src/Quennet/ServiceMessages.h"

#include "QuennetGitHash.h" // generated at build time: QUENNET_GIT_HASH

#include <cstdio>

namespace IMU
{
    namespace
    {
        using boost::property_tree::ptree;

        char const* BoolText(bool i_bValue)
        {
            return i_bValue ? "true" : "false";
        }

        // A new message whose first member names the response.
        ptree Response(char const* i_pName)
        {
            ptree Tree;
            Tree.put("zmqResponse", i_pName);
            return Tree;
        }

        // Appends a member without path interpretation, keeping member order.
        void Add(ptree& io_rTree, std::string const& i_rKey, std::string const& i_rValue)
        {
            io_rTree.push_back(ptree::value_type(i_rKey, ptree(i_rValue)));
        }

        bool IsLowerHex(std::string const& i_rText)
        {
            if (i_rText.size() != 40)
                return false;
            for (char const Char : i_rText)
            {
                if (!((Char >= '0' && Char <= '9') || (Char >= 'a' && Char <= 'f')))
                    return false;
            }
            return true;
        }
    }

    std::string const& GitHash()
    {
        static std::string const s_Hash = IsLowerHex(QUENNET_GIT_HASH) ? QUENNET_GIT_HASH : std::string(40, '0');
        return s_Hash;
    }

    std::string DeviceAddressText(std::uint64_t i_DeviceAddress)
    {
        char Text[24];
        std::snprintf(Text, sizeof Text, "%llX", static_cast<unsigned long long>(i_DeviceAddress));
        return Text;
    }

    ptree ReadyMessage()
    {
        ptree Tree = Response("READY");
        Add(Tree, "gitVersion", s_ServiceVersion);
        Add(Tree, "gitHash", GitHash());
        return Tree;
    }

    ptree SensorConnectedMessage(std::uint32_t i_Serial, std::string const& i_rFirmware,
                                 std::uint64_t i_DeviceAddress)
    {
        ptree Tree = Response("SENSOR_CONNECTED");
        Add(Tree, "serial_number", std::to_string(i_Serial));
        Add(Tree, "firmware", i_rFirmware);
        Add(Tree, "device_address", DeviceAddressText(i_DeviceAddress));
        return Tree;
    }

    ptree SensorDisconnectedMessage(std::uint32_t i_Serial)
    {
        ptree Tree = Response("SENSOR_DISCONNECTED");
        Add(Tree, "serial_number", std::to_string(i_Serial));
        return Tree;
    }

    ptree SensorStatusMessage(std::uint32_t i_Serial, ImuDeviceState const& i_rState)
    {
        ptree Tree = Response("NOTIFY_SENSOR_STATUS");
        std::uint16_t const StorageUsed = i_rState.StorageUsed();
        Add(Tree, "serial_number", std::to_string(i_Serial));
        Add(Tree, "battery", std::to_string(i_rState.BatteryLevel()));
        Add(Tree, "storage_used", std::to_string(StorageUsed));
        Add(Tree, "storage_available", std::to_string(100 - static_cast<int>(StorageUsed)));
        Add(Tree, "is_logging", BoolText(i_rState.WriteState()));
        if (i_rState.MaximumSessionCount() >= 0)
        {
            Add(Tree, "max_sessions", std::to_string(i_rState.MaximumSessionCount()));
        }
        return Tree;
    }

    ptree SessionStatusMessage(ImuSession const& i_rSession)
    {
        ptree Tree = Response("NOTIFY_SESSION_STATUS");
        Add(Tree, "uuid", i_rSession.m_Uuid);
        ptree Recordings;
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
        {
            ptree Entry;
            Add(Entry, "serial_number", std::to_string(rRecording.m_SerialNumber));
            Add(Entry, "status", toString(rRecording.m_Status));
            Recordings.push_back(ptree::value_type("", Entry));
        }
        Tree.push_back(ptree::value_type("recordings", Recordings));
        return Tree;
    }

    ptree DiskSpaceInfoMessage(DiskSpaceInfo const& i_rInfo)
    {
        ptree Tree = Response("DISK_SPACEINFO");
        Add(Tree, "directory", i_rInfo.m_Directory);
        Tree.push_back(ptree::value_type("percent_free", ptree()));
        Tree.back().second.put_value(i_rInfo.m_PercentFree);
        Add(Tree, "capacity", std::to_string(i_rInfo.m_Capacity));
        Add(Tree, "available", std::to_string(i_rInfo.m_Available));
        Add(Tree, "free", std::to_string(i_rInfo.m_Free));
        return Tree;
    }
}
