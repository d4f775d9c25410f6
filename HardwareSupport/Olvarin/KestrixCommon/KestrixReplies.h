// The small reply records of the sensor's transfer and search commands.
// Plain values: no synchronisation.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <cstdint>

namespace ZEL
{
// The reply to GET_SESSION_LIST (8 bytes).
struct IKestrixSessionListReply
{
    std::int32_t m_SessionCount = 0;        // session notifications that follow
    std::int32_t m_MaximumSessionCount = 0; // sessions the sensor can hold
};

// The reply to GET_SESSION_PREVIEW (4 bytes: the record count).
struct IKestrixSessionPreviewReply
{
    IKestrixUuid m_SessionId{};     // filled by the transfer, not read from the wire
    std::int32_t m_RecordCount = 0; // record notifications that follow
};

// The reply to GET_SESSION_DATA (4 bytes: the record count).
struct IKestrixSessionDataReply
{
    IKestrixUuid m_SessionId{};     // filled by the transfer, not read from the wire
    std::int32_t m_RecordCount = 0; // record notifications that follow
};

// The reply to FIND_SESSION_RECORD and FIND_SESSION_SYNC_RECORD_RANGE:
// record indices within the session.
struct IKestrixSessionRecordRangeReply
{
    std::int32_t m_FirstRecord = 0;
    std::int32_t m_LastRecord = 0; // -1 when the reply carries only the first
};
} // namespace ZEL
