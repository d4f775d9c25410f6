// The bit layouts of the acquisition word (u32), the telemetry word (u32) and
// the operation-mode word (u64: acquisition in bits 0-31, telemetry in bits
// 32-63). Used by the payload readers and the start-session command. Pure
// functions: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOperationMode.h"

#include <cstdint>

namespace KestrixCommon
{
namespace Detail
{
// Decodes an acquisition word: unrecognised rate codes read as 0, the
// magnetometer divisor is not read (0), a non-zero quaternion rate adds
// EQuaternion.
ZEL::IKestrixAcquisitionMode ReadAcquisitionMode(std::uint32_t i_Word);

// Decodes a telemetry word: with bit 30 clear the outputs are empty.
ZEL::IKestrixTelemetryMode ReadTelemetryMode(std::uint32_t i_Word);

// Writes the acquisition fields into bits 0-31 of io_rWord: values masked to
// their fields, a non-zero quaternion rate clamped to [50, 225], EQuaternion
// never written, bits 28-31 zero.
void WriteAcquisitionMode(ZEL::IKestrixAcquisitionMode const& i_rMode, std::uint64_t& io_rWord);

// Writes the telemetry fields into bits 32-63 of io_rWord: threshold and
// stream rate capped then masked, bit 62 set when any output is streamed.
void WriteTelemetryMode(ZEL::IKestrixTelemetryMode const& i_rMode, std::uint64_t& io_rWord);

// The 64-bit operation-mode word of the start-session command.
std::uint64_t WriteOperationMode(ZEL::IKestrixOperationMode const& i_rMode);
} // namespace Detail
} // namespace KestrixCommon
