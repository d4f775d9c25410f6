// Reply readers: the checks every reply passes first, and each reply's
// payload against fixtures written from the record layouts.
#include "ByteFixtures.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"

#include <gtest/gtest.h>

using namespace KestrixCommon;
using namespace KestrixCommonTest;

namespace
{
// Completes commands by hand with crafted replies, hands them to the reply readers and compares
// both the result code and the record that comes back. The ReplyChecks tests break the conditions
// in front of the payload, while the later tests get past them through Answered() and vary the
// payload's bytes and length. Command and reply carry this same id unless a case wants them to
// differ. Some readers take a bare span or a notification packet, so they need no completed
// command. Values set in a record before a call show whether a failing reader wrote to it.
constexpr unsigned s_Id = 9;

// The command completed with a reply of its reply type, its id and the payload.
std::shared_ptr<VCommand> Answered(VPacket i_Command, std::vector<std::byte> const& i_rPayload)
{
    // The reply type is taken to be the command's type plus one, so a command whose reply breaks
    // that numbering can't use this helper. It must be worked out before the packet is moved from
    // below.
    EMessageType const ReplyType =
        EMessageType(static_cast<std::uint8_t>(static_cast<unsigned>(i_Command.MessageType()) + 1));
    return CompletedCommand(std::move(i_Command), TMessageId(s_Id), ZEL::Result::Ok,
                            ReplyPacket(ReplyType, s_Id, i_rPayload));
}

// Builds a fixed-size text field: Text("1", 12) is 0x31 followed by eleven zeros. A longer text is
// cut at i_Size, and one that fills the field has no closing NUL.
std::vector<std::byte> Text(std::string const& i_rText, std::size_t i_Size)
{
    std::vector<std::byte> Result = Repeat(0x00, i_Size);
    // Copies by count rather than up to a NUL, so texts with NULs inside reach the reader whole.
    for (std::size_t i = 0; i < i_rText.size() && i < i_Size; ++i)
    {
        Result[i] = static_cast<std::byte>(i_rText[i]);
    }
    return Result;
}

// A device info reply: address 0x0102030405060708, revision 3, assembly 1000, board -1.
std::vector<std::byte> DeviceInfoPayload(std::string const& i_rFirmware, std::string const& i_rSerial)
{
    // The fields start at bytes 0, 8, 12, 52, 56 and 60 and end at 72. Numbers go least
    // significant byte first: 0xE8, 0x03 is 232 + 3 * 256 = 1000.
    return Join({Bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}), Bytes({0x03, 0x00, 0x00, 0x00}),
                 Text(i_rFirmware, 40), Bytes({0xE8, 0x03, 0x00, 0x00}), Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
                 Text(i_rSerial, 12)});
}

// A device status: sync mode 2, flags 3 (bits 5-7 set, not read), battery 50 %, storage byte 200,
// ignored u16, session id, acquisition word (accelerometer and gyroscope at rate 1), telemetry word
// (gyroscope streamed at 100 Hz, on), position 3, state 128.
std::vector<std::byte> DeviceStatusPayload()
{
    // The first byte, 0xFA, is 1111 1010 in binary: the low three bits give sync mode 2 and the
    // next two give flags 3. The session id fills bytes 5 to 20, the two mode words start at 21
    // and 25, and position and state are bytes 29 and 30, which makes 31 in all. Tests that cut or
    // patch this payload depend on these offsets.
    return Join({Bytes({0xFA, 0x32, 0xC8, 0xFF, 0xFF}), SessionIdBytes(), Bytes({0x0B, 0x00, 0x00, 0x00}),
                 Bytes({0x02, 0x00, 0x64, 0x40}), Bytes({0x03, 0x80})});
}
} // namespace

TEST(ReplyChecks, IdThenFailureThenReplyThenIdThenType)
{
    auto const Reply = [](EMessageType i_Type, unsigned i_Id) {
        // Two 32-bit counts, 1 and 2. The payload is complete, so a case that uses it can fail
        // only on the checks in front of it, and a successful read leaves a session count of 1.
        return ReplyPacket(i_Type, i_Id, Bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));
    };
    struct ICase
    {
        char const* m_pName;
        std::shared_ptr<VCommand> m_pCommand;
        ZEL::IResult m_Expected;
    };
    // Where a case breaks two conditions, the expected code shows which is tested first. The error
    // response also has the wrong type, yet the command's own WouldBlock comes back. The reply
    // with another id is of another type too, yet the answer is InvalidId. A command that
    // completed with Ok but holds no reply must still be reported as Failed.
    ICase const Cases[] = {
        {"reader of another command",
         CompletedCommand(MarshalDeviceStatusCommand(), TMessageId(s_Id), ZEL::Result::Ok,
                          Reply(EMessageType::GET_SESSION_LIST_RESULT, s_Id)),
         ZEL::Result::InvalidId},
        {"error response",
         CompletedCommand(MarshalTransferSessionListCommand(), TMessageId(s_Id), ZEL::Result::WouldBlock,
                          ReplyPacket(EMessageType::ERROR_RESPONSE, s_Id, Bytes({0x11, 0x00, 0x00, 0x00}))),
         ZEL::Result::WouldBlock},
        {"time-out",
         CompletedCommand(MarshalTransferSessionListCommand(), TMessageId(s_Id), ZEL::Result::TimedOut, nullptr),
         ZEL::Result::TimedOut},
        {"success without reply",
         CompletedCommand(MarshalTransferSessionListCommand(), TMessageId(s_Id), ZEL::Result::Ok, nullptr),
         ZEL::Result::Failed},
        {"reply with another id",
         CompletedCommand(MarshalTransferSessionListCommand(), TMessageId(s_Id), ZEL::Result::Ok,
                          Reply(EMessageType::GET_DEVICE_STATUS_RESULT, s_Id + 1)),
         ZEL::Result::InvalidId},
        {"reply of another type",
         CompletedCommand(MarshalTransferSessionListCommand(), TMessageId(s_Id), ZEL::Result::Ok,
                          Reply(EMessageType::GET_DEVICE_STATUS_RESULT, s_Id)),
         ZEL::Result::InvalidType},
        {"good reply",
         CompletedCommand(MarshalTransferSessionListCommand(), TMessageId(s_Id), ZEL::Result::Ok,
                          Reply(EMessageType::GET_SESSION_LIST_RESULT, s_Id)),
         ZEL::Result::Ok},
    };
    for (ICase const& rCase : Cases)
    {
        ZEL::IKestrixSessionListReply Record;
        // A value the fixture can't produce, so a count still at -7 proves the reader left the
        // record alone. The expectation below relies on a result converting to true on success.
        Record.m_SessionCount = -7;
        EXPECT_EQ(MarshalTransferSessionListReply(*rCase.m_pCommand, Record), rCase.m_Expected) << rCase.m_pName;
        // The record is written only when the checks pass.
        EXPECT_EQ(Record.m_SessionCount, rCase.m_Expected ? 1 : -7) << rCase.m_pName;
    }
}

TEST(ReplyChecks, CheckOnlyReadersAcceptTheirReplyAndRefuseOthers)
{
    struct ICase
    {
        VPacket m_Command;
        // Each row pairs a command with the reader of its own reply. A new row must keep that
        // pairing, since a reader given another command's packet answers InvalidId.
        ZEL::IResult (*m_pReader)(VCommand const&);
    };
    ICase const Cases[] = {
        {MarshalSetSyncModeOffCommand(), &MarshalSetSyncModeReply},
        {MarshalStartSessionCommand(SessionIdFixture(), {}, std::chrono::seconds(1), ""), &MarshalStartSessionReply},
        {MarshalStopSessionCommand(""), &MarshalStopSessionReply},
        {MarshalSetSessionTagCommand(SessionIdFixture(), ""), &MarshalSetSessionTagReply},
        {MarshalBluetoothEnableCommand(true), &MarshalBluetoothEnableReply},
        {MarshalSetConnectionParametersCommand({}), &MarshalSetConnectionParametersReply},
        {MarshalCancelTransferCommand(), &MarshalCancelTransferReply},
        {MarshalDeleteAllSessionsCommand(), &MarshalDeleteAllSessionsReply},
        {MarshalFactorySetAssemblySerialNumberCommand(1, 2), &MarshalFactorySetAssemblySerialNumberReply},
        {MarshalFactoryEnterShipModeCommand(1), &MarshalFactoryEnterShipModeReply},
        {MarshalFactoryRebootCommand(1, ZEL::EKestrixRebootType::EBootloader), &MarshalFactoryRebootReply},
    };
    for (ICase const& rCase : Cases)
    {
        unsigned const Type = static_cast<unsigned>(rCase.m_Command.MessageType());
        // The single 0x55 byte is no layout of these replies; Ok shows that these readers don't
        // look at the payload. The command is passed as a copy, so the row can be used again
        // below.
        EXPECT_EQ(rCase.m_pReader(*Answered(rCase.m_Command, Bytes({0x55}))), ZEL::Result::Ok) << Type;
        // This reply is a proper one for the device info command, so the refusal can come only
        // from the command being the wrong one.
        EXPECT_EQ(rCase.m_pReader(*Answered(MarshalDeviceInfoCommand(), {})), ZEL::Result::InvalidId) << Type;
        // Built without Answered(), which would derive the matching type. The outcome is Ok here,
        // so the failure check lets it through and the type check has to catch the error response.
        EXPECT_EQ(rCase.m_pReader(*CompletedCommand(rCase.m_Command, TMessageId(s_Id), ZEL::Result::Ok,
                                                    ReplyPacket(EMessageType::ERROR_RESPONSE, s_Id, {}))),
                  ZEL::Result::InvalidType)
            << Type;
    }
}

// A reboot takes the sensor off the bus, and its reply may go with it: once the request went out whole, a connection
// that ended without the reply (the sensor gone: NotConnected, NetworkFailure) is the reboot happening. A request
// that never went out, a sensor that stayed and kept silent, the service's own shutdown and every other command
// keep their failure.
TEST(ReplyChecks, ARebootWhoseSensorLeftAfterItsRequestWentOutSucceeded)
{
    struct ICase
    {
        ZEL::IResult m_Outcome;
        bool m_bWritten;
        // What the reboot reader must return. The ship mode reader is held to m_Outcome instead,
        // so the rows where the two differ are the ones that set a reboot apart.
        ZEL::IResult m_Reboot;
    };
    // The first four rows change only the written flag for the same two outcomes, which shows that
    // a lost connection alone is not enough. The last three have the flag set, which shows that
    // the flag alone is not enough either.
    ICase const Cases[] = {
        {ZEL::Result::NotConnected, true, ZEL::Result::Ok},
        {ZEL::Result::NetworkFailure, true, ZEL::Result::Ok},
        {ZEL::Result::NotConnected, false, ZEL::Result::NotConnected},
        {ZEL::Result::NetworkFailure, false, ZEL::Result::NetworkFailure},
        {ZEL::Result::TimedOut, true, ZEL::Result::TimedOut},
        {ZEL::Result::ShuttingDown, true, ZEL::Result::ShuttingDown},
        {ZEL::Result::Failed, true, ZEL::Result::Failed},
    };
    for (ICase const& rCase : Cases)
    {
        // Goes through the steps one by one because the written mark has to be set between
        // creating the command and completing it. The id is put on the packet first, before the
        // packet is moved into the command.
        auto const Ended = [&rCase](VPacket i_Command) {
            i_Command.SetMessageId(TMessageId(s_Id));
            auto pCommand = ZEL::MakeShared<VCommandCompletable>(std::move(i_Command), nullptr);
            if (rCase.m_bWritten)
            {
                pCommand->MarkRequestWritten();
            }
            pCommand->Complete(rCase.m_Outcome, nullptr, nullptr);
            return pCommand;
        };
        std::string const Name = std::string(rCase.m_Outcome.Description()) + (rCase.m_bWritten ? ", written" : "");
        for (ZEL::EKestrixRebootType const Target : {ZEL::EKestrixRebootType::EApplication,
                                                     ZEL::EKestrixRebootType::EBootloader})
        {
            EXPECT_EQ(MarshalFactoryRebootReply(*Ended(MarshalFactoryRebootCommand(1, Target))), rCase.m_Reboot)
                << Name;
        }
        // With NotConnected and a written request, the reboot reader says Ok where this one must
        // still say NotConnected. Moving the reboot's exception into checks shared by both readers
        // would fail here.
        EXPECT_EQ(MarshalFactoryEnterShipModeReply(*Ended(MarshalFactoryEnterShipModeCommand(1))), rCase.m_Outcome)
            << Name;
    }
}

TEST(DeviceInfoReply, ReadsTheSeventyTwoBytes)
{
    ZEL::IKestrixDeviceInfo Info;
    ASSERT_EQ(MarshalDeviceInfoReply(
                  *Answered(MarshalDeviceInfoCommand(), DeviceInfoPayload("10.2.3-4a5b", "KX000123")), Info),
              ZEL::Result::Ok);
    // The address bytes are all different, so a wrong byte order or a shifted field can't give the
    // right number by chance.
    EXPECT_EQ(Info.m_DeviceAddress, 0x0102030405060708u);
    EXPECT_EQ(Info.m_HardwareRevision, 3);
    EXPECT_EQ(Info.m_FirmwareVersion, "10.2.3-4a5b");
    EXPECT_EQ(Info.m_AssemblySerialNumber, 1000);
    // Four 0xFF bytes read as -1, which pins the serial numbers as signed 32-bit values.
    EXPECT_EQ(Info.m_BoardSerialNumber, -1);
    EXPECT_EQ(Info.m_SerialNumber, "KX000123");
}

TEST(DeviceInfoReply, TextsWithoutNulFillTheirArraysAndExtraBytesAreIgnored)
{
    // Both texts fill their fields to the last byte. The firmware is followed directly by the
    // assembly number's 0xE8, so a reader that searched for a NUL beyond the 40 bytes would return
    // too long a text.
    std::string const Firmware(40, 'f');
    std::string const Serial(12, 's');
    std::vector<std::byte> Payload = DeviceInfoPayload(Firmware, Serial);
    // Byte 73 is an 'A' right behind the serial number. It must neither be appended to that text
    // nor make the reply fail for being too long.
    Payload.push_back(std::byte{0x41});
    ZEL::IKestrixDeviceInfo Info;
    ASSERT_EQ(MarshalDeviceInfoReply(*Answered(MarshalDeviceInfoCommand(), Payload), Info), ZEL::Result::Ok);
    EXPECT_EQ(Info.m_FirmwareVersion, Firmware);
    EXPECT_EQ(Info.m_SerialNumber, Serial);
}

TEST(DeviceInfoReply, TextsEndAtTheirFirstNul)
{
    // The explicit lengths are needed because building a string from a plain literal would stop at
    // the first NUL. The 15 characters are 7 of version, the NUL and 7 of garbage; the 9 include
    // the second literal's own closing NUL.
    std::vector<std::byte> const Payload =
        DeviceInfoPayload(std::string("1.2.3-x\0garbage", 15), std::string("KX1\0zz\0q", 9));
    ZEL::IKestrixDeviceInfo Info;
    ASSERT_EQ(MarshalDeviceInfoReply(*Answered(MarshalDeviceInfoCommand(), Payload), Info), ZEL::Result::Ok);
    EXPECT_EQ(Info.m_FirmwareVersion, "1.2.3-x");
    EXPECT_EQ(Info.m_SerialNumber, "KX1");
}

TEST(DeviceInfoReply, ShortPayloadLeavesTheRecord)
{
    std::vector<std::byte> Payload = DeviceInfoPayload("1.2.3-x", "1");
    // 71 bytes are left, so only the end of the serial number is missing. The firmware text is
    // complete, yet it must not be stored: this record is filled whole or not at all, unlike the
    // device status.
    Payload.pop_back();
    ZEL::IKestrixDeviceInfo Info;
    Info.m_FirmwareVersion = "before";
    EXPECT_EQ(MarshalDeviceInfoReply(*Answered(MarshalDeviceInfoCommand(), Payload), Info), ZEL::Result::EndOfData);
    EXPECT_EQ(Info.m_FirmwareVersion, "before");
    EXPECT_EQ(Info.m_DeviceAddress, 0u);
}

TEST(DeviceStatusReply, ReadsTheThirtyOneBytes)
{
    ZEL::IKestrixDeviceStatus Status;
    ASSERT_EQ(MarshalDeviceStatusReply(*Answered(MarshalDeviceStatusCommand(), DeviceStatusPayload()), Status),
              ZEL::Result::Ok);
    EXPECT_EQ(Status.m_Session.m_SyncMode, ZEL::EKestrixSyncMode::EHard);
    EXPECT_EQ(Status.m_Flags.UnderlyingValue(), 3);
    // The battery byte 0x32 is 50, and hundredths make it 0.5. The storage byte goes the same way
    // after its sign: 200 is -56 as a signed byte, hence -0.56.
    EXPECT_FLOAT_EQ(Status.m_BatteryRemaining, 0.5f);
    EXPECT_FLOAT_EQ(Status.m_StorageUsed, -0.56f); // the byte is signed
    EXPECT_EQ(Status.m_Session.m_SessionId, SessionIdFixture());
    ZEL::IKestrixAcquisitionMode const& rAcquisition = Status.m_Session.m_OperationMode.m_AcquisitionMode;
    EXPECT_EQ(rAcquisition.m_EnabledOutputs,
              ZEL::IKestrixAcquisitionMode::EAccelerometer | ZEL::IKestrixAcquisitionMode::EGyroscope);
    EXPECT_EQ(rAcquisition.m_OutputRate, ZEL::EKestrixOutputRate::E562Hz);
    ZEL::IKestrixTelemetryMode const& rTelemetry = Status.m_Session.m_OperationMode.m_TelemetryMode;
    EXPECT_EQ(rTelemetry.m_Outputs, ZEL::IBitFlags<ZEL::EKestrixOutput>(ZEL::EKestrixOutput::EGyroscope));
    EXPECT_EQ(rTelemetry.m_StreamRateHz, 100);
    EXPECT_EQ(static_cast<unsigned>(Status.m_Session.m_Position), 3u);
    EXPECT_EQ(static_cast<unsigned>(Status.m_Session.m_State), 128u);
    EXPECT_TRUE(Status.m_Session.IsActive());
}

// The status byte: sync mode in bits 0-2, flags in bits 3-4. A sync mode the table does not name is
// carried as received.
TEST(DeviceStatusReply, SyncModeAndFlagsAreCarriedAsReceived)
{
    struct ICase
    {
        unsigned m_StatusByte;
        unsigned m_SyncMode;
        unsigned m_Flags;
    };
    // 0x0C is 0000 1100, so the low three bits give 4 and the next two give 1. 0xFD is 1111 1101,
    // giving 5 and 3 with the top three bits ignored. 0x11 is 0001 0001, giving 1 and 2.
    for (ICase const Case : {ICase{0x07, 7, 0}, ICase{0x0C, 4, 1}, ICase{0xFD, 5, 3}, ICase{0x11, 1, 2}})
    {
        std::vector<std::byte> Payload = DeviceStatusPayload();
        // Only the first byte changes; the other 30 keep the payload complete, so the read still
        // succeeds.
        Payload[0] = static_cast<std::byte>(Case.m_StatusByte);
        ZEL::IKestrixDeviceStatus Status;
        ASSERT_EQ(MarshalDeviceStatusReply(*Answered(MarshalDeviceStatusCommand(), Payload), Status), ZEL::Result::Ok)
            << Case.m_StatusByte;
        EXPECT_EQ(static_cast<unsigned>(Status.m_Session.m_SyncMode), Case.m_SyncMode) << Case.m_StatusByte;
        EXPECT_EQ(static_cast<unsigned>(Status.m_Flags.UnderlyingValue()), Case.m_Flags) << Case.m_StatusByte;
    }
}

TEST(DeviceStatusReply, MissingModeWordsAreSkipped)
{
    // 27 bytes: no telemetry word; position and state come from the last two bytes.
    std::vector<std::byte> const Without = Join({Bytes({0x01, 0x64, 0x00, 0x00, 0x00}), SessionIdBytes(),
                                                 Bytes({0x01, 0x00, 0x00, 0x00}), Bytes({0x05, 0x02})});
    ZEL::IKestrixDeviceStatus Status;
    ASSERT_EQ(MarshalDeviceStatusReply(*Answered(MarshalDeviceStatusCommand(), Without), Status), ZEL::Result::Ok);
    EXPECT_EQ(Status.m_Session.m_OperationMode.m_AcquisitionMode.m_EnabledOutputs,
              ZEL::IBitFlags<ZEL::IKestrixAcquisitionMode::EEnableBit>(ZEL::IKestrixAcquisitionMode::EAccelerometer));
    // The one word present is taken as the acquisition word, and the telemetry mode keeps its
    // defaults. Position and state are still right because they are found from the end, at bytes
    // 25 and 26 here instead of 29 and 30.
    EXPECT_TRUE(Status.m_Session.m_OperationMode.m_TelemetryMode.m_Outputs.Empty());
    EXPECT_EQ(Status.m_Session.m_OperationMode.m_TelemetryMode.m_StreamRateHz, 0);
    EXPECT_EQ(static_cast<unsigned>(Status.m_Session.m_Position), 5u);
    EXPECT_EQ(static_cast<unsigned>(Status.m_Session.m_State), 2u);
    EXPECT_FLOAT_EQ(Status.m_BatteryRemaining, 1.0f);

    // 23 bytes: neither word.
    std::vector<std::byte> const Neither =
        Join({Bytes({0x00, 0x00, 0x00, 0x00, 0x00}), SessionIdBytes(), Bytes({0x07, 0x01})});
    ZEL::IKestrixDeviceStatus Bare;
    // Calls the payload reader directly, with no command or reply around the bytes. The record is
    // a new one, so the empty outputs can't be left over from the read before.
    ASSERT_EQ(MarshalDeviceStatusPayload(ZEL::ISpan<std::byte const>(Neither), Bare), ZEL::Result::Ok);
    EXPECT_TRUE(Bare.m_Session.m_OperationMode.m_AcquisitionMode.m_EnabledOutputs.Empty());
    EXPECT_EQ(static_cast<unsigned>(Bare.m_Session.m_Position), 7u);
    EXPECT_EQ(static_cast<unsigned>(Bare.m_Session.m_State), 1u);
}

// The status is read group by group, and each complete group is stored before a later one fails. A
// caller that gets EndOfData may therefore hold a partly filled record.
TEST(DeviceStatusReply, ShortGroupsFailAfterTheGroupsBeforeThem)
{
    std::vector<std::byte> const Full = DeviceStatusPayload();
    struct ICase
    {
        std::size_t m_Size;
        bool m_bStatusByte;
        bool m_bBattery;
        bool m_bStorage;
        bool m_bSessionId;
    };
    // The session id ends at byte 21, so 20 bytes leave it one short and it isn't stored. With 22
    // it is complete, but a single byte remains for position and state, and the read still fails.
    for (ICase const Case :
         {ICase{0, false, false, false, false}, ICase{1, true, false, false, false}, ICase{2, true, true, false, false},
          ICase{3, true, true, true, false}, ICase{20, true, true, true, false}, ICase{22, true, true, true, true}})
    {
        std::vector<std::byte> const Payload(Full.begin(), Full.begin() + static_cast<std::ptrdiff_t>(Case.m_Size));
        ZEL::IKestrixDeviceStatus Status;
        EXPECT_EQ(MarshalDeviceStatusPayload(ZEL::ISpan<std::byte const>(Payload), Status), ZEL::Result::EndOfData)
            << Case.m_Size;
        EXPECT_EQ(Status.m_Session.m_SyncMode == ZEL::EKestrixSyncMode::EHard, Case.m_bStatusByte) << Case.m_Size;
        EXPECT_EQ(Status.m_BatteryRemaining == 0.5f, Case.m_bBattery) << Case.m_Size;
        // Compared with zero because -0.56 has no exact float value, whereas 0.5 in the line above
        // does.
        EXPECT_EQ(Status.m_StorageUsed != 0.0f, Case.m_bStorage) << Case.m_Size;
        EXPECT_EQ(Status.m_Session.m_SessionId == SessionIdFixture(), Case.m_bSessionId) << Case.m_Size;
    }
}

TEST(SessionListReply, TwoCountsOrEndOfData)
{
    ZEL::IKestrixSessionListReply Reply;
    EXPECT_EQ(MarshalTransferSessionListReply(*Answered(MarshalTransferSessionListCommand(),
                                                        Bytes({0x05, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00})),
                                              Reply),
              ZEL::Result::Ok);
    EXPECT_EQ(Reply.m_SessionCount, 5);
    EXPECT_EQ(Reply.m_MaximumSessionCount, 32);
    EXPECT_EQ(
        MarshalTransferSessionListReply(
            *Answered(MarshalTransferSessionListCommand(), Bytes({0x05, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00})), Reply),
        ZEL::Result::EndOfData);
}

TEST(SessionTagReply, TheWholePayloadIsTheTag)
{
    // Starts with text so that the first read has to replace it rather than append to it.
    std::string Tag = "previous";
    EXPECT_EQ(MarshalGetSessionTagReply(
                  *Answered(MarshalGetSessionTagCommand(SessionIdFixture()), Bytes({0x61, 0x00, 0x62})), Tag),
              ZEL::Result::Ok);
    // Unlike the device info texts, a tag doesn't end at a NUL: all three bytes are kept. An empty
    // payload is a valid empty tag, so the next read succeeds and clears the string.
    EXPECT_EQ(Tag, std::string("a\0b", 3));
    EXPECT_EQ(MarshalGetSessionTagReply(*Answered(MarshalGetSessionTagCommand(SessionIdFixture()), {}), Tag),
              ZEL::Result::Ok);
    EXPECT_EQ(Tag, "");
}

TEST(TransferReplies, RecordCountOrEndOfData)
{
    ZEL::IKestrixSessionPreviewReply Preview;
    Preview.m_SessionId = SessionIdFixture();
    EXPECT_EQ(MarshalTransferSessionPreviewReply(
                  *Answered(MarshalTransferSessionPreviewCommand(SessionIdFixture()), Bytes({0x10, 0x27, 0x00, 0x00})),
                  Preview),
              ZEL::Result::Ok);
    // 0x10, 0x27 is 0x2710, which is 10000. The count is signed, so the four 0xFF bytes of the
    // data reply further down come back as -1.
    EXPECT_EQ(Preview.m_RecordCount, 10000);
    EXPECT_EQ(Preview.m_SessionId, SessionIdFixture()); // not read from the wire

    ZEL::IKestrixSessionDataReply Data;
    EXPECT_EQ(MarshalTransferSessionDataReply(*Answered(MarshalTransferSessionDataCommand(SessionIdFixture(), 0, 1),
                                                        Bytes({0xFF, 0xFF, 0xFF, 0xFF})),
                                              Data),
              ZEL::Result::Ok);
    EXPECT_EQ(Data.m_RecordCount, -1);
    EXPECT_EQ(Data.m_SessionId, ZEL::IKestrixUuid{});
    EXPECT_EQ(
        MarshalTransferSessionDataReply(
            *Answered(MarshalTransferSessionDataCommand(SessionIdFixture(), 0, 1), Bytes({0x01, 0x00, 0x00})), Data),
        ZEL::Result::EndOfData);
}

TEST(FindRecordReplies, FirstRequiredLastOptional)
{
    VPacket const Find =
        MarshalFindSessionRecordCommand(SessionIdFixture(), ZEL::ITick<16000000>(1), ZEL::ITick<16000000>(0));
    ZEL::IKestrixSessionRecordRangeReply Range;
    EXPECT_EQ(MarshalFindSessionRecordReply(*Answered(Find, Bytes({0x02, 0, 0, 0, 0x09, 0, 0, 0})), Range),
              ZEL::Result::Ok);
    EXPECT_EQ(Range.m_FirstRecord, 2);
    EXPECT_EQ(Range.m_LastRecord, 9);
    // Seven bytes hold the first record but only three bytes of the last. That still counts as
    // success, with -1 standing for the absent last record.
    EXPECT_EQ(MarshalFindSessionRecordReply(*Answered(Find, Bytes({0x03, 0, 0, 0, 0x09, 0, 0})), Range),
              ZEL::Result::Ok);
    EXPECT_EQ(Range.m_FirstRecord, 3);
    EXPECT_EQ(Range.m_LastRecord, -1);
    // Shows that a failed read does touch this record: with three bytes the first record turns
    // from 99 into 0. Callers can't count on the old value after EndOfData.
    Range.m_FirstRecord = 99;
    EXPECT_EQ(MarshalFindSessionRecordReply(*Answered(Find, Bytes({0x03, 0, 0})), Range), ZEL::Result::EndOfData);
    EXPECT_EQ(Range.m_FirstRecord, 0);

    VPacket const Sync = MarshalFindSessionSyncRecordRangeCommand(SessionIdFixture(), 1, 2);
    ZEL::IKestrixSessionRecordRangeReply SyncRange;
    EXPECT_EQ(MarshalFindSessionSyncRecordRangeReply(*Answered(Sync, Bytes({0x04, 0, 0, 0, 0x06, 0, 0, 0})), SyncRange),
              ZEL::Result::Ok);
    EXPECT_EQ(SyncRange.m_FirstRecord, 4);
    EXPECT_EQ(SyncRange.m_LastRecord, 6);
    // The sync range needs both numbers. The same seven-byte length that the other reader accepts
    // fails here, and the first record stays 4 instead of becoming the 5 in the payload.
    EXPECT_EQ(MarshalFindSessionSyncRecordRangeReply(*Answered(Sync, Bytes({0x05, 0, 0, 0, 0x07, 0, 0})), SyncRange),
              ZEL::Result::EndOfData);
    EXPECT_EQ(SyncRange.m_FirstRecord, 4);
}

TEST(ConnectionParameters, NegotiatedAndPeripheralPreferred)
{
    ZEL::IKestrixConnectionParameters Parameters;
    EXPECT_EQ(MarshalGetNegotiatedConnectionParametersReply(*Answered(MarshalGetNegotiatedConnectionParametersCommand(),
                                                                      Bytes({0x06, 0x00, 0x0C, 0x00, 0x90, 0x01})),
                                                            Parameters),
              ZEL::Result::Ok);
    EXPECT_EQ(Parameters.m_MinimumInterval.count(), 6);
    EXPECT_EQ(Parameters.m_MaximumInterval.count(), 12);
    EXPECT_EQ(Parameters.m_SupervisionTimeout.count(), 400);
    // Intervals count in steps of 1.25 ms, so 6 steps are 7500 microseconds. A change of the
    // duration type's period would show up here, though the raw counts above would still match.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(Parameters.m_MinimumInterval).count(), 7500);
    EXPECT_EQ(MarshalGetNegotiatedConnectionParametersReply(
                  *Answered(MarshalGetNegotiatedConnectionParametersCommand(), Bytes({0x07, 0x00, 0x0D, 0x00, 0x91})),
                  Parameters),
              ZEL::Result::EndOfData);
    // The five bytes held a complete new minimum interval of 7, but the timeout was cut, so the
    // earlier 6 stays.
    EXPECT_EQ(Parameters.m_MinimumInterval.count(), 6);

    // This layout has two more bytes than the negotiated one, the 0x77 pair between the maximum
    // interval and the timeout. A reader that didn't step over them would take 0x7777 as the
    // timeout instead of 0x012C, which is 300.
    std::vector<std::byte> const Preferred = Bytes({0x08, 0x00, 0x10, 0x00, 0x77, 0x77, 0x2C, 0x01});
    ZEL::IKestrixConnectionParameters FromPreferred;
    EXPECT_EQ(MarshalPeripheralPreferredConnectionParameters(ZEL::ISpan<std::byte const>(Preferred), FromPreferred),
              ZEL::Result::Ok);
    EXPECT_EQ(FromPreferred.m_MinimumInterval.count(), 8);
    EXPECT_EQ(FromPreferred.m_MaximumInterval.count(), 16);
    EXPECT_EQ(FromPreferred.m_PeripheralLatency, 0); // skipped
    EXPECT_EQ(FromPreferred.m_SupervisionTimeout.count(), 300);
    EXPECT_EQ(MarshalPeripheralPreferredConnectionParameters(
                  ZEL::ISpan<std::byte const>(Preferred.data(), Preferred.size() - 1), FromPreferred),
              ZEL::Result::EndOfData);
}

TEST(BluetoothStatus, ReplyAndNotificationReadBitOneAsEnabledAndBitZeroAsActive)
{
    struct ICase
    {
        unsigned m_Byte;
        bool m_bEnabled;
        bool m_bActive;
    };
    // 0xFC sets every bit except the two that matter, so both answers must be false.
    for (ICase const Case :
         {ICase{0x02, true, false}, ICase{0x01, false, true}, ICase{0x03, true, true}, ICase{0xFC, false, false}})
    {
        ZEL::IKestrixBluetoothInfo Reply;
        EXPECT_EQ(MarshalGetBleStatusReply(*Answered(MarshalGetBleStatusCommand(), Bytes({Case.m_Byte})), Reply),
                  ZEL::Result::Ok);
        EXPECT_EQ(Reply.m_Enabled, Case.m_bEnabled) << Case.m_Byte;
        EXPECT_EQ(Reply.m_Active, Case.m_bActive) << Case.m_Byte;

        ZEL::IKestrixBluetoothInfo Notified;
        // The notification brings its own four-byte header: type 0x42, id 0, then the payload size
        // of 1 with its low byte first. The status byte behind it must decode exactly as in the
        // reply.
        EXPECT_EQ(MarshalBleStatusNotify(VPacket(Bytes({0x42, 0x00, 0x01, 0x00, Case.m_Byte})), Notified),
                  ZEL::Result::Ok);
        EXPECT_FALSE(Notified != Reply);
    }
    ZEL::IKestrixBluetoothInfo Info;
    EXPECT_EQ(MarshalGetBleStatusReply(*Answered(MarshalGetBleStatusCommand(), {}), Info), ZEL::Result::EndOfData);
    // A notification answers no command, so an id other than 0 is refused. The next two lines try
    // a wrong type and a payload of size 0.
    EXPECT_EQ(MarshalBleStatusNotify(VPacket(Bytes({0x42, 0x03, 0x01, 0x00, 0x02})), Info), ZEL::Result::InvalidId);
    EXPECT_EQ(MarshalBleStatusNotify(VPacket(Bytes({0x41, 0x00, 0x01, 0x00, 0x02})), Info), ZEL::Result::InvalidType);
    EXPECT_EQ(MarshalBleStatusNotify(VPacket(Bytes({0x42, 0x00, 0x00, 0x00})), Info), ZEL::Result::EndOfData);
    // The two refused notifications carried 0x02, which would have set this flag, so it also shows
    // that they were turned down before anything was stored.
    EXPECT_FALSE(Info.m_Enabled);
}
