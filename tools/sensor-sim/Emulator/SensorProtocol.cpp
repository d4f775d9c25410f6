/*
 * Turns the bytes the host sends into commands, answers them from the shared sensor state and
 * queues the resulting bus writes. OnHostData frames the bytes and passes each packet to
 * OnCommand, which applies the injected faults, asks Answer for a payload or an error code, and
 * queues the reply through SendPacket. A session list, preview or data command replies only with a
 * count and opens m_Stream; each later StreamNext call then queues at most one notification, until
 * the stream ends. One stream can be open at a time. Reboots and vanishing are left in
 * m_BusAction, which the caller must collect with TakeBusAction.
 */
#include "tools/sensor-sim/Emulator/SensorProtocol.h"

#include "tools/sensor-sim/Codec/CommandDecoders.h"
#include "tools/sensor-sim/Codec/DevicePackets.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <algorithm>

namespace SensorSim
{
namespace
{
using KestrixCommon::EMessageType;
using KestrixCommon::EResultCode;
using KestrixCommon::VPacket;

// Sizes of the malformed burst: junk packets of an unnamed type, then one write announcing more than it holds.
constexpr int MALFORMED_JUNK_PACKETS = 3;
constexpr std::uint8_t MALFORMED_TYPE = 200;
constexpr std::uint16_t MALFORMED_ANNOUNCED_PAYLOAD = 1000;

// Both options can be read and return the same stored parameters, but only this one can be set.
constexpr std::uint8_t CONFIG_OPTION_CONNECTION_PARAMETERS = 1;
constexpr std::uint8_t CONFIG_OPTION_NEGOTIATED_PARAMETERS = 2;

constexpr std::size_t PACKET_SIZE_UNIT = 64; // the bulk endpoints' max packet size

// These commands are refused with ErrorBusy while a stream is open. GET_DEBUG_LOG is among them
// although Answer has no case for it, so on an idle sensor it gets ErrorNotSupported.
bool IsTransferCommand(EMessageType i_Type)
{
    return i_Type == EMessageType::GET_SESSION_LIST || i_Type == EMessageType::GET_SESSION_PREVIEW ||
           i_Type == EMessageType::GET_SESSION_DATA || i_Type == EMessageType::GET_DEBUG_LOG;
}
} // namespace

// The state belongs to the caller and must outlive this object: commands read and change it in
// place.
VSensorProtocol::VSensorProtocol(VSensorState& io_rState, std::uint32_t i_RebootGuard)
    : m_rState(io_rState), m_RebootGuard(i_RebootGuard)
{
}

// Reading the action also clears it, so it is handed out once. There is one slot: an action set
// before the last one was taken replaces it.
std::optional<EBusAction> VSensorProtocol::TakeBusAction()
{
    std::optional<EBusAction> action = m_BusAction;
    m_BusAction.reset();
    return action;
}

void VSensorProtocol::OnHostData(std::byte const* i_pData, std::size_t i_Count)
{
    if (i_Count == 0)
    {
        return;
    }
    std::vector<std::shared_ptr<VPacket>> packets;
    // One call may complete no packet or several. They are answered in the framer's order, so a
    // command sees the state left by those before it.
    m_Framer.FrameData(i_pData, i_Count, packets);
    for (std::shared_ptr<VPacket> const& pPacket : packets)
    {
        OnCommand(*pPacket);
    }
}

void VSensorProtocol::SendPacket(VPacket const& i_rPacket)
{
    std::vector<std::byte> const& rData = i_rPacket.Data();
    m_Writes.emplace_back(rData.begin(), rData.end());
    // A bulk transfer ends at a packet shorter than 64 bytes. A 130-byte packet ends with a 2-byte
    // piece, but one of 128 bytes has no short piece, so an empty write must follow to mark its
    // end. The fault leaves that write out, and the host may then keep waiting for more data.
    if (rData.size() % PACKET_SIZE_UNIT == 0 && !m_rState.Runtime().m_Faults.m_NoZeroLengthPacket)
    {
        m_Writes.emplace_back();
    }
}

// Queues three well-framed notifications of an unnamed type, with 7, 14 and 21 bytes of filler,
// and then one write whose header announces 1000 payload bytes but is followed by 9. The last
// write goes straight to m_Writes because it is deliberately not a whole packet.
void VSensorProtocol::SendMalformedBurst(KestrixCommon::TMessageId i_Id)
{
    for (int i = 0; i < MALFORMED_JUNK_PACKETS; ++i)
    {
        SendPacket(MakeNotification(EMessageType(MALFORMED_TYPE), KestrixCommon::TMessageId(0),
                                    TBytes(static_cast<std::size_t>(i + 1) * 7, std::byte{0xA5})));
    }
    VByteWriter truncated;
    truncated.Put(MALFORMED_TYPE).Put(static_cast<std::uint8_t>(i_Id)).Put(MALFORMED_ANNOUNCED_PAYLOAD);
    truncated.PutBytes("truncated", 9);
    m_Writes.push_back(truncated.Take());
}

// The order of the fault checks decides which one wins and whether the command takes effect. No
// reply, a malformed burst and a forced error all skip Answer, so the state stays as it was. A
// lost reply or a wrong id acts after Answer, so the command has been carried out by then and a
// stream it opened still runs.
void VSensorProtocol::OnCommand(VPacket const& i_rCommand)
{
    IFaults const& rFaults = m_rState.Runtime().m_Faults;
    std::uint8_t const Type = static_cast<std::uint8_t>(i_rCommand.MessageType());
    if (rFaults.m_NoReply.count(Type) != 0)
    {
        return;
    }
    if (rFaults.m_Malformed.count(Type) != 0)
    {
        SendMalformedBurst(i_rCommand.MessageId());
        return;
    }
    auto const Forced = rFaults.m_ErrorFor.find(Type);
    IAnswer const Answered =
        Forced != rFaults.m_ErrorFor.end() ? Error(EResultCode(Forced->second)) : Answer(i_rCommand);
    // An answer holds either a reply payload, which may be empty, or an error code; m_Reply being
    // set selects the reply.
    VPacket answer = Answered.m_Reply ? MakeReply(i_rCommand, *Answered.m_Reply)
                                      : MakeErrorResponse(i_rCommand.MessageId(), Answered.m_Error);
    if (rFaults.m_WrongId.count(Type) != 0)
    {
        // The id wraps within 8 bits: 7 becomes 8, and 255 becomes 0, which is replaced by 1
        // because the notifications sent outside a transfer use id 0. Only the reply is altered; a
        // stream keeps the id of the command that opened it.
        std::uint8_t const Wrong = static_cast<std::uint8_t>(i_rCommand.MessageId() + 1);
        answer.SetMessageId(KestrixCommon::TMessageId(Wrong == 0 ? 1 : Wrong));
    }
    if (rFaults.m_LoseReply.count(Type) == 0)
    {
        SendPacket(answer);
    }
    // Follow-ups are queued after the reply, and also when the reply itself is lost. The list must
    // be emptied here, or the next command would send them again.
    for (VPacket const& rFollowUp : m_FollowUps)
    {
        SendPacket(rFollowUp);
    }
    m_FollowUps.clear();
}

VSensorProtocol::IAnswer VSensorProtocol::Answer(VPacket const& i_rCommand)
{
    TPayload const Payload = i_rCommand.Payload();
    EMessageType const Type = i_rCommand.MessageType();
    // This test comes before any look at the payload, so a badly formed transfer command also gets
    // ErrorBusy during a stream.
    if (IsTransferCommand(Type) && m_Stream)
    {
        return Error(EResultCode::ErrorBusy);
    }
    // Runs the handler only when the payload is empty, so a command of the wrong length changes
    // nothing.
    auto const Empty = [&](auto i_Answer) {
        return HasPayloadLength(Payload, 0) ? i_Answer() : Error(EResultCode::ErrorInvalidLength);
    };
    // For commands that are acknowledged but not acted on: only the payload length is checked.
    auto const Length = [&](std::size_t i_Length) {
        return HasPayloadLength(Payload, i_Length) ? Reply() : Error(EResultCode::ErrorInvalidLength);
    };
    switch (Type)
    {
    case EMessageType::GET_DEVICE_INFO:
        return Empty([&] { return Reply(DeviceInfoPayload(m_rState.DeviceInfo())); });
    case EMessageType::GET_DEVICE_STATUS:
        return Empty([&] { return Reply(DeviceStatusPayload(m_rState.Status())); });
    case EMessageType::SET_SYNC_MODE:
    {
        // The mode byte is judged before the length, so an unknown mode gives
        // ErrorInvalidParameter even in a payload of the wrong size. The emptiness test keeps the
        // index valid and leaves an empty payload to the decoder.
        if (!Payload.empty() && !IsKnownSyncMode(Payload[0]))
        {
            return Error(EResultCode::ErrorInvalidParameter);
        }
        std::optional<ZEL::EKestrixSyncMode> const Mode = DecodeSyncModeRequest(Payload);
        if (!Mode)
        {
            return Error(EResultCode::ErrorInvalidLength);
        }
        m_rState.SyncMode() = *Mode;
        return Reply();
    }
    case EMessageType::START_SESSION:
        return AnswerStartSession(i_rCommand);
    case EMessageType::STOP_SESSION:
        return AnswerStopSession(i_rCommand);
    case EMessageType::SET_SESSION_TAG:
        return AnswerSetSessionTag(i_rCommand);
    case EMessageType::GET_SESSION_LIST:
        return Empty([&] { return AnswerSessionList(i_rCommand); });
    case EMessageType::GET_SESSION_TAG:
        return AnswerSessionTag(i_rCommand);
    case EMessageType::GET_SESSION_PREVIEW:
        return AnswerPreview(i_rCommand);
    case EMessageType::GET_SESSION_DATA:
        return AnswerData(i_rCommand);
    case EMessageType::FIND_SESSION_RECORD:
        return AnswerFindRecord(i_rCommand);
    case EMessageType::FIND_SESSION_SYNC_RECORD_RANGE:
        return AnswerFindSyncRange(i_rCommand);
    case EMessageType::BLUETOOTH_ENABLE:
        return AnswerBluetoothEnable(i_rCommand);
    case EMessageType::GET_CONFIG_OPTION:
        return AnswerGetConfigOption(i_rCommand);
    case EMessageType::SET_CONFIG_OPTION:
        return AnswerSetConfigOption(i_rCommand);
    case EMessageType::CANCEL_TRANSFER:
        // The reply goes out first; the stream's later notifications are never made.
        return Empty([&] {
            // Cancelling with no stream open succeeds as well.
            m_Stream.reset();
            return Reply();
        });
    case EMessageType::DELETE_ALL_SESSIONS:
        return Empty([&] { return AnswerDeleteAll(i_rCommand); });
    case EMessageType::BLINK_LEDS:
        return Reply();
    case EMessageType::FACTORY_SET_ASSEMBLY_SN:
        return Length(8);
    case EMessageType::FACTORY_ENTER_SHIP_MODE:
        return Length(4);
    case EMessageType::FACTORY_REBOOT:
        return AnswerReboot(i_rCommand);
    case EMessageType::GET_BLE_STATUS:
        return Empty([&] { return Reply(BluetoothInfoPayload(m_rState.Bluetooth())); });
    default:
        // Commands whose layout the sensor does not offer, replies, notifications and unnamed types.
        return Error(EResultCode::ErrorNotSupported);
    }
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerSessionList(VPacket const& i_rCommand)
{
    std::vector<IStoredSession> const& rSessions = m_rState.Sessions();
    // Without sessions no stream is opened, so the count of 0 in the reply is the whole transfer.
    // Otherwise the end is fixed at the present number of sessions. The stream needs no layout of
    // its own, since StreamNext looks one up per session.
    if (!rSessions.empty())
    {
        m_Stream = IStream{EStreamKind::ESessionList, i_rCommand.MessageId(), nullptr, 0, rSessions.size()};
    }
    ZEL::IKestrixSessionListReply reply;
    reply.m_SessionCount = static_cast<std::int32_t>(rSessions.size());
    reply.m_MaximumSessionCount = m_rState.MaximumSessions();
    return Reply(SessionListReplyPayload(reply));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerSessionTag(VPacket const& i_rCommand)
{
    std::optional<ZEL::IKestrixUuid> const Id = DecodeSessionIdRequest(i_rCommand.Payload());
    if (!Id)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    IStoredSession const* const pSession = m_rState.FindSession(*Id);
    if (pSession == nullptr)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    // The tag goes out as its bare characters with no terminator; the host learns its length from
    // the payload size.
    TBytes tag(pSession->m_Tag.size());
    std::transform(pSession->m_Tag.begin(), pSession->m_Tag.end(), tag.begin(),
                   [](char i_C) { return static_cast<std::byte>(i_C); });
    return Reply(std::move(tag));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerSetSessionTag(VPacket const& i_rCommand)
{
    std::optional<ISessionTagRequest> const Request = DecodeSessionTagRequest(i_rCommand.Payload());
    if (!Request)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    IStoredSession* const pSession = m_rState.FindSession(Request->m_SessionId);
    if (pSession == nullptr)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    // A decoded request for an existing session can still fail in SetTag, which is reported as
    // ErrorInternal.
    return m_rState.SetTag(*pSession, Request->m_Tag) ? Reply() : Error(EResultCode::ErrorInternal);
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerPreview(VPacket const& i_rCommand)
{
    std::optional<ZEL::IKestrixUuid> const Id = DecodeSessionIdRequest(i_rCommand.Payload());
    if (!Id)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    IStoredSession const* const pSession = m_rState.FindSession(*Id);
    if (pSession == nullptr)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    // The stream keeps a shared pointer to this layout, so the records stay available until the
    // stream ends, whatever the state does with its own copy of the pointer.
    std::shared_ptr<VSessionLayout const> pLayout = m_rState.Layout(pSession->m_Index);
    std::size_t const Count = pLayout->PreviewRecords().size();
    if (Count != 0)
    {
        m_Stream = IStream{EStreamKind::EPreview, i_rCommand.MessageId(), pLayout, 0, Count};
    }
    return Reply(RecordCountPayload(static_cast<std::int32_t>(Count)));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerData(VPacket const& i_rCommand)
{
    std::optional<ISessionDataRequest> const Request = DecodeSessionDataRequest(i_rCommand.Payload());
    if (!Request)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    IStoredSession const* const pSession = m_rState.FindSession(Request->m_SessionId);
    if (pSession == nullptr)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    std::shared_ptr<VSessionLayout const> pLayout = m_rState.Layout(pSession->m_Index);
    std::int64_t const RecordCount = static_cast<std::int64_t>(pLayout->Records().size());
    // This check must come before the clamp below, which requires its lower bound not to exceed
    // the upper one. A first index equal to the record count is allowed and yields an empty
    // transfer.
    if (Request->m_First < 0 || Request->m_First > RecordCount)
    {
        return Error(EResultCode::ErrorInvalidParameter);
    }
    // The end is exclusive and clamped to the session; an end before the first asks for nothing.
    std::int64_t const End = std::clamp<std::int64_t>(Request->m_End, Request->m_First, RecordCount);
    // With 100 records, a request for 90 to 200 is clamped to 90 to 100: the reply says 10 and the
    // stream sends records 90 to 99. An empty range opens no stream, so the next transfer command
    // is not held up.
    if (End > Request->m_First)
    {
        m_Stream = IStream{EStreamKind::EData, i_rCommand.MessageId(), pLayout, std::size_t(Request->m_First),
                           std::size_t(End)};
    }
    return Reply(RecordCountPayload(static_cast<std::int32_t>(End - Request->m_First)));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerFindRecord(VPacket const& i_rCommand)
{
    std::optional<IFindRecordRequest> const Request = DecodeFindRecordRequest(i_rCommand.Payload());
    if (!Request)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    IStoredSession const* const pSession = m_rState.FindSession(Request->m_SessionId);
    if (pSession == nullptr)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    // Sessions of the older generation are searched in microseconds.
    std::int64_t const Scale = m_rState.Settings().m_Legacy ? 16 : 1;
    // A request without an end leaves this empty and the search open-ended; the payload builder is
    // told which case applies. Start and end are scaled alike, so with legacy settings a start of
    // 1000 searches from 16000.
    std::optional<std::int64_t> end;
    if (Request->m_End)
    {
        end = *Request->m_End * Scale;
    }
    auto const Range = m_rState.Layout(pSession->m_Index)->FindRecordRange(Request->m_Start * Scale, end);
    if (!Range)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    return Reply(RecordRangePayload({Range->first, Range->second}, end.has_value()));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerFindSyncRange(VPacket const& i_rCommand)
{
    std::optional<ISyncRangeRequest> const Request = DecodeSyncRangeRequest(i_rCommand.Payload());
    if (!Request)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    IStoredSession const* const pSession = m_rState.FindSession(Request->m_SessionId);
    if (pSession == nullptr)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    auto const Range =
        m_rState.Layout(pSession->m_Index)->FindSyncRecordRange(Request->m_FirstFrame, Request->m_EndFrame);
    if (!Range)
    {
        return Error(EResultCode::ErrorNotFound);
    }
    // The flag is fixed here, unlike in AnswerFindRecord, because this request always carries both
    // frame numbers. They are passed on unscaled.
    return Reply(RecordRangePayload({Range->first, Range->second}, true));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerStartSession(VPacket const& i_rCommand)
{
    std::optional<IStartSessionRequest> const Request = DecodeStartSessionRequest(i_rCommand.Payload());
    if (!Request)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    // The logging flag is part of the live settings, so a control file can also decide whether a
    // start or a stop is accepted. A bad length is reported ahead of a wrong state.
    if (m_rState.Runtime().m_Status.m_Logging)
    {
        return Error(EResultCode::ErrorInvalidState);
    }
    m_rState.StartRecording(Request->m_SessionId, Request->m_OperationMode, Request->m_Position);
    return Reply();
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerStopSession(VPacket const& i_rCommand)
{
    if (!DecodeStopSessionRequest(i_rCommand.Payload()))
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    // The reverse of the test in AnswerStartSession: a stop is valid only while logging is on.
    if (!m_rState.Runtime().m_Status.m_Logging)
    {
        return Error(EResultCode::ErrorInvalidState);
    }
    m_rState.StopRecording();
    return Reply();
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerBluetoothEnable(VPacket const& i_rCommand)
{
    std::optional<bool> const Enable = DecodeBluetoothEnableRequest(i_rCommand.Payload());
    if (!Enable)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    bool& rEnabled = m_rState.Runtime().m_Status.m_Bluetooth;
    // Only a real change is announced; enabling Bluetooth when it is already on gets just the
    // reply. The flag is stored before the notification is built, and the notification waits in
    // m_FollowUps so that OnCommand sends it after the reply.
    if (rEnabled != *Enable)
    {
        rEnabled = *Enable;
        m_FollowUps.push_back(BluetoothNotification());
    }
    return Reply();
}

VPacket VSensorProtocol::BluetoothNotification() const
{
    return MakeNotification(EMessageType::NOTIFY_BLE_STATUS, KestrixCommon::TMessageId(0),
                            BluetoothInfoPayload(m_rState.Bluetooth()));
}

// Queues the status at once instead of as a follow-up, for use outside a command, where no reply
// has to go first.
void VSensorProtocol::ReportBluetooth()
{
    SendPacket(BluetoothNotification());
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerGetConfigOption(VPacket const& i_rCommand)
{
    std::optional<std::uint8_t> const Option = DecodeGetConfigOptionRequest(i_rCommand.Payload());
    if (!Option)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    if (*Option != CONFIG_OPTION_CONNECTION_PARAMETERS && *Option != CONFIG_OPTION_NEGOTIATED_PARAMETERS)
    {
        return Error(EResultCode::ErrorInvalidParameter);
    }
    return Reply(ConnectionParametersPayload(m_rState.ConnectionParameters()));
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerSetConfigOption(VPacket const& i_rCommand)
{
    TPayload const Payload = i_rCommand.Payload();
    // The option number is checked before the length, as in SET_SYNC_MODE: a payload starting with
    // 2 gives ErrorInvalidParameter whatever its size, and an empty one goes to the decoder.
    if (!Payload.empty() && static_cast<std::uint8_t>(Payload[0]) != CONFIG_OPTION_CONNECTION_PARAMETERS)
    {
        return Error(EResultCode::ErrorInvalidParameter);
    }
    std::optional<ZEL::IKestrixConnectionParameters> const Parameters = DecodeSetConnectionParametersRequest(Payload);
    if (!Parameters)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    m_rState.ConnectionParameters() = *Parameters;
    return Reply();
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerDeleteAll(VPacket const&)
{
    // This command is not in IsTransferCommand, so it needs its own test to keep it from removing
    // sessions during a stream.
    if (m_Stream)
    {
        return Error(EResultCode::ErrorBusy);
    }
    if (m_rState.Runtime().m_Status.m_Logging)
    {
        return Error(EResultCode::ErrorInvalidState);
    }
    return m_rState.DeleteAllSessions() ? Reply() : Error(EResultCode::ErrorInternal);
}

VSensorProtocol::IAnswer VSensorProtocol::AnswerReboot(VPacket const& i_rCommand)
{
    std::optional<IRebootRequest> const Request = DecodeRebootRequest(i_rCommand.Payload());
    if (!Request)
    {
        return Error(EResultCode::ErrorInvalidLength);
    }
    // The guard is compared before the type, so a wrong guard gives ErrorForbidden even when the
    // reboot type is unknown too.
    if (Request->m_Guard != m_RebootGuard)
    {
        return Error(EResultCode::ErrorForbidden);
    }
    switch (Request->m_Type)
    {
    case ZEL::EKestrixRebootType::EApplication:
        m_BusAction = EBusAction::EReboot;
        break;
    case ZEL::EKestrixRebootType::EBootloader:
        m_BusAction = EBusAction::EBootloader;
        break;
    default:
        return Error(EResultCode::ErrorInvalidParameter);
    }
    // Reached only for an accepted reboot; a refused one leaves a running transfer alone. The
    // reply is still queued by OnCommand, while the action waits for TakeBusAction.
    m_Stream.reset();
    return Reply();
}

// Sends one item per call, so the caller sets the pace of the transfer. With no stream open it
// does nothing.
void VSensorProtocol::StreamNext()
{
    if (!m_Stream)
    {
        return;
    }
    IStream& rStream = *m_Stream;
    std::size_t const Index = rStream.m_Next++;
    switch (rStream.m_Kind)
    {
    case EStreamKind::ESessionList:
    {
        std::vector<IStoredSession> const& rSessions = m_rState.Sessions();
        // Sessions deleted meanwhile cannot be listed: the host's count check then fails the transfer.
        if (Index < rSessions.size())
        {
            VSessionLayout const& rLayout = *m_rState.Layout(rSessions[Index].m_Index);
            SendPacket(MakeNotification(EMessageType::NOTIFY_SESSION_LIST, rStream.m_Id,
                                        SessionInfoPayload(SessionInfoOf(rLayout), SyncModeOf(rLayout.Settings()))));
        }
        break;
    }
    case EStreamKind::EPreview:
        SendPacket(MakeNotification(EMessageType::NOTIFY_SESSION_PREVIEW, rStream.m_Id,
                                    PreviewNotificationPayload(*rStream.m_pLayout, Index)));
        break;
    case EStreamKind::EData:
        SendPacket(MakeNotification(EMessageType::NOTIFY_SESSION_DATA, rStream.m_Id,
                                    RecordNotificationPayload(*rStream.m_pLayout, Index)));
        break;
    }
    // Session list entries do not count towards the vanish limit. The counter lives in the state,
    // so it adds up over successive transfers.
    if (rStream.m_Kind != EStreamKind::ESessionList)
    {
        std::uint64_t const Streamed = ++m_rState.StreamedRecords();
        std::optional<std::uint64_t> const VanishAfter = m_rState.Runtime().m_Faults.m_VanishAfterRecords;
        // The test follows the send: with a limit of 100 the hundredth record is still queued, and
        // with a limit of 0 one record goes out first.
        if (VanishAfter && Streamed >= *VanishAfter)
        {
            m_BusAction = EBusAction::EVanish;
            m_Stream.reset();
            // Leaving here is required, because rStream refers into m_Stream, which has just been
            // reset, and the check below would read it.
            return;
        }
    }
    // The stream closes in the same call that sends its last item, so a new transfer command is
    // accepted right after it. For records 90 to 99 this happens when m_Next reaches 100.
    if (rStream.m_Next >= rStream.m_End)
    {
        m_Stream.reset();
    }
}
} // namespace SensorSim
