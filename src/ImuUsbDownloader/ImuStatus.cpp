/*
 * Turns a status into text by using its number as an index into a name table, so the table must
 * keep the enum's order and length.
 */
#include "src/ImuUsbDownloader/ImuStatus.h"

#include <array>

namespace IMU
{
    std::string ImuStatusToString(ImuStatus i_Status)
    {
        static constexpr std::array<char const*, 13> s_Names = {
            "Pending", "Idle",      "Active",       "Paused",  "Stopped", "Success",    "Failure",
            "Cancelled", "Connected", "Disconnected", "Preview", "Pausing", "Processing",
        };
        // An integer cast to the enum can hold other values, so both ends are checked: -1 and 13
        // give "UNKNOWN".
        auto const Index = static_cast<std::int32_t>(i_Status);
        if (Index < 0 || Index >= static_cast<std::int32_t>(s_Names.size()))
        {
            return "UNKNOWN";
        }
        return s_Names[static_cast<std::size_t>(Index)];
    }
}
