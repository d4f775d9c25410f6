// The builders of time maps: lists of points (sensor time in seconds, output time in seconds), in increasing
// sensor time, read as a piecewise-linear function that extrapolates its end segments; a map needs at least
// two points. Free functions: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixDownload/CancelPoll.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"

#include <optional>
#include <utility>
#include <vector>

namespace KestrixDownload
{
// One point per waypoint (f, r): output time i_Offset + f * D at sensor time i_Start + f * D / r, with
// D = i_End - i_Offset; r is the drift ratio (output time over sensor time). No waypoint: an empty map.
void BuildTimeMapFromDriftWaypoints(TKestrixTimeMap& o_rMap, double i_Start, double i_Offset, double i_End,
                                    std::vector<std::pair<double, double>> const& i_rWaypoints);

// One point per usable beacon entry: output time frame / i_BeaconRateInHz at the entry's delivery time as
// smoothed by two drift filters, one running forwards and one backwards in time, averaged. The usable entries are
// those on the line of delivery time against frame that the entries around them follow (InSequence, within a
// second and 1000 ppm): a corrupt frame number or delivery time, or a run of them, costs its own entries alone.
// False with an empty map when fewer than two entries are usable, the rate is 0, or the beacons came at another
// rate: frame / rate is then not their time. They came at the rate when, from each usable entry to the one half
// the usable entries further on, the delivery times last the frames at the rate within 1000 ppm and two frames
// for at least half of those spans (lost beacons do not count; a few corrupt ones spoil only their spans). False
// with an empty map also once the poll, when one is given, stops (one unit per entry screened and per entry
// mapped).
bool BuildTimeMapFromBeaconFrameTimes(TKestrixTimeMap& o_rMap, std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries,
                                      TUInt32 i_BeaconRateInHz, VCancelPoll* io_pCancel = nullptr);

// The rate at which the beacons came, in Hz: the median of the frames per second of delivery time over the spans
// from each usable entry to the one half the usable entries further on. Nothing when fewer than two entries are
// usable, or once the poll, when one is given, stops (one unit per entry screened).
std::optional<double> MeasuredBeaconRate(std::vector<ZEL::IKestrixHardSyncTimeEntry> const& i_rEntries,
                                         VCancelPoll* io_pCancel = nullptr);
} // namespace KestrixDownload
