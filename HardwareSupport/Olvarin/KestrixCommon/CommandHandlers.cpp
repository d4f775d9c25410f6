/*
 * Turns requests into packets and turns replies and notifications back into records. Builders lay
 * their arguments out in wire order, using FieldsAndText where a text of variable length ends the
 * payload. Reply readers go through CheckCommandReply, which waits for the command to complete and
 * compares the reply with it; those that need data then decode the payload through ReadReply.
 * Notification readers have no command to consult, so they compare the packet with an id from the
 * caller before decoding. No state is kept between calls.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIOSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionLimits.h"
#include "HardwareSupport/Olvarin/KestrixCommon/OperationModeWords.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace KestrixCommon
{
namespace
{
using ZEL::IO::ReadSpan;
using ZEL::IO::ReadSpanAndAdvance;
using ZEL::IO::WriteSpan;

// The reply of a command N is N + 1.
EMessageType ReplyTypeOf(EMessageType i_Command)
{
    // The sum is computed as int, and the outer cast brings it back to one byte, so type 255 would
    // give 0.
    return EMessageType(static_cast<std::uint8_t>(static_cast<std::uint8_t>(i_Command) + 1));
}

// The message id is tested before the type.
ZEL::IResult CheckPacket(VPacket const& i_rPacket, TMessageId i_ExpectedId, EMessageType i_ExpectedType)
{
    // A packet that is wrong in both respects therefore reports InvalidId.
    if (i_rPacket.MessageId() != i_ExpectedId)
    {
        return ZEL::Result::InvalidId;
    }
    if (i_rPacket.MessageType() != i_ExpectedType)
    {
        return ZEL::Result::InvalidType;
    }
    return ZEL::Result::Ok;
}

// The first step of every reply reader; on success the command holds a reply packet.
ZEL::IResult CheckCommandReply(VCommand const& i_rCommand, EMessageType i_ExpectedCommand)
{
    // This comes before Result(), which blocks, so a command of the wrong type is refused at once
    // even if it has not completed.
    if (i_rCommand.Command().MessageType() != i_ExpectedCommand)
    {
        return ZEL::Result::InvalidId;
    }
    // A failed command may have no reply packet, so its own failure is returned before the reply
    // is looked at.
    if (ZEL::IResult const Result = i_rCommand.Result(); !Result)
    {
        return Result;
    }
    std::shared_ptr<VPacket> const pReplyPacket = i_rCommand.Reply();
    if (!VERIFY_WARN(pReplyPacket != nullptr))
    {
        return ZEL::Result::Failed;
    }
    // The reply must carry the same message id as the command packet and the type that follows the
    // command's: a command of type 10 with id 7 accepts only type 11 with id 7.
    return CheckPacket(*pReplyPacket, i_rCommand.Command().MessageId(), ReplyTypeOf(i_ExpectedCommand));
}

// Reads the payload of a checked reply with i_Read(payload span) -> IResult.
template <typename Reader>
ZEL::IResult ReadReply(VCommand const& i_rCommand, EMessageType i_ExpectedCommand, Reader&& i_Read)
{
    if (ZEL::IResult const Result = CheckCommandReply(i_rCommand, i_ExpectedCommand); !Result)
    {
        return Result;
    }
    // The command's stored outcome keeps the reply packet alive while i_Read runs.
    // CheckCommandReply has already ruled out a null reply, so the dereference needs no test of
    // its own.
    return i_Read(i_rCommand.Reply()->Payload());
}

// Reads a fixed group of values from the start of a checked reply's payload.
template <typename... Values>
ZEL::IResult ReadReplyValues(VCommand const& i_rCommand, EMessageType i_ExpectedCommand, Values&... o_rValues)
{
    // The values are read as one group in argument order, so the order at the call site is the
    // wire order. A count of 0 from ReadSpan means that the payload is too short for the group.
    return ReadReply(i_rCommand, i_ExpectedCommand, [&](TPayloadSpan i_Payload) -> ZEL::IResult {
        return ReadSpan(i_Payload, o_rValues...) != 0 ? ZEL::Result::Ok : ZEL::Result::EndOfData;
    });
}

// The text of a fixed character array: every byte before the first NUL.
template <std::size_t N>
std::string TextOfArray(std::array<char, N> const& i_rArray)
{
    // The search stops at N, so an array filled to the end without a NUL is taken whole and never
    // read past its end. The four characters A, B, NUL, C give the text AB.
    return std::string(i_rArray.data(), ::strnlen(i_rArray.data(), N));
}

// The number of text bytes a text command sends.
std::uint16_t SentTextLength(std::string_view i_Text)
{
    // The limit is applied before the narrowing; a size of 65540 narrowed first would turn into 4.
    // It counts bytes, so a multi-byte character can be cut in the middle.
    return static_cast<std::uint16_t>(std::min<std::size_t>(i_Text.size(), ZEL::KESTRIX_MAXIMUM_SESSION_TAG_SIZE));
}

// A duration as a u16 count of seconds, capped to [0, 65535].
std::uint16_t SecondsCount(std::chrono::seconds i_Duration)
{
    // Clamping happens in the duration's own count type, before the cast: -5 becomes 0 and 70000
    // becomes 65535, where a bare cast would give 65531 and 4464.
    return static_cast<std::uint16_t>(
        std::clamp<std::chrono::seconds::rep>(i_Duration.count(), 0, ZEL::KESTRIX_MAXIMUM_SESSION_TIMEOUT.count()));
}

// A payload of a fixed part followed by the first i_Length bytes of a text.
template <typename... Fields>
std::vector<std::byte> FieldsAndText(std::string_view i_Text, std::uint16_t i_Length, Fields const&... i_rFields)
{
    // The sum starts at 0, so a call without fields is valid too. It relies on each field taking
    // exactly sizeof bytes on the wire, because the text is placed right after this offset.
    std::size_t const FixedSize = (std::size_t(0) + ... + sizeof(Fields));
    std::vector<std::byte> Payload(FixedSize + i_Length);
    if constexpr (sizeof...(Fields) > 0)
    {
        // The fields fill the front of the buffer in argument order; the i_Length bytes behind
        // them are left for the text.
        WriteSpan(ZEL::ISpan<std::byte>(Payload), i_rFields...);
    }
    if (i_Length != 0) // an empty view may hold no pointer at all
    {
        std::memcpy(Payload.data() + FixedSize, i_Text.data(), i_Length);
    }
    return Payload;
}

// Shared by the preview and data notifications, which have the same layout and differ only in
// message type. The outputs are filled in two stages, so on failure the caller must not take a
// filled header as a sign that the samples are valid.
ZEL::IResult ReadRecordNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId, EMessageType i_ExpectedType,
                              ZEL::IKestrixRecordHeader& o_rHeader, std::vector<std::byte>& o_rSamples)
{
    if (ZEL::IResult const Result = CheckPacket(i_rPacket, i_ExpectedId, i_ExpectedType); !Result)
    {
        return Result;
    }
    TPayloadSpan Payload = i_rPacket.Payload();
    std::uint16_t SampleByteCount = 0;
    if (ZEL::IResult const Result = ReadRecordHeader(Payload, o_rHeader, SampleByteCount); !Result)
    {
        return Result;
    }
    // The header reader has moved Payload past the header, so what remains must be exactly the
    // samples. With a count of 24, both 20 and 28 remaining bytes are refused; surplus bytes are
    // an error here, not ignored.
    if (Payload.size() != SampleByteCount)
    {
        return ZEL::Result::ProtocolFailure;
    }
    // The samples are copied because the span only views the packet; assign also drops whatever an
    // earlier call left in the vector.
    o_rSamples.assign(Payload.begin(), Payload.end());
    return ZEL::Result::Ok;
}
} // namespace

VPacket MarshalDeviceInfoCommand()
{
    return VPacket(EMessageType::GET_DEVICE_INFO);
}

VPacket MarshalDeviceStatusCommand()
{
    return VPacket(EMessageType::GET_DEVICE_STATUS);
}

VPacket MarshalSetSyncModeOffCommand()
{
    // The mode comes first in all three SET_SYNC_MODE forms and decides what follows: nothing
    // here, one byte for the simple mode, three numbers and a duration for the hard mode.
    return VPacket(EMessageType::SET_SYNC_MODE, ZEL::EKestrixSyncMode::EOff);
}

VPacket MarshalSetSyncModeSimpleCommand(bool i_bFlag)
{
    // The cast fixes the flag at one byte holding 0 or 1, since the language does not fix the size
    // of bool.
    return VPacket(EMessageType::SET_SYNC_MODE, ZEL::EKestrixSyncMode::ESimple, static_cast<std::uint8_t>(i_bFlag));
}

VPacket MarshalSetSyncModeHardCommand(std::uint16_t i_A, std::uint16_t i_B, std::uint8_t i_C, std::chrono::seconds i_D)
{
    return VPacket(EMessageType::SET_SYNC_MODE, ZEL::EKestrixSyncMode::EHard, i_A, i_B, i_C, SecondsCount(i_D));
}

VPacket MarshalStartSessionCommand(ZEL::IKestrixUuid const& i_rSessionId, ZEL::IKestrixOperationMode const& i_rMode,
                                   std::chrono::seconds i_Duration, std::string_view i_Tag)
{
    // Computed once and used both as the length field and as the number of bytes copied, so the
    // two agree even when the tag is cut.
    std::uint16_t const Length = SentTextLength(i_Tag);
    // The wire order is session id, mode words, a zero 64-bit value, a zero device position,
    // seconds, tag length and then the tag bytes. The two zeros hold their places; dropping them
    // would shift every later field.
    return VPacket(EMessageType::START_SESSION,
                   FieldsAndText(i_Tag, Length, i_rSessionId, Detail::WriteOperationMode(i_rMode), std::uint64_t(0),
                                 ZEL::EKestrixDevicePosition(0), SecondsCount(i_Duration), Length));
}

VPacket MarshalStopSessionCommand(std::string_view i_Text)
{
    std::uint16_t const Length = SentTextLength(i_Text);
    // The first Length tells FieldsAndText how many bytes to copy, the second is the field written
    // before them. The text abc gives a 16-bit 3 and three bytes, five in all.
    return VPacket(EMessageType::STOP_SESSION, FieldsAndText(i_Text, Length, Length));
}

VPacket MarshalSetSessionTagCommand(ZEL::IKestrixUuid const& i_rSessionId, std::string_view i_Tag)
{
    // No length field is sent: the tag runs from the end of the session id to the end of the
    // payload, so its size follows from the packet's.
    return VPacket(EMessageType::SET_SESSION_TAG, FieldsAndText(i_Tag, SentTextLength(i_Tag), i_rSessionId));
}

VPacket MarshalTransferSessionListCommand()
{
    return VPacket(EMessageType::GET_SESSION_LIST);
}

VPacket MarshalGetSessionTagCommand(ZEL::IKestrixUuid const& i_rSessionId)
{
    return VPacket(EMessageType::GET_SESSION_TAG, i_rSessionId);
}

VPacket MarshalTransferSessionPreviewCommand(ZEL::IKestrixUuid const& i_rSessionId)
{
    return VPacket(EMessageType::GET_SESSION_PREVIEW, i_rSessionId);
}

VPacket MarshalTransferSessionDataCommand(ZEL::IKestrixUuid const& i_rSessionId, std::int32_t i_FirstRecord,
                                          std::int32_t i_EndRecord)
{
    return VPacket(EMessageType::GET_SESSION_DATA, i_rSessionId, i_FirstRecord, i_EndRecord);
}

VPacket MarshalFindSessionRecordCommand(ZEL::IKestrixUuid const& i_rSessionId, ZEL::ITick<16000000> i_Start,
                                        ZEL::ITick<16000000> i_End)
{
    std::int64_t const Start = i_Start.Tick();
    std::int64_t const End = i_End.Tick();
    // An end of 0 is left out rather than sent as 0, so the two forms differ in payload length.
    // Only 0 is special: an end of -1 is still sent, whereas the legacy builder drops it.
    if (End == 0)
    {
        return VPacket(EMessageType::FIND_SESSION_RECORD, i_rSessionId, Start);
    }
    return VPacket(EMessageType::FIND_SESSION_RECORD, i_rSessionId, Start, End);
}

VPacket MarshalLegacyFindSessionRecordCommand(ZEL::IKestrixUuid const& i_rSessionId, std::int64_t i_Start,
                                              std::int64_t i_End)
{
    // Uses the same message type and field widths as the tick form, so nothing in the packet tells
    // the units apart; the caller must pick the builder that suits the session. A start of 5000000
    // with an end of 0 sends the start alone.
    if (i_End > 0)
    {
        return VPacket(EMessageType::FIND_SESSION_RECORD, i_rSessionId, i_Start, i_End);
    }
    return VPacket(EMessageType::FIND_SESSION_RECORD, i_rSessionId, i_Start);
}

VPacket MarshalFindSessionSyncRecordRangeCommand(ZEL::IKestrixUuid const& i_rSessionId, std::int32_t i_FirstFrame,
                                                 std::int32_t i_EndFrame)
{
    return VPacket(EMessageType::FIND_SESSION_SYNC_RECORD_RANGE, i_rSessionId, i_FirstFrame, i_EndFrame);
}

VPacket MarshalBluetoothEnableCommand(bool i_bEnable)
{
    return VPacket(EMessageType::BLUETOOTH_ENABLE, static_cast<std::uint8_t>(i_bEnable));
}

VPacket MarshalGetNegotiatedConnectionParametersCommand()
{
    return VPacket(EMessageType::GET_CONFIG_OPTION, EConfigOption::ENegotiatedConnectionParameters);
}

VPacket MarshalSetConnectionParametersCommand(ZEL::IKestrixConnectionParameters const& i_rParameters)
{
    // Each count goes out at the width of its duration's underlying type, so changing those types
    // in the parameter record changes the wire layout.
    return VPacket(EMessageType::SET_CONFIG_OPTION, EConfigOption::EConnectionParameters,
                   i_rParameters.m_MinimumInterval.count(), i_rParameters.m_MaximumInterval.count(),
                   i_rParameters.m_SupervisionTimeout.count());
}

VPacket MarshalCancelTransferCommand()
{
    return VPacket(EMessageType::CANCEL_TRANSFER);
}

VPacket MarshalDeleteAllSessionsCommand()
{
    return VPacket(EMessageType::DELETE_ALL_SESSIONS);
}

VPacket MarshalFactorySetAssemblySerialNumberCommand(std::uint32_t i_First, std::uint32_t i_Second)
{
    return VPacket(EMessageType::FACTORY_SET_ASSEMBLY_SN, i_First, i_Second);
}

VPacket MarshalFactoryEnterShipModeCommand(std::uint32_t i_Value)
{
    return VPacket(EMessageType::FACTORY_ENTER_SHIP_MODE, i_Value);
}

VPacket MarshalFactoryRebootCommand(std::uint32_t i_Guard, ZEL::EKestrixRebootType i_Type)
{
    // The guard is passed through unchecked and must come before the type; callers supply
    // s_FactoryRebootGuard.
    return VPacket(EMessageType::FACTORY_REBOOT, i_Guard, i_Type);
}

VPacket MarshalGetBleStatusCommand()
{
    return VPacket(EMessageType::GET_BLE_STATUS);
}

ZEL::IResult MarshalDeviceInfoReply(VCommand const& i_rCommand, ZEL::IKestrixDeviceInfo& o_rInfo)
{
    return ReadReply(i_rCommand, EMessageType::GET_DEVICE_INFO, [&](TPayloadSpan i_Payload) -> ZEL::IResult {
        // The values are read into locals first, so a short payload leaves the caller's record as
        // it was.
        std::uint64_t DeviceAddress = 0;
        std::int32_t HardwareRevision = 0;
        std::array<char, ZEL::IKestrixDeviceInfo::s_FirmwareVersionSize> FirmwareVersion{};
        std::int32_t AssemblySerialNumber = 0;
        std::int32_t BoardSerialNumber = 0;
        std::array<char, ZEL::IKestrixDeviceInfo::s_SerialNumberSize> SerialNumber{};
        // The argument order is the wire order, and the two texts take their full array size
        // whatever their length, which keeps the fields after them in place.
        if (ReadSpan(i_Payload, DeviceAddress, HardwareRevision, FirmwareVersion, AssemblySerialNumber,
                     BoardSerialNumber, SerialNumber) == 0)
        {
            return ZEL::Result::EndOfData;
        }
        o_rInfo.m_DeviceAddress = DeviceAddress;
        o_rInfo.m_HardwareRevision = HardwareRevision;
        o_rInfo.m_FirmwareVersion = TextOfArray(FirmwareVersion);
        o_rInfo.m_AssemblySerialNumber = AssemblySerialNumber;
        o_rInfo.m_BoardSerialNumber = BoardSerialNumber;
        o_rInfo.m_SerialNumber = TextOfArray(SerialNumber);
        return ZEL::Result::Ok;
    });
}

ZEL::IResult MarshalDeviceStatusReply(VCommand const& i_rCommand, ZEL::IKestrixDeviceStatus& o_rStatus)
{
    // The lambda holds its own copy of the span, so a payload reader that advances it affects
    // nothing outside.
    return ReadReply(i_rCommand, EMessageType::GET_DEVICE_STATUS, [&](TPayloadSpan i_Payload) {
        return MarshalDeviceStatusPayload(i_Payload, o_rStatus);
    });
}

ZEL::IResult MarshalSetSyncModeReply(VCommand const& i_rCommand)
{
    // Ok here means only that a matching reply arrived; its payload is not looked at. The mode in
    // the command is not compared either, so this one reader serves all three sync mode builders.
    return CheckCommandReply(i_rCommand, EMessageType::SET_SYNC_MODE);
}

ZEL::IResult MarshalStartSessionReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::START_SESSION);
}

ZEL::IResult MarshalStopSessionReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::STOP_SESSION);
}

ZEL::IResult MarshalSetSessionTagReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::SET_SESSION_TAG);
}

ZEL::IResult MarshalTransferSessionListReply(VCommand const& i_rCommand, ZEL::IKestrixSessionListReply& o_rReply)
{
    // The two counts are read straight into the record, the current count first, and both must be
    // present.
    return ReadReplyValues(i_rCommand, EMessageType::GET_SESSION_LIST, o_rReply.m_SessionCount,
                           o_rReply.m_MaximumSessionCount);
}

ZEL::IResult MarshalGetSessionTagReply(VCommand const& i_rCommand, std::string& o_rTag)
{
    return ReadReply(i_rCommand, EMessageType::GET_SESSION_TAG, [&](TPayloadSpan i_Payload) -> ZEL::IResult {
        o_rTag.clear();
        // The length is passed explicitly because the payload need not end in a NUL. An empty
        // payload gives an empty tag and Ok, not EndOfData.
        o_rTag.assign(reinterpret_cast<char const*>(i_Payload.data()), i_Payload.size());
        return ZEL::Result::Ok;
    });
}

ZEL::IResult MarshalTransferSessionPreviewReply(VCommand const& i_rCommand, ZEL::IKestrixSessionPreviewReply& o_rReply)
{
    return ReadReplyValues(i_rCommand, EMessageType::GET_SESSION_PREVIEW, o_rReply.m_RecordCount);
}

ZEL::IResult MarshalTransferSessionDataReply(VCommand const& i_rCommand, ZEL::IKestrixSessionDataReply& o_rReply)
{
    return ReadReplyValues(i_rCommand, EMessageType::GET_SESSION_DATA, o_rReply.m_RecordCount);
}

ZEL::IResult MarshalFindSessionRecordReply(VCommand const& i_rCommand, ZEL::IKestrixSessionRecordRangeReply& o_rReply)
{
    return ReadReply(i_rCommand, EMessageType::FIND_SESSION_RECORD, [&](TPayloadSpan i_Payload) -> ZEL::IResult {
        o_rReply.m_FirstRecord = 0;
        // Advancing moves the span past the first index, so the read below starts at the second
        // one.
        if (ReadSpanAndAdvance(i_Payload, o_rReply.m_FirstRecord) == 0)
        {
            return ZEL::Result::EndOfData;
        }
        // A reply that holds only the index 7 gives the range 7 to -1 and Ok. Leftover bytes too
        // few for a whole index count as missing too, so callers must test for -1 before using the
        // range.
        if (ReadSpanAndAdvance(i_Payload, o_rReply.m_LastRecord) == 0)
        {
            o_rReply.m_LastRecord = -1;
        }
        return ZEL::Result::Ok;
    });
}

ZEL::IResult MarshalFindSessionSyncRecordRangeReply(VCommand const& i_rCommand,
                                                    ZEL::IKestrixSessionRecordRangeReply& o_rReply)
{
    // Unlike the search by time, both indices are read as one group here, so a reply with only the
    // first one is EndOfData.
    return ReadReplyValues(i_rCommand, EMessageType::FIND_SESSION_SYNC_RECORD_RANGE, o_rReply.m_FirstRecord,
                           o_rReply.m_LastRecord);
}

ZEL::IResult MarshalBluetoothEnableReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::BLUETOOTH_ENABLE);
}

ZEL::IResult MarshalGetNegotiatedConnectionParametersReply(VCommand const& i_rCommand,
                                                           ZEL::IKestrixConnectionParameters& o_rParameters)
{
    // Only the message type has been checked, not the option byte, so the command must come from
    // MarshalGetNegotiatedConnectionParametersCommand; the reply to another option would be read
    // as these three numbers.
    return ReadReply(i_rCommand, EMessageType::GET_CONFIG_OPTION, [&](TPayloadSpan i_Payload) -> ZEL::IResult {
        std::uint16_t Minimum = 0;
        std::uint16_t Maximum = 0;
        std::uint16_t Timeout = 0;
        if (ReadSpan(i_Payload, Minimum, Maximum, Timeout) == 0)
        {
            return ZEL::Result::EndOfData;
        }
        // The raw counts are wrapped without scaling: a wire value of 12 becomes 12 units of
        // TInterval, so the duration types must match the units on the wire.
        o_rParameters.m_MinimumInterval = ZEL::IKestrixConnectionParameters::TInterval(Minimum);
        o_rParameters.m_MaximumInterval = ZEL::IKestrixConnectionParameters::TInterval(Maximum);
        o_rParameters.m_SupervisionTimeout = ZEL::IKestrixConnectionParameters::TSupervisionTimeout(Timeout);
        return ZEL::Result::Ok;
    });
}

ZEL::IResult MarshalSetConnectionParametersReply(VCommand const& i_rCommand)
{
    // Any SET_CONFIG_OPTION command passes this check, whichever option it set.
    return CheckCommandReply(i_rCommand, EMessageType::SET_CONFIG_OPTION);
}

ZEL::IResult MarshalCancelTransferReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::CANCEL_TRANSFER);
}

ZEL::IResult MarshalDeleteAllSessionsReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::DELETE_ALL_SESSIONS);
}

ZEL::IResult MarshalFactorySetAssemblySerialNumberReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::FACTORY_SET_ASSEMBLY_SN);
}

ZEL::IResult MarshalFactoryEnterShipModeReply(VCommand const& i_rCommand)
{
    return CheckCommandReply(i_rCommand, EMessageType::FACTORY_ENTER_SHIP_MODE);
}

ZEL::IResult MarshalFactoryRebootReply(VCommand const& i_rCommand)
{
    ZEL::IResult const Result = CheckCommandReply(i_rCommand, EMessageType::FACTORY_REBOOT);
    // Only these two results can mean that the sensor dropped off the bus. Any other failure, such
    // as a reply of the wrong type, is returned unchanged.
    bool const bSensorLeft = Result == ZEL::Result::NotConnected || Result == ZEL::Result::NetworkFailure;
    // Both results come from a completed command, so the flag is final by now. NotConnected with
    // the request written becomes Ok; NotConnected without it stays a failure, because the sensor
    // never received the whole request.
    if (bSensorLeft && i_rCommand.RequestWritten())
    {
        return ZEL::Result::Ok;
    }
    return Result;
}

ZEL::IResult MarshalGetBleStatusReply(VCommand const& i_rCommand, ZEL::IKestrixBluetoothInfo& o_rInfo)
{
    return ReadReply(i_rCommand, EMessageType::GET_BLE_STATUS, [&](TPayloadSpan i_Payload) {
        return ReadBleInfo(i_Payload, o_rInfo);
    });
}

ZEL::IResult MarshalTransferSessionListNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId,
                                              ZEL::IKestrixSessionInfo& o_rInfo)
{
    if (ZEL::IResult const Result = CheckPacket(i_rPacket, i_ExpectedId, EMessageType::NOTIFY_SESSION_LIST); !Result)
    {
        return Result;
    }
    // A named span is needed because the reader takes it by reference and may advance it; the
    // packet itself is not changed.
    TPayloadSpan Payload = i_rPacket.Payload();
    return ReadSessionInfo(Payload, o_rInfo);
}

ZEL::IResult MarshalTransferSessionPreviewNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId,
                                                 ZEL::IKestrixRecordHeader& o_rHeader,
                                                 std::vector<std::byte>& o_rSamples)
{
    return ReadRecordNotify(i_rPacket, i_ExpectedId, EMessageType::NOTIFY_SESSION_PREVIEW, o_rHeader, o_rSamples);
}

ZEL::IResult MarshalTransferSessionDataNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId,
                                              ZEL::IKestrixRecordHeader& o_rHeader, std::vector<std::byte>& o_rSamples)
{
    return ReadRecordNotify(i_rPacket, i_ExpectedId, EMessageType::NOTIFY_SESSION_DATA, o_rHeader, o_rSamples);
}

ZEL::IResult MarshalBleStatusNotify(VPacket const& i_rPacket, ZEL::IKestrixBluetoothInfo& o_rInfo)
{
    // A default message id is 0, so a packet that carries the id of some command is refused with
    // InvalidId before its type is tested.
    if (ZEL::IResult const Result = CheckPacket(i_rPacket, TMessageId(), EMessageType::NOTIFY_BLE_STATUS); !Result)
    {
        return Result;
    }
    TPayloadSpan Payload = i_rPacket.Payload();
    // The same reader decodes the GET_BLE_STATUS reply, so a change to it affects both messages.
    return ReadBleInfo(Payload, o_rInfo);
}
} // namespace KestrixCommon
