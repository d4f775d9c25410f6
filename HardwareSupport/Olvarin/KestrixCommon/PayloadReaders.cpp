/*
 * Decodes fixed little records from a payload span by reading one group of fields at a time and
 * stopping at the first group that does not fit. The readers taking the span by reference can be
 * chained, each starting where the last stopped, as the device status reader does with the first
 * three. Packed words go through the bit-field helpers or the acquisition and telemetry decoders.
 * Times arrive either as microseconds or as 16 MHz ticks, and leave as ticks.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"

#include "Core/IOInterface/ZELIOSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/BitFields.h"
#include "HardwareSupport/Olvarin/KestrixCommon/OperationModeWords.h"

namespace KestrixCommon
{
namespace
{
using ZEL::IO::ReadSpanAndAdvance;

// A time of the older firmware generation (microseconds) as a 16 MHz tick.
ZEL::ITick<16000000> TickFromLegacyTime(std::int64_t i_Microseconds)
{
    // One microsecond is 16 ticks, so 1,000 becomes 16,000.
    return ZEL::ITick<16000000>::TickFromMicroseconds(static_cast<double>(i_Microseconds));
}

// A signed byte of percent as a fraction.
ZEL::IResult ReadPercentage(TPayloadSpan& io_rSpan, float& o_rFraction)
{
    std::int8_t Percent = 0;
    if (ReadSpanAndAdvance(io_rSpan, Percent) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    // A byte of 55 gives 0.55. The byte is signed and not range-checked, so a negative percentage
    // gives a negative fraction.
    o_rFraction = static_cast<float>(Percent) / 100.0f;
    return ZEL::Result::Ok;
}

} // namespace

ZEL::IResult ReadSyncModeAndFlags(TPayloadSpan& io_rSpan, ZEL::EKestrixSyncMode& o_rSyncMode,
                                  ZEL::IBitFlags<ZEL::EKestrixBitFlags>& o_rFlags)
{
    std::uint8_t Byte = 0;
    if (ReadSpanAndAdvance(io_rSpan, Byte) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    // The flags are shifted down to bit 0 before the set is built: byte 0x0A gives sync mode 2 and
    // flags value 1.
    std::uint8_t Flags = 0;
    ReadBitFieldValue<0, 3>(Byte, o_rSyncMode);
    ReadBitFieldValue<3, 2>(Byte, Flags);
    o_rFlags = ZEL::IBitFlags<ZEL::EKestrixBitFlags>::CreateFromUnderlyingType(Flags);
    return ZEL::Result::Ok;
}

ZEL::IResult ReadBatteryRemainingPercentage(TPayloadSpan& io_rSpan, float& o_rBatteryRemaining)
{
    return ReadPercentage(io_rSpan, o_rBatteryRemaining);
}

ZEL::IResult ReadStorageUsedPercentage(TPayloadSpan& io_rSpan, float& o_rStorageUsed)
{
    return ReadPercentage(io_rSpan, o_rStorageUsed);
}

ZEL::IResult ReadSessionInfo(TPayloadSpan& io_rSpan, ZEL::IKestrixSessionInfo& o_rInfo)
{
    // These fields go straight into the caller's record, so they stay changed if a later group
    // turns out to be missing.
    if (ReadSpanAndAdvance(io_rSpan, o_rInfo.m_HeaderValue, o_rInfo.m_SessionId) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    std::uint32_t AcquisitionWord = 0;
    if (ReadSpanAndAdvance(io_rSpan, AcquisitionWord) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    o_rInfo.m_AcquisitionMode = Detail::ReadAcquisitionMode(AcquisitionWord);

    // The times wait in locals because the format that gives their unit comes last in the group.
    // The ignored values are read only to keep the fields after them at the right offsets.
    std::uint32_t Ignored = 0;
    std::int64_t StartTime = 0;
    std::int64_t EndTime = 0;
    ZEL::EKestrixSyncMode IgnoredSyncMode = ZEL::EKestrixSyncMode::EOff;
    if (ReadSpanAndAdvance(io_rSpan, Ignored, StartTime, EndTime, o_rInfo.m_RecordCount, o_rInfo.m_TrailingValue,
                           o_rInfo.m_Position, IgnoredSyncMode, o_rInfo.m_TimeFormat) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    bool const bLegacyTimes = o_rInfo.m_TimeFormat == 1 || o_rInfo.m_TimeFormat == 2;
    // A stored 1,000 becomes tick 16,000 in formats 1 and 2, and stays tick 1,000 in other
    // formats.
    o_rInfo.m_StartTick = bLegacyTimes ? TickFromLegacyTime(StartTime) : ZEL::ITick<16000000>(StartTime);
    o_rInfo.m_EndTick = bLegacyTimes ? TickFromLegacyTime(EndTime) : ZEL::ITick<16000000>(EndTime);
    return ZEL::Result::Ok;
}

ZEL::IResult ReadRecordHeader(TPayloadSpan& io_rSpan, ZEL::IKestrixRecordHeader& o_rHeader,
                              std::uint16_t& o_rPayloadByteCount)
{
    // Receives bytes that are stepped over, here and again in the last group.
    std::int32_t IgnoredInt32 = 0;
    if (ReadSpanAndAdvance(io_rSpan, o_rHeader.m_SessionId, IgnoredInt32) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    std::uint32_t AcquisitionWord = 0;
    if (ReadSpanAndAdvance(io_rSpan, AcquisitionWord) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    o_rHeader.m_AcquisitionMode = Detail::ReadAcquisitionMode(AcquisitionWord);

    // Kept raw for now, since whether it is decoded depends on the record type that follows it.
    std::uint32_t SyncWord = 0;
    if (ReadSpanAndAdvance(io_rSpan, SyncWord, o_rHeader.m_RecordType, o_rHeader.m_Position,
                           o_rHeader.m_RecordSampleCount) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    std::int64_t StartTime = 0;
    std::int64_t EndTime = 0;
    std::int16_t IgnoredInt16 = 0;
    std::int32_t IgnoredSecondInt32 = 0;
    // The skipped fields between the end time and the byte count take 10 bytes; dropping one would
    // shift the count.
    if (ReadSpanAndAdvance(io_rSpan, StartTime, EndTime, IgnoredInt32, IgnoredInt16, IgnoredSecondInt32,
                           o_rPayloadByteCount) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    // The record type decides both the time unit and whether the sync word is used. The older
    // branch sets the sync fields explicitly, so a reused header does not keep values from a
    // previous record.
    if (ZEL::IsKestrixFirmware6x(o_rHeader.m_RecordType))
    {
        o_rHeader.m_SyncMode = ZEL::EKestrixSyncMode::EOff;
        o_rHeader.m_SyncValue = 0;
        o_rHeader.m_StartTick = TickFromLegacyTime(StartTime);
        o_rHeader.m_EndTick = TickFromLegacyTime(EndTime);
    }
    else
    {
        // The low three bits are the mode and the other 29 the value: 0x2A gives mode 2 and value
        // 5.
        ReadBitFieldValue<0, 3>(SyncWord, o_rHeader.m_SyncMode);
        ReadBitFieldValue<3, 29>(SyncWord, o_rHeader.m_SyncValue);
        o_rHeader.m_StartTick = ZEL::ITick<16000000>(StartTime);
        o_rHeader.m_EndTick = ZEL::ITick<16000000>(EndTime);
    }
    return ZEL::Result::Ok;
}

ZEL::IResult ReadRecordHeader(TPayloadSpan& io_rSpan, ZEL::IKestrixRecordHeader& o_rHeader)
{
    // The count is discarded, but the span still moves past the whole header.
    std::uint16_t PayloadByteCount = 0;
    return ReadRecordHeader(io_rSpan, o_rHeader, PayloadByteCount);
}

ZEL::IResult ReadHardSyncEvent(TPayloadSpan& io_rSpan, ZEL::IKestrixHardSyncRecord& o_rEvent)
{
    // The tick goes through a local integer and is stored once the whole event has been read.
    std::int64_t Tick = 0;
    if (ReadSpanAndAdvance(io_rSpan, o_rEvent.m_BeaconSyncFrameNumber, Tick,
                           o_rEvent.m_DebugLocalPredictedTimeForBeaconSyncInSeconds,
                           o_rEvent.m_DebugPredictedPeriod) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    o_rEvent.m_BeaconDeliveryTime = ZEL::ITick<16000000>(Tick);
    return ZEL::Result::Ok;
}

ZEL::IResult ReadBleInfo(TPayloadSpan& io_rSpan, ZEL::IKestrixBluetoothInfo& o_rInfo)
{
    std::uint8_t Byte = 0;
    if (ReadSpanAndAdvance(io_rSpan, Byte) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    // The two bits are independent: 3 sets both members, while 2 means enabled but not active.
    ReadBitFieldBit<0>(Byte, o_rInfo.m_Active);
    ReadBitFieldBit<1>(Byte, o_rInfo.m_Enabled);
    return ZEL::Result::Ok;
}

ZEL::IResult MarshalDeviceStatusPayload(TPayloadSpan i_Span, ZEL::IKestrixDeviceStatus& o_rStatus)
{
    // i_Span is this function's own copy, so the advancing readers below leave the caller's span
    // where it was.
    ZEL::IKestrixSessionStatus& rSession = o_rStatus.m_Session;
    if (ZEL::IResult const Result = ReadSyncModeAndFlags(i_Span, rSession.m_SyncMode, o_rStatus.m_Flags); !Result)
    {
        return Result;
    }
    if (ZEL::IResult const Result = ReadBatteryRemainingPercentage(i_Span, o_rStatus.m_BatteryRemaining); !Result)
    {
        return Result;
    }
    if (ZEL::IResult const Result = ReadStorageUsedPercentage(i_Span, o_rStatus.m_StorageUsed); !Result)
    {
        return Result;
    }
    // Two bytes lie between the storage percentage and the session id; they are read to reach it.
    std::uint16_t Ignored = 0;
    if (ReadSpanAndAdvance(i_Span, Ignored, rSession.m_SessionId) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    // A missing mode word is skipped: it keeps its value and the next read starts at the same place.
    std::uint32_t Word = 0;
    if (ReadSpanAndAdvance(i_Span, Word) != 0)
    {
        rSession.m_OperationMode.m_AcquisitionMode = Detail::ReadAcquisitionMode(Word);
    }
    // With 27 bytes the acquisition word is read and two bytes remain, too few for this word, so
    // they still serve as the position and state below.
    if (ReadSpanAndAdvance(i_Span, Word) != 0)
    {
        rSession.m_OperationMode.m_TelemetryMode = Detail::ReadTelemetryMode(Word);
    }
    if (ReadSpanAndAdvance(i_Span, rSession.m_Position, rSession.m_State) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    return ZEL::Result::Ok;
}

ZEL::IResult MarshalPeripheralPreferredConnectionParameters(TPayloadSpan i_Span,
                                                            ZEL::IKestrixConnectionParameters& o_rParameters)
{
    std::uint16_t Minimum = 0;
    std::uint16_t Maximum = 0;
    std::uint16_t Latency = 0;
    std::uint16_t Timeout = 0;
    // All four values are read into locals in one step, which is what keeps the record untouched
    // on failure. Latency is read because the timeout lies behind it.
    if (ZEL::IO::ReadSpan(i_Span, Minimum, Maximum, Latency, Timeout) == 0)
    {
        return ZEL::Result::EndOfData;
    }
    o_rParameters.m_MinimumInterval = ZEL::IKestrixConnectionParameters::TInterval(Minimum);
    o_rParameters.m_MaximumInterval = ZEL::IKestrixConnectionParameters::TInterval(Maximum);
    o_rParameters.m_SupervisionTimeout = ZEL::IKestrixConnectionParameters::TSupervisionTimeout(Timeout);
    return ZEL::Result::Ok;
}
} // namespace KestrixCommon
