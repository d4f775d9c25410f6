// The sensor's reading of command payloads: each decoder takes the payload (the bytes after the packet header) and
// gives the command's fields, or none when the payload does not have the command's exact layout. Pure functions: any
// thread.
#pragma once

#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixConnectionParameters.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOperationMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace SensorSim
{
using TPayload = ZEL::ISpan<std::byte const>;

// GET_SESSION_TAG and GET_SESSION_PREVIEW: the 16-byte session id.
std::optional<ZEL::IKestrixUuid> DecodeSessionIdRequest(TPayload i_Payload);

// GET_SESSION_DATA: session id, i32 first record, i32 end record (24 bytes).
struct ISessionDataRequest
{
    ZEL::IKestrixUuid m_SessionId{};
    std::int32_t m_First = 0;
    std::int32_t m_End = 0;
};
std::optional<ISessionDataRequest> DecodeSessionDataRequest(TPayload i_Payload);

// FIND_SESSION_RECORD: session id, i64 start, and an i64 end only in the 32-byte form (24 bytes without).
struct IFindRecordRequest
{
    ZEL::IKestrixUuid m_SessionId{};
    std::int64_t m_Start = 0;
    std::optional<std::int64_t> m_End;
};
std::optional<IFindRecordRequest> DecodeFindRecordRequest(TPayload i_Payload);

// FIND_SESSION_SYNC_RECORD_RANGE: session id, i32 first frame, i32 end frame (24 bytes).
struct ISyncRangeRequest
{
    ZEL::IKestrixUuid m_SessionId{};
    std::int32_t m_FirstFrame = 0;
    std::int32_t m_EndFrame = 0;
};
std::optional<ISyncRangeRequest> DecodeSyncRangeRequest(TPayload i_Payload);

// SET_SESSION_TAG: session id, then the tag text (no length field).
struct ISessionTagRequest
{
    ZEL::IKestrixUuid m_SessionId{};
    std::string m_Tag;
};
std::optional<ISessionTagRequest> DecodeSessionTagRequest(TPayload i_Payload);

// START_SESSION: session id, u64 operation-mode word (acquisition word in bits 0-31, telemetry word in 32-63), u64,
// u8 position, u16 time-out in seconds, u16 n, n bytes of tag (37 + n bytes).
struct IStartSessionRequest
{
    ZEL::IKestrixUuid m_SessionId{};
    ZEL::IKestrixOperationMode m_OperationMode;
    std::uint8_t m_Position = 0;
    std::uint16_t m_TimeoutSeconds = 0;
    std::string m_Tag;
};
std::optional<IStartSessionRequest> DecodeStartSessionRequest(TPayload i_Payload);

// STOP_SESSION: u16 n, then n bytes of text.
std::optional<std::string> DecodeStopSessionRequest(TPayload i_Payload);

// SET_SYNC_MODE: u8 mode 0 alone, 1 with a u8 flag, 2 with u16, u16, u8, u16; other modes are refused.
std::optional<ZEL::EKestrixSyncMode> DecodeSyncModeRequest(TPayload i_Payload);
// Whether SET_SYNC_MODE's first byte names a mode the sensor offers (0, 1 or 2), whatever the payload's length.
bool IsKnownSyncMode(std::byte i_Mode);

// BLUETOOTH_ENABLE: u8 0 or 1 (any non-zero value enables).
std::optional<bool> DecodeBluetoothEnableRequest(TPayload i_Payload);

// GET_CONFIG_OPTION: the u8 option.
std::optional<std::uint8_t> DecodeGetConfigOptionRequest(TPayload i_Payload);

// SET_CONFIG_OPTION: u8 option 1 (connection parameters), u16 minimum, u16 maximum interval, u16 supervision
// time-out; other options are refused.
std::optional<ZEL::IKestrixConnectionParameters> DecodeSetConnectionParametersRequest(TPayload i_Payload);

// FACTORY_REBOOT: u32 guard, u8 reboot target.
struct IRebootRequest
{
    std::uint32_t m_Guard = 0;
    ZEL::EKestrixRebootType m_Type = ZEL::EKestrixRebootType::EApplication;
};
std::optional<IRebootRequest> DecodeRebootRequest(TPayload i_Payload);

// Commands whose fields the sensor does not use (FACTORY_SET_ASSEMBLY_SN: 8 bytes, FACTORY_ENTER_SHIP_MODE: 4,
// the commands without a payload: 0): true when the payload has exactly that length.
bool HasPayloadLength(TPayload i_Payload, std::size_t i_Length);
} // namespace SensorSim
