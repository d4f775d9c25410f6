/*
 * Turns service results, device states and sessions into property trees, one function per message,
 * ready for the caller to send as JSON. Most trees start from a shared helper that puts the
 * response name first, while preview and download results place it after identifying members.
 * Nothing here sends, logs or locks, so a caller passing a session must keep it from changing
 * during the call. The only state kept between calls is the cached git hash. Member order and text
 * forms are part of what the receiver sees, so changing a helper changes many messages at once.
 */
#include "src/Quennet/ServiceMessages.h"

#include "QuennetGitHash.h" // generated at build time: QUENNET_GIT_HASH

#include <algorithm>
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
            // put treats dots in the key as path separators; this key has none, so it yields one
            // top-level member.
            Tree.put("zmqResponse", i_pName);
            return Tree;
        }

        // Appends a member without path interpretation, keeping member order.
        void Add(ptree& io_rTree, std::string const& i_rKey, std::string const& i_rValue)
        {
            // push_back never looks for an existing key, so adding the same key twice leaves two
            // members. Values are stored as text, numbers and booleans included.
            io_rTree.push_back(ptree::value_type(i_rKey, ptree(i_rValue)));
        }

        // "recordings": one object per recording with its serial and status text.
        void AddRecordings(ptree& io_rTree, ImuSession const& i_rSession)
        {
            ptree Recordings;
            for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
            {
                ptree Entry;
                Add(Entry, "serial_number", std::to_string(rRecording.m_SerialNumber));
                Add(Entry, "status", toString(rRecording.m_Status));
                // A property tree represents a JSON array as children with empty keys, so the
                // entries must stay unnamed. A session without recordings still gets the
                // "recordings" member, with no children.
                Recordings.push_back(ptree::value_type("", Entry));
            }
            io_rTree.push_back(ptree::value_type("recordings", Recordings));
        }

        // Accepts exactly 40 characters from 0-9 and a-f. Upper-case digits, abbreviated hashes
        // and an empty text are all rejected.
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
        // Checked once, on the first call, and kept for the life of the process, which makes
        // returning a reference valid. A build value that is not a full lower-case hash is
        // replaced by forty zeros, so READY carries 40 hex digits either way.
        static std::string const s_Hash = IsLowerHex(QUENNET_GIT_HASH) ? QUENNET_GIT_HASH : std::string(40, '0');
        return s_Hash;
    }

    std::string DeviceAddressText(std::uint64_t i_DeviceAddress)
    {
        // A 64-bit value needs at most 16 hex digits plus the terminator, so 24 characters are
        // enough.
        char Text[24];
        // Upper-case hex without prefix or leading zeros: 255 becomes "FF" and 0 becomes "0". The
        // cast makes the argument match %llX on platforms where uint64_t is another type.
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
        // Read once so that both storage members come from the same value and add up to 100: 37
        // used gives 63 available.
        std::uint16_t const StorageUsed = i_rState.StorageUsed();
        Add(Tree, "serial_number", std::to_string(i_Serial));
        Add(Tree, "battery", std::to_string(i_rState.BatteryLevel()));
        Add(Tree, "storage_used", std::to_string(StorageUsed));
        Add(Tree, "storage_available", std::to_string(100 - static_cast<int>(StorageUsed)));
        Add(Tree, "is_logging", BoolText(i_rState.WriteState()));
        // A negative maximum leaves the member out altogether; zero is still sent.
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
        AddRecordings(Tree, i_rSession);
        return Tree;
    }

    // The duration is the longest single recording, not the span from the earliest start to the
    // latest end. Recordings of 100 to 160 and 130 to 180 give 60, not 80. A session without
    // recordings reports 0.
    ptree SessionDetailsMessage(ImuSession const& i_rSession)
    {
        std::uint64_t Duration = 0;
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
        {
            Duration = std::max(Duration, static_cast<std::uint64_t>(rRecording.m_End) -
                                              static_cast<std::uint64_t>(rRecording.m_Start));
        }
        ptree Tree = Response("ZARP_SESSION");
        Add(Tree, "uuid", i_rSession.m_Uuid);
        Add(Tree, "duration", std::to_string(Duration));
        Add(Tree, "tag", i_rSession.m_Tag);
        AddRecordings(Tree, i_rSession);
        return Tree;
    }

    ptree EditSessionResultMessage(bool i_bSuccess, std::string const& i_rUuid, std::string const& i_rCode,
                                   std::string const& i_rMessage)
    {
        ptree Tree = Response("EDIT_SESSION_RESULT");
        Add(Tree, "success", BoolText(i_bSuccess));
        Add(Tree, "uuid", i_rUuid);
        // The code decides whether a reason is sent: with an empty code the message text is
        // dropped too, whatever i_bSuccess says.
        if (!i_rCode.empty())
        {
            Add(Tree, "code", i_rCode);
            Add(Tree, "message", i_rMessage);
        }
        return Tree;
    }

    namespace
    {
        // An error answered at once to a request: "zmqResponse" first.
        ptree RequestErrorMessage(char const* i_pResponse, std::string const& i_rUuid, std::string const& i_rCode,
                                  std::string const& i_rMessage)
        {
            ptree Tree = Response(i_pResponse);
            Add(Tree, "uuid", i_rUuid);
            Add(Tree, "code", i_rCode);
            Add(Tree, "message", i_rMessage);
            return Tree;
        }
    }

    // For requests refused before any job exists, so it carries no serial number, unlike the
    // errors built by PreviewResultMessage.
    ptree PreviewRequestErrorMessage(std::string const& i_rUuid, std::string const& i_rCode,
                                     std::string const& i_rMessage)
    {
        return RequestErrorMessage("PREVIEW_ERROR", i_rUuid, i_rCode, i_rMessage);
    }

    ptree DownloadRequestErrorMessage(std::string const& i_rUuid, std::string const& i_rCode,
                                      std::string const& i_rMessage)
    {
        return RequestErrorMessage("DOWNLOAD_ERROR", i_rUuid, i_rCode, i_rMessage);
    }

    // The checks run in a fixed order: failed result or null samples, then unknown session, then
    // an empty sample list, and only then the preview itself. Each early return leaves a complete
    // message, and the later steps rely on the earlier ones having ruled their cases out.
    ptree PreviewResultMessage(ZEL::IResult i_Result, std::uint32_t i_Serial, std::string const& i_rUuid,
                               std::shared_ptr<std::vector<ImuPreviewSample>> const& i_rpSamples,
                               bool i_bSessionKnown)
    {
        ptree Tree;
        Add(Tree, "serial_number", std::to_string(i_Serial));
        if (!i_Result || !i_rpSamples)
        {
            Add(Tree, "uuid", i_rUuid);
            Add(Tree, "zmqResponse", "PREVIEW_ERROR");
            // Null samples take precedence over the result: they give "Empty" and the fixed text
            // even when i_Result failed as well. The result's own description is used only when a
            // sample list came with the failure.
            Add(Tree, "code", i_rpSamples ? "" : "Empty");
            Add(Tree, "message", i_rpSamples ? i_Result.Description() : std::string("The preview was empty."));
            return Tree;
        }
        if (!i_bSessionKnown)
        {
            // The given uuid is replaced by the word "unknown" here. A failure caught above still
            // reports the real uuid, even if the session is not known.
            Add(Tree, "uuid", "unknown");
            Add(Tree, "zmqResponse", "PREVIEW_ERROR");
            Add(Tree, "code", "NotFound");
            Add(Tree, "message", "Session not found.");
            return Tree;
        }
        Add(Tree, "uuid", i_rUuid);
        // A list that exists but holds nothing is not an error: it gets its own response name.
        // This return also makes front() and back() below valid.
        if (i_rpSamples->empty())
        {
            Add(Tree, "zmqResponse", "PREVIEW_NOT_RECORDED");
            Add(Tree, "code", "");
            Add(Tree, "message", "No preview recorded.");
            return Tree;
        }
        Add(Tree, "zmqResponse", "PREVIEW");
        ptree Values;
        for (ImuPreviewSample const& rSample : *i_rpSamples)
        {
            char Text[64];
            // Two decimals per sample, so 0.126 is sent as "0.13".
            std::snprintf(Text, sizeof Text, "%.2f", static_cast<double>(rSample.m_Value));
            Values.push_back(ptree::value_type("", ptree(Text)));
        }
        Tree.push_back(ptree::value_type("preview", Values));
        // Start and end are taken by position, not by searching for the smallest and largest time,
        // so the samples must already be in time order.
        Add(Tree, "start_time", std::to_string(i_rpSamples->front().m_TimeMicrosecs));
        Add(Tree, "end_time", std::to_string(i_rpSamples->back().m_TimeMicrosecs));
        return Tree;
    }

    ptree DownloadStatusMessage(ZEL::IResult i_Result, ImuStatus i_Status, std::uint32_t i_Progress,
                                std::string const& i_rUuid, std::string const& i_rFilePath)
    {
        // Tested before i_Result, so a pending job yields an empty tree even with a failed result.
        // The caller has to recognise a tree without "zmqResponse" as no message.
        if (i_Status == ImuStatus::Pending)
        {
            return ptree();
        }
        ptree Tree;
        Add(Tree, "uuid", i_rUuid);
        Add(Tree, "progress", std::to_string(i_Progress));
        // Appends to the tree that already holds uuid and progress, so download errors keep both.
        // The code is always empty here; only the text tells the causes apart.
        auto const Error = [&Tree](std::string const& i_rMessage) {
            Add(Tree, "zmqResponse", "DOWNLOAD_ERROR");
            Add(Tree, "code", "");
            Add(Tree, "message", i_rMessage);
        };
        // A failed result overrides the status: even Success with a failed result is reported as
        // DOWNLOAD_ERROR and without a file path.
        if (!i_Result)
        {
            Error(i_Result.Description());
            return Tree;
        }
        switch (i_Status)
        {
        case ImuStatus::Active:
            Add(Tree, "zmqResponse", "DOWNLOAD_PROGRESS");
            break;
        case ImuStatus::Preview:
            Add(Tree, "zmqResponse", "PREVIEW_PROGRESS");
            break;
        case ImuStatus::Success:
            Add(Tree, "filepath", i_rFilePath);
            Add(Tree, "zmqResponse", "DOWNLOAD_COMPLETE");
            break;
        // A pause is reported as DOWNLOAD_ERROR although the result succeeded, so the receiver can
        // tell it from a failure only by the message.
        case ImuStatus::Paused:
            Error("The download job has been paused");
            break;
        case ImuStatus::Processing:
            Add(Tree, "zmqResponse", "DOWNLOAD_PROCESSING");
            Add(Tree, "code", "");
            Add(Tree, "message", "The download job is post processing the data");
            break;
        // Any status without a case of its own ends here, so a new ImuStatus value is reported as
        // an error until it gets one.
        default:
            Error("Unexpected i_Status, " + ImuStatusToString(i_Status) + ", in DownloadCallback()");
            break;
        }
        return Tree;
    }

    // Only success or failure is passed on; unlike a reboot result, a failed delete carries no
    // reason text.
    ptree DeleteResultMessage(std::uint32_t i_Serial, bool i_bSuccess)
    {
        ptree Tree = Response("DELETE_RESULT");
        Add(Tree, "serial_number", std::to_string(i_Serial));
        Add(Tree, "success", BoolText(i_bSuccess));
        return Tree;
    }

    ptree RebootResultMessage(ZEL::IResult i_Result, std::uint32_t i_Serial, bool i_bBootloader)
    {
        ptree Tree = Response("REBOOT_RESULT");
        Add(Tree, "serial_number", std::to_string(i_Serial));
        Add(Tree, "target", i_bBootloader ? "bootloader" : "application");
        Add(Tree, "success", BoolText(static_cast<bool>(i_Result)));
        // The description is added only on failure, so a successful reboot has no "message"
        // member.
        if (!i_Result)
        {
            Add(Tree, "message", i_Result.Description());
        }
        return Tree;
    }

    ptree DiskSpaceInfoMessage(DiskSpaceInfo const& i_rInfo)
    {
        ptree Tree = Response("DISK_SPACEINFO");
        Add(Tree, "directory", i_rInfo.m_Directory);
        // The member is appended empty and then filled through back(), so nothing may be added
        // between these two lines. put_value converts with the property tree's own translator
        // instead of std::to_string, which the sizes below use.
        Tree.push_back(ptree::value_type("percent_free", ptree()));
        Tree.back().second.put_value(i_rInfo.m_PercentFree);
        Add(Tree, "capacity", std::to_string(i_rInfo.m_Capacity));
        Add(Tree, "available", std::to_string(i_rInfo.m_Available));
        Add(Tree, "free", std::to_string(i_rInfo.m_Free));
        return Tree;
    }
}
