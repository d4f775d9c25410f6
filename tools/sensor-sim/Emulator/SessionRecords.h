// What a stored session looks like on the wire: its session id, its session list entry, and the notification
// payload of each of its records and preview records, with the samples of the recorded signals. Pure functions over
// an immutable layout: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionInfo.h"
#include "tools/sensor-sim/Codec/DevicePayloads.h"
#include "tools/sensor-sim/Emulator/SessionLayout.h"

#include <cstdint>

namespace SensorSim
{
// The 16-byte id of session i of a sensor whose session group (SessionGroupOf: by default its serial) is i_Serial:
// u32 group (big-endian), 5e 55, u16 index (big-endian), then eight bytes mixed from both, so that the text form
// reads "<group in hex>-5e55-<index in hex>-...".
ZEL::IKestrixUuid SessionIdOf(std::uint32_t i_Serial, std::uint32_t i_SessionIndex);

// Time format of the session list entry: 1 (microseconds) for the older generation, 3 (ticks) otherwise.
std::uint8_t TimeFormatOf(ISessionSettings const& i_rSettings);

// EHard with hard-sync records, EOff otherwise.
ZEL::EKestrixSyncMode SyncModeOf(ISessionSettings const& i_rSettings);

// The session list entry: header value = session index, the layout's time range and record count, trailing value 0.
ZEL::IKestrixSessionInfo SessionInfoOf(VSessionLayout const& i_rLayout);

// The NOTIFY_SESSION_DATA payload of a record (i_Index into Records()) or the NOTIFY_SESSION_PREVIEW payload of a
// preview record: the 60-byte header, then the samples.
TBytes RecordNotificationPayload(VSessionLayout const& i_rLayout, std::size_t i_Index);
TBytes PreviewNotificationPayload(VSessionLayout const& i_rLayout, std::size_t i_Index);

// The header of a record as the product reads it back (times converted to ticks).
ZEL::IKestrixRecordHeader RecordHeaderOf(VSessionLayout const& i_rLayout, IRecordSlot const& i_rSlot);
} // namespace SensorSim
