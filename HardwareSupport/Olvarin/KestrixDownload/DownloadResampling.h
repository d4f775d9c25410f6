// KestrixDownload::ResampleDownload: turns the cache files of a finished session-data transfer into the download
// job's one output file (R1K or CSV), resampled at the session's own merged output period on the time line of
// the beacons or of the drift waypoints. Runs on the calling thread; the transfer must have ended.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "HardwareSupport/Olvarin/KestrixDownload/DownloadArguments.h"

namespace KestrixUsb
{
class VTransferSessionDataHandler;
}

namespace KestrixDownload
{
// The time line: without beacons sensor time through the waypoint map, whose output time 0 lies at the range
// start (the whole session: the transfer's earliest sample); with beacons in the cache (the reader prefers them)
// the beacon line, from the range start taken through it (kind 2: the range start itself, already on that line).
// No sample lies before the transfer's earliest sample. An empty waypoint list is taken as a ratio of 1.
// Returns Ok, or the first failure: FileNotOpen when the output cannot be created, DiskFull or FileIOFailure when
// it cannot be written or closed, NotFound when no sample came out. A failed output file is removed when this
// created it or wrote into it as a regular file; what stood at the path untouched (a link, a file it could not
// open) is left.
ZEL::IResult ResampleDownload(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                              VDownloadArguments const& i_rArguments);
} // namespace KestrixDownload
