// KestrixDownload::WriteDebugDumps: the raw, unconverted contents of a finished session-data transfer's cache files
// as plain CSV text files for inspection, one per dumped output and timing stream, each opening with a header
// line (the input of VCSVDataReader). Runs on the calling thread; the transfer must have ended.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <boost/filesystem/path.hpp>

namespace KestrixUsb
{
class VTransferSessionDataHandler;
}

namespace KestrixDownload
{
// For each cache the transfer has, in this order, writes i_rBasePath + suffix: low-g timing ".lowg-timing.csv"
// ("index,timestamp"), accelerometer ".lowg-accel.csv", gyroscope ".lowg-gyro.csv", magnetometer ".lowg-mag.csv"
// (each "x,y,z"), high-g timing ".highg-timing.csv", high-g accelerometer ".highg-accel.csv", hard sync
// ".hard_sync.csv" ("frame_number,delivery_time,predicted_time,predicted_period"; every line of it ends with a
// comma). A dump that fails does not stop the others. Ok, or the first failure: FileNotOpen for a dump that
// cannot be created, DiskFull or FileIOFailure for one that cannot be written or closed, FileIOFailure for a
// cache that cannot be read.
ZEL::IResult WriteDebugDumps(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                             boost::filesystem::path const& i_rBasePath);
} // namespace KestrixDownload
