// KestrixDownload::VDownloadArguments: what a download job of the job manager is asked to do (the capture and its
// range, the output file and its kind, the drift correction), the check made before such a job is queued, and the
// range's conversions to the sensor's clock and to hard-sync beacon frames. Plain values and pure functions: any
// thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixCaptureRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"

#include <boost/filesystem/path.hpp>

#include <utility>
#include <vector>

namespace KestrixDownload
{
// 0 writes one CSV file; any other value one R1K file.
enum class EDownloadOutputType : ZEL::TUInt32
{
    ECSV = 0,
    ER1K = 1,
};

// Pairs (fraction of the range, drift ratio = output time over sensor time).
using TDriftRatioWaypoints = std::vector<std::pair<double, double>>;

struct VDownloadArguments
{
    ZEL::IKestrixCaptureRecord m_CaptureRecord;
    ZEL::ITick<135000000> m_Period = ZEL::ITick<135000000>::TickFromHz(100); // R1K master frames
    TDriftRatioWaypoints m_DriftRatioWaypoints;
    boost::filesystem::path m_OutputPath;
    EDownloadOutputType m_OutputType = EDownloadOutputType::ER1K;
    bool m_bRemoveCache = true;
};

// Ok, or InvalidValue for: a period not above 0; a waypoint whose fraction is not finite or whose ratio is not
// finite or not above 0; and, for a range (an end above 0), a record period not above 0, a start or end that is
// not finite, a start after the end, or a start or end beyond 2^62 ticks of 135 MHz (kind 2: beyond the 32-bit
// beacon frames).
ZEL::IResult CheckDownloadArguments(VDownloadArguments const& i_rArguments);

// The range's start and end (fractional counts of the record's period) as 135 MHz ticks; both 0 for the whole
// session. The arguments passed CheckDownloadArguments.
std::pair<ZEL::ITick<135000000>, ZEL::ITick<135000000>> DownloadRangeTicks(ZEL::IKestrixCaptureRecord const& i_rRecord);

// The 25 Hz beacon frames [first, end) that a kind 2 range covers: the start's frame truncated toward zero, and
// the end's frame plus one truncated toward zero.
std::pair<ZEL::TInt32, ZEL::TInt32> DownloadRangeBeaconFrames(ZEL::IKestrixCaptureRecord const& i_rRecord);

// The range's start and end on the sensor's 16 MHz clock.
std::pair<ZEL::ITick<16000000>, ZEL::ITick<16000000>> DownloadRangeSensorTicks(
    ZEL::IKestrixCaptureRecord const& i_rRecord);
// The records [o_rFirst, o_rEnd) to transfer for a range lookup's reply: from its first record to one past its last
// (2147483647, the whole session's end, stays). InvalidFormat, with the outputs untouched, for a negative first
// record or a last before the first; else Ok.
ZEL::IResult DownloadTransferRange(ZEL::IKestrixSessionRecordRangeReply const& i_rReply, ZEL::TInt32& o_rFirst,
                                   ZEL::TInt32& o_rEnd);
} // namespace KestrixDownload
