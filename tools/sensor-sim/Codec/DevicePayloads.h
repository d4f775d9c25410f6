// Payloads of the sensor's replies and notifications as the sensor writes them, built from the product's record
// types: each is the inverse of the host's reader of that payload. Pure functions: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixBluetoothInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixConnectionParameters.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"
#include "tools/sensor-sim/Codec/ByteCursor.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace SensorSim
{
using TBytes = std::vector<std::byte>;

// GET_DEVICE_INFO: 72 bytes; the texts fill fixed arrays of 40 and 12 bytes, cut or NUL-padded.
TBytes DeviceInfoPayload(ZEL::IKestrixDeviceInfo const& i_rInfo);

// GET_DEVICE_STATUS: 31 bytes; battery and storage as signed percent (fraction x 100, rounded), the u16 at offset 3
// written as 0.
TBytes DeviceStatusPayload(ZEL::IKestrixDeviceStatus const& i_rStatus);

// GET_SESSION_LIST: i32 session count, i32 maximum session count.
TBytes SessionListReplyPayload(ZEL::IKestrixSessionListReply const& i_rReply);

// NOTIFY_SESSION_LIST: 55 bytes. For time formats 1 and 2 the times go out in microseconds (ticks / 16, rounded);
// i_SyncMode fills the byte at offset 53, which the record does not hold; the u32 at offset 24 is written as 0.
TBytes SessionInfoPayload(ZEL::IKestrixSessionInfo const& i_rInfo, ZEL::EKestrixSyncMode i_SyncMode);

// GET_SESSION_PREVIEW and GET_SESSION_DATA: i32 record count.
TBytes RecordCountPayload(std::int32_t i_RecordCount);

// FIND_SESSION_RECORD (i_WithLast false: the first index only) and FIND_SESSION_SYNC_RECORD_RANGE (both).
TBytes RecordRangePayload(ZEL::IKestrixSessionRecordRangeReply const& i_rRange, bool i_WithLast);

// GET_BLE_STATUS and NOTIFY_BLE_STATUS: one byte, bit 1 enabled, bit 0 active.
TBytes BluetoothInfoPayload(ZEL::IKestrixBluetoothInfo const& i_rInfo);

// GET_CONFIG_OPTION of the negotiated connection parameters: u16 minimum interval, u16 maximum interval, u16
// supervision time-out, in their units.
TBytes ConnectionParametersPayload(ZEL::IKestrixConnectionParameters const& i_rParameters);

// The error response: the u32 result code.
TBytes ErrorResponsePayload(KestrixCommon::EResultCode i_Code);

// Appends the 60-byte record header of NOTIFY_SESSION_PREVIEW and NOTIFY_SESSION_DATA, announcing i_PayloadBytes
// bytes after it. For the older generation's types the times go out in microseconds and the sync word as 0; the
// ignored fields are written as 0.
void AppendRecordHeader(VByteWriter& io_rWriter, ZEL::IKestrixRecordHeader const& i_rHeader,
                        std::uint16_t i_PayloadBytes);

// Appends one 28-byte hard-sync event: i32 frame, i64 tick, f64, f64.
void AppendHardSyncEvent(VByteWriter& io_rWriter, ZEL::IKestrixHardSyncRecord const& i_rEvent);
} // namespace SensorSim
