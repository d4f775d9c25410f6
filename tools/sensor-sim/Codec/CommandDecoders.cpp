/*
 * Turns command payloads into typed requests and refuses those whose length or fixed fields do not
 * fit. A decoder of several fields walks the payload with a VByteReader in wire order inside a
 * chain of || tests, so the first failed read ends the chain and gives none. Where the layout has
 * a fixed size, the size is compared as well, because the reads alone would let trailing bytes
 * pass. No state is kept between calls, and texts are copied out of the payload.
 */
#include "tools/sensor-sim/Codec/CommandDecoders.h"

#include "tools/sensor-sim/Codec/ByteCursor.h"
#include "tools/sensor-sim/Codec/DeviceWords.h"

namespace SensorSim
{
namespace
{
constexpr std::size_t SESSION_ID_SIZE = 16;
constexpr std::size_t SYNC_MODE_PAYLOAD_LENGTHS[] = {1, 2, 8}; // SET_SYNC_MODE's payload by mode 0, 1, 2

// Fills the id from the reader's next bytes and moves the reader past them, so it has to come
// before the reads of the fields that follow the id.
bool GetSessionId(VByteReader& io_rReader, ZEL::IKestrixUuid& o_rId)
{
    return io_rReader.GetBytes(o_rId.data(), o_rId.size());
}

// Takes the length from the span and not from a terminator, so NUL bytes inside the text are kept.
std::string Text(TPayload i_Bytes)
{
    return std::string(reinterpret_cast<char const*>(i_Bytes.data()), i_Bytes.size());
}
} // namespace

bool HasPayloadLength(TPayload i_Payload, std::size_t i_Length)
{
    return i_Payload.size() == i_Length;
}

std::optional<ZEL::IKestrixUuid> DecodeSessionIdRequest(TPayload i_Payload)
{
    ZEL::IKestrixUuid id{};
    VByteReader reader(i_Payload);
    if (!HasPayloadLength(i_Payload, SESSION_ID_SIZE) || !GetSessionId(reader, id))
    {
        return std::nullopt;
    }
    return id;
}

std::optional<ISessionDataRequest> DecodeSessionDataRequest(TPayload i_Payload)
{
    ISessionDataRequest request;
    VByteReader reader(i_Payload);
    if (!HasPayloadLength(i_Payload, 24) || !GetSessionId(reader, request.m_SessionId) || !reader.Get(request.m_First) ||
        !reader.Get(request.m_End))
    {
        return std::nullopt;
    }
    return request;
}

std::optional<IFindRecordRequest> DecodeFindRecordRequest(TPayload i_Payload)
{
    IFindRecordRequest request;
    VByteReader reader(i_Payload);
    // Only the two exact sizes pass: 16 + 8 = 24 without an end, 16 + 8 + 8 = 32 with one. A size
    // between them, such as 28, is refused here and not read as a missing end.
    if ((i_Payload.size() != 24 && i_Payload.size() != 32) || !GetSessionId(reader, request.m_SessionId) ||
        !reader.Get(request.m_Start))
    {
        return std::nullopt;
    }
    std::int64_t end = 0;
    // In the 24-byte form nothing is left to read, so this read fails and m_End stays unset; that
    // is a valid request, not an error.
    if (reader.Get(end))
    {
        request.m_End = end;
    }
    return request;
}

std::optional<ISyncRangeRequest> DecodeSyncRangeRequest(TPayload i_Payload)
{
    ISyncRangeRequest request;
    VByteReader reader(i_Payload);
    if (!HasPayloadLength(i_Payload, 24) || !GetSessionId(reader, request.m_SessionId) ||
        !reader.Get(request.m_FirstFrame) || !reader.Get(request.m_EndFrame))
    {
        return std::nullopt;
    }
    return request;
}

// With no length field, whatever follows the id is the tag: a 16-byte payload gives an empty tag,
// a 20-byte one a tag of 4 bytes.
std::optional<ISessionTagRequest> DecodeSessionTagRequest(TPayload i_Payload)
{
    ISessionTagRequest request;
    VByteReader reader(i_Payload);
    if (!GetSessionId(reader, request.m_SessionId))
    {
        return std::nullopt;
    }
    request.m_Tag = Text(reader.Rest());
    return request;
}

std::optional<IStartSessionRequest> DecodeStartSessionRequest(TPayload i_Payload)
{
    IStartSessionRequest request;
    VByteReader reader(i_Payload);
    std::uint64_t word = 0;
    // Read only to move the reader past these 8 bytes; the value is not passed on.
    std::uint64_t reserved = 0;
    std::uint16_t length = 0;
    if (!GetSessionId(reader, request.m_SessionId) || !reader.Get(word) || !reader.Get(reserved) ||
        !reader.Get(request.m_Position) || !reader.Get(request.m_TimeoutSeconds) || !reader.Get(length) ||
        reader.Remaining() != length)
    {
        return std::nullopt;
    }
    // The cast keeps the low 32 bits for the acquisition word; the shift by 32 below brings down
    // the telemetry word.
    request.m_OperationMode.m_AcquisitionMode = DecodeAcquisitionWord(static_cast<std::uint32_t>(word));
    request.m_OperationMode.m_TelemetryMode = DecodeTelemetryWord(static_cast<std::uint32_t>(word >> 32));
    request.m_Tag = Text(reader.Rest());
    return request;
}

std::optional<std::string> DecodeStopSessionRequest(TPayload i_Payload)
{
    VByteReader reader(i_Payload);
    std::uint16_t length = 0;
    if (!reader.Get(length) || reader.Remaining() != length)
    {
        return std::nullopt;
    }
    return Text(reader.Rest());
}

std::optional<ZEL::EKestrixSyncMode> DecodeSyncModeRequest(TPayload i_Payload)
{
    // The empty test has to come first, since the mode is read from byte 0.
    if (i_Payload.empty() || !IsKnownSyncMode(i_Payload[0]))
    {
        return std::nullopt;
    }
    // IsKnownSyncMode has bounded the mode by the table's size, so the index below stays inside
    // it. Mode 2 then needs 8 bytes: 1 + 2 + 2 + 1 + 2. The bytes after the mode are checked for
    // length only and not returned.
    std::size_t const Index = static_cast<std::size_t>(i_Payload[0]);
    if (i_Payload.size() != SYNC_MODE_PAYLOAD_LENGTHS[Index])
    {
        return std::nullopt;
    }
    return static_cast<ZEL::EKestrixSyncMode>(i_Payload[0]);
}

// The table's size decides which modes are known, so a new entry there makes the next mode number
// acceptable here and in DecodeSyncModeRequest.
bool IsKnownSyncMode(std::byte i_Mode)
{
    return static_cast<std::size_t>(i_Mode) < std::size(SYNC_MODE_PAYLOAD_LENGTHS);
}

std::optional<bool> DecodeBluetoothEnableRequest(TPayload i_Payload)
{
    if (!HasPayloadLength(i_Payload, 1))
    {
        return std::nullopt;
    }
    return i_Payload[0] != std::byte{0};
}

std::optional<std::uint8_t> DecodeGetConfigOptionRequest(TPayload i_Payload)
{
    if (!HasPayloadLength(i_Payload, 1))
    {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(i_Payload[0]);
}

std::optional<ZEL::IKestrixConnectionParameters> DecodeSetConnectionParametersRequest(TPayload i_Payload)
{
    using IParameters = ZEL::IKestrixConnectionParameters;
    VByteReader reader(i_Payload);
    std::uint8_t option = 0;
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 0;
    std::uint16_t timeout = 0;
    // 1 + 2 + 2 + 2 = 7 bytes. The option is tested as soon as it is read, because the fields
    // after it have this meaning for option 1 only.
    if (!HasPayloadLength(i_Payload, 7) || !reader.Get(option) || option != 1 || !reader.Get(minimum) ||
        !reader.Get(maximum) || !reader.Get(timeout))
    {
        return std::nullopt;
    }
    IParameters parameters;
    // The wire values become the counts of the duration types with no conversion; their ranges and
    // the order of minimum and maximum are not checked here.
    parameters.m_MinimumInterval = IParameters::TInterval(minimum);
    parameters.m_MaximumInterval = IParameters::TInterval(maximum);
    parameters.m_SupervisionTimeout = IParameters::TSupervisionTimeout(timeout);
    return parameters;
}

std::optional<IRebootRequest> DecodeRebootRequest(TPayload i_Payload)
{
    IRebootRequest request;
    VByteReader reader(i_Payload);
    // 4 + 1 = 5 bytes. The guard is handed on as sent; comparing it is left to the caller.
    if (!HasPayloadLength(i_Payload, 5) || !reader.Get(request.m_Guard) || !reader.Get(request.m_Type))
    {
        return std::nullopt;
    }
    return request;
}
} // namespace SensorSim
