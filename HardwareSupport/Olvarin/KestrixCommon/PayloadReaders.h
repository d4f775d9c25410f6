// Readers of the sensor's record layouts inside packet payloads. Each returns
// EndOfData when the bytes of a field group are missing, leaving the groups
// read before it filled; the advancing readers move the span past what they
// read. Pure functions: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixBluetoothInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixConnectionParameters.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionInfo.h"

#include <cstddef>
#include <cstdint>

namespace KestrixCommon
{
using TPayloadSpan = ZEL::ISpan<std::byte const>;

// The device status's first byte: bits 0-2 sync mode, bits 3-4 status flags.
ZEL::IResult ReadSyncModeAndFlags(TPayloadSpan& io_rSpan, ZEL::EKestrixSyncMode& o_rSyncMode,
                                  ZEL::IBitFlags<ZEL::EKestrixBitFlags>& o_rFlags);

// One signed byte of percent, divided by 100.
ZEL::IResult ReadBatteryRemainingPercentage(TPayloadSpan& io_rSpan, float& o_rBatteryRemaining);
ZEL::IResult ReadStorageUsedPercentage(TPayloadSpan& io_rSpan, float& o_rStorageUsed);

// The 55-byte session info in three groups (20, 4 and 31 bytes); the two
// times are microseconds, converted to ticks, when the time format is 1 or 2.
ZEL::IResult ReadSessionInfo(TPayloadSpan& io_rSpan, ZEL::IKestrixSessionInfo& o_rInfo);

// The 60-byte record header in four groups (20, 4, 8 and 28 bytes), with
// o_rPayloadByteCount the number of sample bytes it announces. Once all
// groups are read the sync word is decoded and the times converted (not for
// the older generation's record types, whose times are microseconds).
ZEL::IResult ReadRecordHeader(TPayloadSpan& io_rSpan, ZEL::IKestrixRecordHeader& o_rHeader,
                              std::uint16_t& o_rPayloadByteCount);
ZEL::IResult ReadRecordHeader(TPayloadSpan& io_rSpan, ZEL::IKestrixRecordHeader& o_rHeader);

// One 28-byte hard-sync event: i32 frame number, i64 tick, f64, f64.
ZEL::IResult ReadHardSyncEvent(TPayloadSpan& io_rSpan, ZEL::IKestrixHardSyncRecord& o_rEvent);

// The Bluetooth status byte: bit 1 enabled, bit 0 active.
ZEL::IResult ReadBleInfo(TPayloadSpan& io_rSpan, ZEL::IKestrixBluetoothInfo& o_rInfo);

// The 31-byte device status. Each of the two 32-bit mode words is read only
// when all its bytes remain, otherwise skipped without failure (it keeps its
// default); the other groups give EndOfData when missing. Does not advance.
ZEL::IResult MarshalDeviceStatusPayload(TPayloadSpan i_Span, ZEL::IKestrixDeviceStatus& o_rStatus);

// The 8-byte peripheral preferred connection parameters (minimum interval,
// maximum interval, latency, supervision timeout; the latency is skipped).
// EndOfData, with the record unchanged, when shorter. Does not advance.
ZEL::IResult MarshalPeripheralPreferredConnectionParameters(TPayloadSpan i_Span,
                                                            ZEL::IKestrixConnectionParameters& o_rParameters);
} // namespace KestrixCommon
