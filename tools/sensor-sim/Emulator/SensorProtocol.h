// The sensor's side of the packet protocol for one USB claim: frames the host's OUT data into commands, answers each
// with its reply, an error response or a stream of notifications, and turns every packet into the device writes of a
// real sensor (one write per packet, a zero-length write after a packet whose size is a multiple of 64). A new claim
// gets a new object, so nothing of an earlier host is ever sent. Single-threaded: the emulator's loop only.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PacketFramer.h"
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"
#include "tools/sensor-sim/Codec/DevicePayloads.h"
#include "tools/sensor-sim/Emulator/SensorState.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace SensorSim
{
// What the bus must do once the writes queued so far have reached the host.
enum class EBusAction : std::uint8_t
{
    EReboot,     // leave the bus and come back as the same sensor
    EBootloader, // leave the bus for good (the process ends)
    EVanish,     // leave the bus for good without warning (the vanish fault)
};

class VSensorProtocol
{
public:
    // i_RebootGuard: the value FACTORY_REBOOT must carry.
    VSensorProtocol(VSensorState& io_rState, std::uint32_t i_RebootGuard);

    // The data of one bulk OUT transfer on endpoint 0x01; a zero-length transfer is ignored. Commands may be split
    // across transfers or several may share one.
    void OnHostData(std::byte const* i_pData, std::size_t i_Count);

    // True while a transfer has notifications left to send.
    bool Streaming() const { return m_Stream.has_value(); }

    // Queues the next notification of the running transfer (nothing when none runs).
    void StreamNext();

    // The device writes not yet handed to the bus, oldest first: each is one write onto the IN endpoint (an empty
    // one is a zero-length packet).
    std::deque<TBytes>& PendingWrites() { return m_Writes; }

    // Queues an unsolicited Bluetooth status notification (after the Bluetooth state changed outside a command).
    void ReportBluetooth();

    // The action the last command or stream step asked for, once; none otherwise.
    std::optional<EBusAction> TakeBusAction();

private:
    enum class EStreamKind : std::uint8_t
    {
        ESessionList,
        EPreview,
        EData,
    };

    struct IStream
    {
        EStreamKind m_Kind = EStreamKind::ESessionList;
        KestrixCommon::TMessageId m_Id;
        std::shared_ptr<VSessionLayout const> m_pLayout; // preview and data
        std::size_t m_Next = 0;
        std::size_t m_End = 0;
    };

    // A command's answer: a reply payload or an error code.
    struct IAnswer
    {
        std::optional<TBytes> m_Reply;
        KestrixCommon::EResultCode m_Error = KestrixCommon::EResultCode::Success;
    };
    static IAnswer Reply(TBytes i_Payload = {}) { return IAnswer{std::move(i_Payload), {}}; }
    static IAnswer Error(KestrixCommon::EResultCode i_Code) { return IAnswer{std::nullopt, i_Code}; }

    void OnCommand(KestrixCommon::VPacket const& i_rCommand);
    IAnswer Answer(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerSessionList(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerSessionTag(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerSetSessionTag(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerPreview(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerData(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerFindRecord(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerFindSyncRange(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerStartSession(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerStopSession(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerBluetoothEnable(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerGetConfigOption(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerSetConfigOption(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerDeleteAll(KestrixCommon::VPacket const& i_rCommand);
    IAnswer AnswerReboot(KestrixCommon::VPacket const& i_rCommand);

    KestrixCommon::VPacket BluetoothNotification() const;
    void SendPacket(KestrixCommon::VPacket const& i_rPacket);
    void SendMalformedBurst(KestrixCommon::TMessageId i_Id);

    VSensorState& m_rState;
    std::uint32_t m_RebootGuard;
    KestrixCommon::VPacketFramer m_Framer;
    std::optional<IStream> m_Stream;
    std::deque<TBytes> m_Writes;
    std::vector<KestrixCommon::VPacket> m_FollowUps; // sent after the answer of the current command
    std::optional<EBusAction> m_BusAction;
};
} // namespace SensorSim
