// Fuzzes every payload reader of the sensor protocol. Byte 0 picks the reader,
// byte 1 how the packet is built, the rest is the payload (or, in raw mode,
// the whole reply packet, header included). Readers must never read past
// their input and must leave invariants intact on any result.
#include "FuzzSupport.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixFirmwareVersion.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"

#include "Core/TypesInterface/ZELShared.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace KestrixCommon;
using KestrixCommonFuzz::Require;

namespace
{
// Serves both as the id put on commands and as the id the notification readers are told to expect.
// The deliberately different ids used below, 7 and 0, must stay unequal to it.
constexpr TMessageId s_CommandId{42};

struct IInput
{
    // Bits 0 to 4 are used for replies, and bits 0 and 2 for notifications. The remaining bits
    // change nothing.
    std::uint8_t m_Mode = 0;
    std::vector<std::byte> m_Bytes; // in a buffer of its own size, so over-reads are caught
};

// The reply to i_Command as the input describes it: mode bit 0 set takes the
// bytes as a whole packet; otherwise a well-formed reply of the command's
// reply type (bit 1: another type) with the command's id (bit 2: another id).
// Mode bit 3 fails the command instead, without a reply (bit 4: with it).
std::shared_ptr<VCommand> CompletedCommand(VPacket i_Command, IInput const& i_rInput)
{
    // The command is a by-value copy, and it gets its id before it is moved into the completable
    // command below.
    i_Command.SetMessageId(s_CommandId);
    // A reply's type is the command's type plus one, as with 0x02 for GET_DEVICE_STATUS and 0x03
    // for its result. Adding 3 instead gives 0x05, a wrong type for that command. The outer cast
    // keeps the sum within one byte.
    EMessageType const ReplyType = EMessageType(static_cast<std::uint8_t>(
        static_cast<std::uint8_t>(i_Command.MessageType()) + ((i_rInput.m_Mode & 2) != 0 ? 3 : 1)));
    std::shared_ptr<VPacket> pReply;
    if ((i_rInput.m_Mode & 1) != 0)
    {
        // The bytes are wrapped without a new header, so replies shorter than four bytes or with a
        // false length reach the readers too.
        pReply = std::make_shared<VPacket>(i_rInput.m_Bytes);
    }
    else
    {
        pReply = std::make_shared<VPacket>(ReplyType, i_rInput.m_Bytes);
        // The constructor leaves the id at 0, so even the matching id has to be written
        // explicitly.
        pReply->SetMessageId((i_rInput.m_Mode & 4) != 0 ? TMessageId(7) : s_CommandId);
    }
    // Mode 8 completes with a failure and a null reply, while mode 24 fails but keeps the reply.
    // Bit 4 has no effect unless bit 3 is set.
    bool const bFailed = (i_rInput.m_Mode & 8) != 0;
    if (bFailed && (i_rInput.m_Mode & 16) == 0)
    {
        pReply.reset();
    }
    // The move has to come after the reply type was computed, since that step still reads
    // i_Command.
    auto pCommand = ZEL::MakeShared<VCommandCompletable>(std::move(i_Command), nullptr);
    // The command is finished before it is handed out, so a reader finds the result and the reply
    // already in place.
    pCommand->Complete(bFailed ? ZEL::Result::WouldBlock : ZEL::Result::Ok, pReply, nullptr);
    return pCommand;
}

// The notification packet: raw bytes (mode bit 0) or the type with the payload and id 0 or 42 (bit 2).
VPacket Notification(EMessageType i_Type, IInput const& i_rInput)
{
    if ((i_rInput.m_Mode & 1) != 0)
    {
        return VPacket(i_rInput.m_Bytes);
    }
    VPacket Packet(i_Type, i_rInput.m_Bytes);
    // Without bit 2 the id is 42, which is what the readers expect. With it, the packet carries 0
    // and takes the path for a foreign id.
    Packet.SetMessageId((i_rInput.m_Mode & 4) != 0 ? TMessageId() : s_CommandId);
    return Packet;
}

void FuzzRecordNotify(IInput const& i_rInput, bool i_bPreview)
{
    VPacket const Packet =
        Notification(i_bPreview ? EMessageType::NOTIFY_SESSION_PREVIEW : EMessageType::NOTIFY_SESSION_DATA, i_rInput);
    ZEL::IKestrixRecordHeader Header;
    // The single marker byte makes both outcomes visible: a failed read has to leave it alone, and
    // a successful one has to replace it instead of appending to it.
    std::vector<std::byte> Samples = {std::byte{0x5A}};
    ZEL::IResult const Result = i_bPreview ? MarshalTransferSessionPreviewNotify(Packet, s_CommandId, Header, Samples)
                                           : MarshalTransferSessionDataNotify(Packet, s_CommandId, Header, Samples);
    if (Result)
    {
        // What is left of the packet after its own header and the record header has to be samples,
        // to the last byte. Adding up the parts avoids an unsigned subtraction that could wrap.
        Require(Samples.size() + VPacket::s_HeaderSize + ZEL::IKestrixRecordHeader::s_WireSize == Packet.Data().size());
    }
    else
    {
        Require(Samples.size() == 1 && Samples[0] == std::byte{0x5A});
    }
}

// Reads consecutive items with an advancing reader until one fails; each read advances by its fixed size.
template <typename Record, typename Reader>
void ReadAll(IInput const& i_rInput, std::size_t i_ItemSize, Reader i_Read)
{
    // The span is a view into the input's buffer. The reader moves it forward through the
    // reference it is given, which is how the loop makes progress.
    TPayloadSpan Span(i_rInput.m_Bytes);
    while (true)
    {
        // Remembered because the reader changes the span. With 70 bytes and items of 28, the sizes
        // go 70, 42, 14, and the third read has to fail.
        std::size_t const Before = Span.size();
        Record Item;
        if (!i_Read(Span, Item))
        {
            // A failure is fine when too few bytes were left. If a whole item was there and got
            // refused, the span must at least not have grown.
            Require(Before < i_ItemSize || Span.size() <= Before);
            return;
        }
        // The exact step also ends the loop, provided i_ItemSize is above zero. If a reader
        // accepted a short input, the unsigned difference would wrap to a huge number and the
        // comparison would fail.
        Require(Span.size() == Before - i_ItemSize);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* i_pData, std::size_t i_Size)
{
    // Malformed packets are the normal case here, and reading them trips warning checks.
    KestrixCommonFuzz::SilenceChecks();
    // Both the selector and the mode byte are needed. An input of exactly two bytes is accepted
    // and gives an empty payload.
    if (i_Size < 2)
    {
        return 0;
    }
    IInput Input;
    Input.m_Mode = i_pData[1];
    Input.m_Bytes.assign(reinterpret_cast<std::byte const*>(i_pData) + 2,
                         reinterpret_cast<std::byte const*>(i_pData) + i_Size);
    ZEL::IKestrixUuid const Id{};

    // The remainder runs from 0 to 23, so default handles just 23; a selector byte of 47 gets
    // there, and 24 is case 0 again. A new case needs a larger divisor, or its label cannot be
    // reached.
    switch (i_pData[0] % 24)
    {
    case 0: {
        ZEL::IKestrixDeviceInfo Info;
        // The temporary shared pointer lives until the end of the full expression, which keeps the
        // command and its reply alive while the reader uses them.
        if (MarshalDeviceInfoReply(*CompletedCommand(MarshalDeviceInfoCommand(), Input), Info))
        {
            Require(Info.m_FirmwareVersion.size() <= 40 && Info.m_SerialNumber.size() <= 12);
        }
        break;
    }
    case 1: {
        ZEL::IKestrixDeviceStatus Status;
        // The result is ignored on purpose here and in similar cases: both success and refusal are
        // acceptable, and the call itself is the test.
        MarshalDeviceStatusReply(*CompletedCommand(MarshalDeviceStatusCommand(), Input), Status);
        break;
    }
    case 2: {
        ZEL::IKestrixSessionListReply Reply;
        MarshalTransferSessionListReply(*CompletedCommand(MarshalTransferSessionListCommand(), Input), Reply);
        break;
    }
    case 3: {
        // The old text has to be replaced. For a three-byte payload the tag must have 3
        // characters, whereas appending to these 8 would give 11.
        std::string Tag = "previous";
        // Raw mode is left out because m_Bytes then includes the header and its size is not that
        // of the tag.
        if (MarshalGetSessionTagReply(*CompletedCommand(MarshalGetSessionTagCommand(Id), Input), Tag) &&
            (Input.m_Mode & 1) == 0)
        {
            Require(Tag.size() == Input.m_Bytes.size());
        }
        break;
    }
    case 4: {
        ZEL::IKestrixSessionPreviewReply Reply;
        MarshalTransferSessionPreviewReply(*CompletedCommand(MarshalTransferSessionPreviewCommand(Id), Input), Reply);
        break;
    }
    case 5: {
        ZEL::IKestrixSessionDataReply Reply;
        MarshalTransferSessionDataReply(*CompletedCommand(MarshalTransferSessionDataCommand(Id, 0, 1), Input), Reply);
        break;
    }
    case 6: {
        ZEL::IKestrixSessionRecordRangeReply Reply;
        MarshalFindSessionRecordReply(
            *CompletedCommand(MarshalFindSessionRecordCommand(Id, ZEL::ITick<16000000>(1), ZEL::ITick<16000000>(0)),
                              Input),
            Reply);
        break;
    }
    case 7: {
        ZEL::IKestrixSessionRecordRangeReply Reply;
        MarshalFindSessionSyncRecordRangeReply(
            *CompletedCommand(MarshalFindSessionSyncRecordRangeCommand(Id, 0, 1), Input), Reply);
        break;
    }
    case 8: {
        ZEL::IKestrixConnectionParameters Parameters;
        MarshalGetNegotiatedConnectionParametersReply(
            *CompletedCommand(MarshalGetNegotiatedConnectionParametersCommand(), Input), Parameters);
        break;
    }
    case 9: {
        ZEL::IKestrixBluetoothInfo Info;
        MarshalGetBleStatusReply(*CompletedCommand(MarshalGetBleStatusCommand(), Input), Info);
        break;
    }
    case 10: {
        // The readers that only check: each against its own command and against another's.
        MarshalSetSyncModeReply(*CompletedCommand(MarshalSetSyncModeOffCommand(), Input));
        MarshalStartSessionReply(*CompletedCommand(
            MarshalStartSessionCommand(Id, ZEL::IKestrixOperationMode(), std::chrono::seconds(1), "t"), Input));
        MarshalStopSessionReply(*CompletedCommand(MarshalStopSessionCommand("t"), Input));
        MarshalSetSessionTagReply(*CompletedCommand(MarshalSetSessionTagCommand(Id, "t"), Input));
        MarshalBluetoothEnableReply(*CompletedCommand(MarshalBluetoothEnableCommand(true), Input));
        MarshalSetConnectionParametersReply(
            *CompletedCommand(MarshalSetConnectionParametersCommand(ZEL::IKestrixConnectionParameters()), Input));
        MarshalCancelTransferReply(*CompletedCommand(MarshalCancelTransferCommand(), Input));
        MarshalDeleteAllSessionsReply(*CompletedCommand(MarshalDeleteAllSessionsCommand(), Input));
        MarshalFactorySetAssemblySerialNumberReply(
            *CompletedCommand(MarshalFactorySetAssemblySerialNumberCommand(1, 2), Input));
        MarshalFactoryEnterShipModeReply(*CompletedCommand(MarshalFactoryEnterShipModeCommand(1), Input));
        MarshalFactoryRebootReply(
            *CompletedCommand(MarshalFactoryRebootCommand(1, ZEL::EKestrixRebootType::EApplication), Input));
        // This must hold whatever the mode byte says, even for a command that failed with
        // WouldBlock, so the reader has to judge the command's type before the outcome or the
        // reply.
        Require(MarshalFactoryRebootReply(*CompletedCommand(MarshalCancelTransferCommand(), Input)) ==
                ZEL::Result::InvalidId);
        break;
    }
    case 11: {
        ZEL::IKestrixSessionInfo Info;
        MarshalTransferSessionListNotify(Notification(EMessageType::NOTIFY_SESSION_LIST, Input), s_CommandId, Info);
        break;
    }
    case 12:
        FuzzRecordNotify(Input, true);
        break;
    case 13:
        FuzzRecordNotify(Input, false);
        break;
    case 14: {
        ZEL::IKestrixBluetoothInfo Info;
        MarshalBleStatusNotify(Notification(EMessageType::NOTIFY_BLE_STATUS, Input), Info);
        break;
    }
    case 15: {
        // The three readers share this span, so each one starts where the one before it stopped.
        // The && chain ends at the first failure, and the limits are checked only after all three
        // succeed.
        TPayloadSpan Span(Input.m_Bytes);
        ZEL::EKestrixSyncMode SyncMode{};
        ZEL::IBitFlags<ZEL::EKestrixBitFlags> Flags;
        float Battery = 0.0f;
        float Storage = 0.0f;
        if (ReadSyncModeAndFlags(Span, SyncMode, Flags) && ReadBatteryRemainingPercentage(Span, Battery) &&
            ReadStorageUsedPercentage(Span, Storage))
        {
            // The battery limits are those of a signed byte divided by 100, from -128 to 127. The
            // others are the limits of a three-bit mode and a two-bit flag set.
            Require(Battery >= -1.28f && Battery <= 1.27f && static_cast<unsigned>(SyncMode) < 8 &&
                    Flags.UnderlyingValue() < 4);
        }
        break;
    }
    case 16:
        ReadAll<ZEL::IKestrixSessionInfo>(Input, ZEL::IKestrixSessionInfo::s_WireSize, ReadSessionInfo);
        break;
    case 17:
        ReadAll<ZEL::IKestrixRecordHeader>(Input, ZEL::IKestrixRecordHeader::s_WireSize,
                                           [](TPayloadSpan& io_rSpan, ZEL::IKestrixRecordHeader& o_rHeader) {
                                               // Brings the call into the two-argument form that
                                               // ReadAll uses.
                                               return ReadRecordHeader(io_rSpan, o_rHeader);
                                           });
        break;
    case 18:
        ReadAll<ZEL::IKestrixHardSyncRecord>(Input, ZEL::IKestrixHardSyncRecord::s_WireSize, ReadHardSyncEvent);
        break;
    case 19:
        // An item is one byte here, so the loop can make as many reads as there are bytes.
        ReadAll<ZEL::IKestrixBluetoothInfo>(Input, 1, ReadBleInfo);
        break;
    case 20: {
        ZEL::IKestrixDeviceStatus Status;
        // Takes the payload directly, so the reader sees input that case 1 reaches only through a
        // reply packet and its checks.
        MarshalDeviceStatusPayload(TPayloadSpan(Input.m_Bytes), Status);
        break;
    }
    case 21: {
        ZEL::IKestrixConnectionParameters Parameters;
        MarshalPeripheralPreferredConnectionParameters(TPayloadSpan(Input.m_Bytes), Parameters);
        break;
    }
    case 22: {
        // The explicit length keeps embedded zero bytes in the text and needs no terminator after
        // the buffer.
        std::string const Text(reinterpret_cast<char const*>(Input.m_Bytes.data()), Input.m_Bytes.size());
        std::optional<ZEL::IKestrixFirmwareVersion> const Version = ZEL::KestrixFirmwareVersionFromString(Text);
        if (Version)
        {
            Require(Text.find('-') != std::string::npos);
        }
        break;
    }
    default: {
        // Accepted spellings may differ in case, braces and dashes, so the check compares parsed
        // values instead of the texts.
        std::string const Text(reinterpret_cast<char const*>(Input.m_Bytes.data()), Input.m_Bytes.size());
        std::optional<ZEL::IKestrixUuid> const Uuid = ZEL::TryKestrixUuidFromString(Text);
        if (Uuid)
        {
            // A parsed text round-trips through the canonical form.
            Require(ZEL::TryKestrixUuidFromString(ZEL::KestrixUuidToString(*Uuid)) == Uuid);
        }
        break;
    }
    }
    return 0;
}
