// Session tags: the small JSON text the desktop application stores with a
// session on each sensor, naming the session's sensors and the tag's
// creation time. Pure functions apart from logging; the caller guards the session.
#pragma once

#include "src/ImuUsbDownloader/ImuSession.h"

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace IMU
{
    // Parses the tag as JSON; false, with an Error log under
    // "ZarpDesktopInterface", for text that is not JSON (the empty text included).
    bool TagToTree(std::string const& i_rTag, boost::property_tree::ptree& o_rTree);

    // Applies the tag to the session: its creation time ("tag_creation_time",
    // else "tagct") when newer than the session's, and an Expected recording
    // with index 0 for every serial of "sensors" ("serial_number", else "sn")
    // not in the session yet. A tag without a creation time always applies.
    // False, changing nothing, for a tag that does not parse or is not newer.
    // The tag text itself is not stored here.
    bool unpackSessionTag(ImuSession& io_rSession, std::string const& i_rTag);
}
