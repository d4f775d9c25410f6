// ZEL::IKestrixRecordHeader: the head of every streamed record
// (NOTIFY_SESSION_PREVIEW and NOTIFY_SESSION_DATA; 60 bytes on the wire),
// followed in the same packet by the record's samples. A plain value: no
// synchronisation.
#pragma once

#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"

#include <cstddef>
#include <cstdint>

namespace ZEL
{
struct IKestrixRecordHeader
{
    static constexpr std::size_t s_WireSize = 60;

    IKestrixUuid m_SessionId{};
    IKestrixAcquisitionMode m_AcquisitionMode;
    EKestrixSyncMode m_SyncMode = EKestrixSyncMode::EOff; // 0 for the older generation's types
    std::uint32_t m_SyncValue = 0;                        // 0 for the older generation's types
    EKestrixRecordType m_RecordType = EKestrixRecordType(0);
    EKestrixDevicePosition m_Position = EKestrixDevicePosition(0);
    std::uint16_t m_RecordSampleCount = 0;
    ITick<16000000> m_StartTick{0};
    ITick<16000000> m_EndTick{0};
};
} // namespace ZEL
