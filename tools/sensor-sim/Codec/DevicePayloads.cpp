/*
 * Serialises the sensor's records into payload bytes by putting fields one after another into a
 * VByteWriter. The order and width of the Put calls are the wire layout, so reordering a call or
 * changing a field's type moves everything behind it. Packed words come from the DeviceWords
 * encoders, and times pass through WireTime, which picks the unit for the record's generation.
 * Most functions return a finished payload; the two Append functions add to the caller's writer,
 * so that a header and its samples can share one buffer.
 */
#include "tools/sensor-sim/Codec/DevicePayloads.h"

#include "tools/sensor-sim/Codec/DeviceWords.h"

#include <cmath>

namespace SensorSim
{
namespace
{
// Rounds to the nearest whole percent, halves away from zero: 0.125 gives 12.5 and so 13. The
// int8_t result holds fractions from -1.28 to 1.27.
std::int8_t Percent(float i_Fraction)
{
    return static_cast<std::int8_t>(std::lround(static_cast<double>(i_Fraction) * 100.0));
}

// Times of the older generation are whole microseconds.
std::int64_t WireTime(ZEL::ITick<16000000> i_Tick, bool i_Microseconds)
{
    // A tick is 1/16 microsecond, so 40 ticks are 2.5 and go out as 3; otherwise the tick count
    // goes out unchanged.
    return i_Microseconds ? std::llround(static_cast<double>(i_Tick.Tick()) / 16.0) : i_Tick.Tick();
}
} // namespace

TBytes DeviceInfoPayload(ZEL::IKestrixDeviceInfo const& i_rInfo)
{
    VByteWriter writer;
    writer.Put(i_rInfo.m_DeviceAddress).Put(i_rInfo.m_HardwareRevision);
    // Fixed-size text keeps the serial numbers behind it at the same offsets whatever the
    // version's length.
    writer.PutFixedText(i_rInfo.m_FirmwareVersion, ZEL::IKestrixDeviceInfo::s_FirmwareVersionSize);
    writer.Put(i_rInfo.m_AssemblySerialNumber).Put(i_rInfo.m_BoardSerialNumber);
    writer.PutFixedText(i_rInfo.m_SerialNumber, ZEL::IKestrixDeviceInfo::s_SerialNumberSize);
    return writer.Take();
}

TBytes DeviceStatusPayload(ZEL::IKestrixDeviceStatus const& i_rStatus)
{
    ZEL::IKestrixSessionStatus const& rSession = i_rStatus.m_Session;
    // Sync mode in bits 0-2, the two low status flags in bits 3-4: mode 2 with both flags set
    // gives 2 + 24 = 26. The masks keep a larger value from spilling into the neighbouring bits.
    std::uint8_t const First = static_cast<std::uint8_t>((static_cast<unsigned>(rSession.m_SyncMode) & 7u) |
                                                         ((i_rStatus.m_Flags.UnderlyingValue() & 3u) << 3));
    VByteWriter writer;
    writer.Put(First).Put(Percent(i_rStatus.m_BatteryRemaining)).Put(Percent(i_rStatus.m_StorageUsed));
    writer.Put(std::uint16_t(0));
    writer.PutBytes(rSession.m_SessionId.data(), rSession.m_SessionId.size());
    writer.Put(EncodeAcquisitionWord(rSession.m_OperationMode.m_AcquisitionMode));
    writer.Put(EncodeTelemetryWord(rSession.m_OperationMode.m_TelemetryMode));
    writer.Put(rSession.m_Position).Put(rSession.m_State);
    return writer.Take();
}

TBytes SessionListReplyPayload(ZEL::IKestrixSessionListReply const& i_rReply)
{
    VByteWriter writer;
    writer.Put(i_rReply.m_SessionCount).Put(i_rReply.m_MaximumSessionCount);
    return writer.Take();
}

TBytes SessionInfoPayload(ZEL::IKestrixSessionInfo const& i_rInfo, ZEL::EKestrixSyncMode i_SyncMode)
{
    // Here the session's time format picks the unit, whereas AppendRecordHeader goes by the record
    // type.
    bool const Microseconds = i_rInfo.m_TimeFormat == 1 || i_rInfo.m_TimeFormat == 2;
    VByteWriter writer;
    writer.Put(i_rInfo.m_HeaderValue);
    writer.PutBytes(i_rInfo.m_SessionId.data(), i_rInfo.m_SessionId.size());
    writer.Put(EncodeAcquisitionWord(i_rInfo.m_AcquisitionMode)).Put(std::uint32_t(0));
    writer.Put(WireTime(i_rInfo.m_StartTick, Microseconds)).Put(WireTime(i_rInfo.m_EndTick, Microseconds));
    writer.Put(i_rInfo.m_RecordCount).Put(i_rInfo.m_TrailingValue);
    writer.Put(i_rInfo.m_Position).Put(i_SyncMode).Put(i_rInfo.m_TimeFormat);
    return writer.Take();
}

TBytes RecordCountPayload(std::int32_t i_RecordCount)
{
    VByteWriter writer;
    writer.Put(i_RecordCount);
    return writer.Take();
}

TBytes RecordRangePayload(ZEL::IKestrixSessionRecordRangeReply const& i_rRange, bool i_WithLast)
{
    VByteWriter writer;
    writer.Put(i_rRange.m_FirstRecord);
    if (i_WithLast)
    {
        writer.Put(i_rRange.m_LastRecord);
    }
    return writer.Take();
}

TBytes BluetoothInfoPayload(ZEL::IKestrixBluetoothInfo const& i_rInfo)
{
    VByteWriter writer;
    // Enabled but not active gives 2, both give 3.
    writer.Put(static_cast<std::uint8_t>((i_rInfo.m_Enabled ? 2u : 0u) | (i_rInfo.m_Active ? 1u : 0u)));
    return writer.Take();
}

TBytes ConnectionParametersPayload(ZEL::IKestrixConnectionParameters const& i_rParameters)
{
    VByteWriter writer;
    // count() gives the raw number in the type's own unit, the same form
    // DecodeSetConnectionParametersRequest reads.
    writer.Put(i_rParameters.m_MinimumInterval.count()).Put(i_rParameters.m_MaximumInterval.count());
    writer.Put(i_rParameters.m_SupervisionTimeout.count());
    return writer.Take();
}

TBytes ErrorResponsePayload(KestrixCommon::EResultCode i_Code)
{
    VByteWriter writer;
    writer.Put(i_Code);
    return writer.Take();
}

void AppendRecordHeader(VByteWriter& io_rWriter, ZEL::IKestrixRecordHeader const& i_rHeader,
                        std::uint16_t i_PayloadBytes)
{
    // One test of the record type governs both the sync word and the time unit below, so the two
    // cannot disagree within a header.
    bool const Legacy = ZEL::IsKestrixFirmware6x(i_rHeader.m_RecordType);
    io_rWriter.PutBytes(i_rHeader.m_SessionId.data(), i_rHeader.m_SessionId.size());
    io_rWriter.Put(std::int32_t(0));
    io_rWriter.Put(EncodeAcquisitionWord(i_rHeader.m_AcquisitionMode));
    io_rWriter.Put(Legacy ? std::uint32_t(0) : EncodeSyncWord(i_rHeader.m_SyncMode, i_rHeader.m_SyncValue));
    io_rWriter.Put(i_rHeader.m_RecordType).Put(i_rHeader.m_Position).Put(i_rHeader.m_RecordSampleCount);
    io_rWriter.Put(WireTime(i_rHeader.m_StartTick, Legacy)).Put(WireTime(i_rHeader.m_EndTick, Legacy));
    io_rWriter.Put(std::int32_t(0)).Put(std::int16_t(0)).Put(std::int32_t(0));
    // The count goes last, directly before the bytes it announces; the caller has to append
    // exactly that many.
    io_rWriter.Put(i_PayloadBytes);
}

void AppendHardSyncEvent(VByteWriter& io_rWriter, ZEL::IKestrixHardSyncRecord const& i_rEvent)
{
    // The cast fixes the tick at 8 bytes whatever type Tick() returns, which the 4 + 8 + 8 + 8 =
    // 28 byte event relies on.
    io_rWriter.Put(i_rEvent.m_BeaconSyncFrameNumber).Put(static_cast<std::int64_t>(i_rEvent.m_BeaconDeliveryTime.Tick()));
    io_rWriter.Put(i_rEvent.m_DebugLocalPredictedTimeForBeaconSyncInSeconds).Put(i_rEvent.m_DebugPredictedPeriod);
}
} // namespace SensorSim
