/*
 * Brings a session up to date from the JSON text of a tag. unpackSessionTag parses the text
 * through TagToTree, compares creation times to turn away stale tags, and then adds the sensors
 * the session lacks. Both reasons to refuse are settled before the first change, so the steps
 * after them cannot fail halfway. Sensors are only added, never removed or altered.
 */
#include "src/Quennet/SessionTag.h"

#include "Core/DebugServices/Log.h"
#include "src/Quennet/JsonText.h"
#include "src/Quennet/PtreeFields.h"

#include <algorithm>
#include <cstdint>

namespace IMU
{
    bool TagToTree(std::string const& i_rTag, boost::property_tree::ptree& o_rTree)
    {
        JsonParseError Error;
        if (!ParseJsonText(i_rTag, o_rTree, Error))
        {
            LOG_FORMAT("ZarpDesktopInterface", Error, "TagToTree: %1%\n%2%",
                       "Failed to convert session tag into property tree.", Error.m_Description);
            return false;
        }
        return true;
    }

    bool unpackSessionTag(ImuSession& io_rSession, std::string const& i_rTag)
    {
        boost::property_tree::ptree Tag;
        if (!TagToTree(i_rTag, Tag))
        {
            return false;
        }
        std::uint64_t CreationTime = 0;
        // The second key is tried only if the first gives no value. With neither, the block is
        // skipped and the session's creation time stays.
        if (GetFromPtree(Tag, "tag_creation_time", CreationTime) || GetFromPtree(Tag, "tagct", CreationTime))
        {
            // An equal time is refused too, so applying the same tag twice has no second effect:
            // with 100 stored, a tag of 100 returns false and one of 101 is taken.
            if (io_rSession.m_TagCreationTime >= CreationTime)
            {
                return false;
            }
            io_rSession.m_TagCreationTime = CreationTime;
        }
        boost::property_tree::ptree Sensors;
        if (GetSubPtree(Tag, "sensors", Sensors))
        {
            for (auto const& rElement : Sensors)
            {
                std::uint32_t Serial = 0;
                if (!GetFromPtree(rElement.second, "serial_number", Serial) &&
                    !GetFromPtree(rElement.second, "sn", Serial))
                {
                    continue;
                }
                // Searches the list as it grows in this loop, so a serial named twice in the tag
                // is added once.
                bool const bKnown = std::any_of(
                    io_rSession.m_Recordings.begin(), io_rSession.m_Recordings.end(),
                    [Serial](RecordingMetadata const& i_rRecording) { return i_rRecording.m_SerialNumber == Serial; });
                if (!bKnown)
                {
                    RecordingMetadata Recording;
                    Recording.m_SerialNumber = Serial;
                    Recording.m_RecordingIndex = 0;
                    io_rSession.m_Recordings.push_back(std::move(Recording));
                }
            }
        }
        return true;
    }
}
