// The layout of the session cache files (docs/session-cache-files.md): one file per sensor output and per
// time source of a data transfer, each a plain sequence of fixed-size little-endian entries with no header.
// Constant data and pure functions: any thread.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTimeSource.h"

#include <array>
#include <optional>
#include <utility>

namespace KestrixUsb
{
// One entry of the 16-bit vector outputs (1, 2, 4, 32, 128): raw x, y, z; 6 bytes.
using TCacheVector16 = std::array<TInt16, 3>;
// One entry of the quaternion outputs (8, 16: Q30 x, y, z) and of output 64 (16.16 microtesla); 12 bytes.
using TCacheVector32 = std::array<TInt32, 3>;
// One entry of a timing file: the sample with this index in the time source's reference output file was
// taken at this tick of the 16 MHz sensor clock; 12 bytes (u32, i64).
using TSampleTimingEntry = std::pair<TUInt32, ZEL::ITick<16000000>>;
// The hard-sync file (time source 3) holds ZEL::IKestrixHardSyncRecord events (28 bytes); the preview cache
// file holds ZEL::IKestrixPreviewSample values (10 bytes).

// The file-name suffix of an output's cache file (".lowg-accel.bin", ...); null for a value that is no
// single output.
char const* CacheFileSuffix(ZEL::EKestrixOutput i_Output);
// The file-name suffix of a time source's file (".lowg-timing.bin", ... ".hardsync-timing.bin"); null for
// an unknown source.
char const* CacheFileSuffix(ZEL::EKestrixTimeSource i_Source);

// The output whose file a time source's entries index, by the record's enabled outputs: low-g the
// accelerometer, else the gyroscope, else the nine-axis quaternion; magnetometer the uncalibrated
// magnetometer when the magnetometer or quaternions are enabled; high-g the high-g accelerometer; none
// otherwise (hard sync has none).
std::optional<ZEL::EKestrixOutput> OutputForTimeSource(ZEL::EKestrixTimeSource i_Source,
                                                       ZEL::IKestrixAcquisitionMode const& i_rMode);
} // namespace KestrixUsb
