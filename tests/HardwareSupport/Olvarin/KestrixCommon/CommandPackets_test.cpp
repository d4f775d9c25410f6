// Command packets, byte for byte against fixtures written from the payload tables.
#include "ByteFixtures.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"

#include <gtest/gtest.h>

using namespace KestrixCommon;
using namespace KestrixCommonTest;

namespace
{
// One row of the builder table. The packet is built while the table is being initialised, so all
// the builders have run before the first comparison.
struct ICommandCase
{
    char const* m_pName;
    VPacket m_Packet;
    std::vector<std::byte> m_Expected;
};

// Acquisition: accelerometer only; telemetry: the accelerometer streamed (bit 62 set).
ZEL::IKestrixOperationMode SmallOperationMode()
{
    ZEL::IKestrixOperationMode Mode;
    // In the START_SESSION fixture these settings give the eight bytes after the session id, 01 00
    // 00 00 01 00 00 40. Bit 62 of that little-endian value is the 0x40 in its last byte.
    Mode.m_AcquisitionMode.m_EnabledOutputs = ZEL::IKestrixAcquisitionMode::EAccelerometer;
    Mode.m_TelemetryMode.m_Outputs = ZEL::EKestrixOutput::EAccelerometer;
    return Mode;
}
} // namespace

// Each packet starts with four bytes: the message type, the message id, which stays 0 until
// SetMessageId is called, and the payload length as a little-endian u16. START_SESSION has length
// 0x28 = 40: 16 for the session id, 8 + 8 + 1 for the modes, 2 for the duration, 2 for the tag
// length and 3 for "tag".
TEST(CommandPackets, EveryBuilderMatchesItsFixture)
{
    ZEL::IKestrixUuid const Id = SessionIdFixture();
    // The values go out as raw counts in little-endian u16: 6 as 06 00, 12 as 0C 00 and 400 =
    // 0x0190 as 90 01. After the leading option byte that makes the 7 payload bytes of
    // SET_CONFIG_OPTION. The odd latency value would stand out if it slipped into the packet.
    ZEL::IKestrixConnectionParameters Parameters;
    Parameters.m_MinimumInterval = ZEL::IKestrixConnectionParameters::TInterval(6);
    Parameters.m_MaximumInterval = ZEL::IKestrixConnectionParameters::TInterval(12);
    Parameters.m_PeripheralLatency = 0x7777; // never sent
    Parameters.m_SupervisionTimeout = ZEL::IKestrixConnectionParameters::TSupervisionTimeout(400);

    // The FIND_SESSION_RECORD rows fix when the end is sent. An end of 0 is left out, giving 16 +
    // 8 = 24 = 0x18 payload bytes instead of 32 = 0x20. The tick builder does send a negative end,
    // -2 as FE followed by seven FF, while the legacy builder leaves out each end that is not
    // positive. Multi-byte numbers are little-endian throughout, such as 300 seconds = 0x012C as
    // 2C 01.
    ICommandCase const Cases[] = {
        {"GET_DEVICE_INFO", MarshalDeviceInfoCommand(), Bytes({0x00, 0x00, 0x00, 0x00})},
        {"GET_DEVICE_STATUS", MarshalDeviceStatusCommand(), Bytes({0x02, 0x00, 0x00, 0x00})},
        {"SET_SYNC_MODE off", MarshalSetSyncModeOffCommand(), Bytes({0x0A, 0x00, 0x01, 0x00, 0x00})},
        {"SET_SYNC_MODE simple", MarshalSetSyncModeSimpleCommand(true), Bytes({0x0A, 0x00, 0x02, 0x00, 0x01, 0x01})},
        {"SET_SYNC_MODE hard", MarshalSetSyncModeHardCommand(0x1234, 0x5678, 0x9A, std::chrono::seconds(300)),
         Bytes({0x0A, 0x00, 0x08, 0x00, 0x02, 0x34, 0x12, 0x78, 0x56, 0x9A, 0x2C, 0x01})},
        {"START_SESSION", MarshalStartSessionCommand(Id, SmallOperationMode(), std::chrono::seconds(0x0102), "tag"),
         Join({Bytes({0x10, 0x00, 0x28, 0x00}), SessionIdBytes(),
               Bytes({0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x40}), Repeat(0x00, 8), Bytes({0x00}),
               Bytes({0x02, 0x01}), Bytes({0x03, 0x00}), Bytes({0x74, 0x61, 0x67})})},
        {"STOP_SESSION", MarshalStopSessionCommand("abc"),
         Bytes({0x13, 0x00, 0x05, 0x00, 0x03, 0x00, 0x61, 0x62, 0x63})},
        {"SET_SESSION_TAG", MarshalSetSessionTagCommand(Id, "xy"),
         Join({Bytes({0x15, 0x00, 0x12, 0x00}), SessionIdBytes(), Bytes({0x78, 0x79})})},
        {"GET_SESSION_LIST", MarshalTransferSessionListCommand(), Bytes({0x18, 0x00, 0x00, 0x00})},
        {"GET_SESSION_TAG", MarshalGetSessionTagCommand(Id), Join({Bytes({0x1B, 0x00, 0x10, 0x00}), SessionIdBytes()})},
        {"GET_SESSION_PREVIEW", MarshalTransferSessionPreviewCommand(Id),
         Join({Bytes({0x1D, 0x00, 0x10, 0x00}), SessionIdBytes()})},
        {"GET_SESSION_DATA", MarshalTransferSessionDataCommand(Id, 5, -1),
         Join({Bytes({0x20, 0x00, 0x18, 0x00}), SessionIdBytes(),
               Bytes({0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})})},
        {"FIND_SESSION_RECORD without end",
         MarshalFindSessionRecordCommand(Id, ZEL::ITick<16000000>(0x0102030405060708), ZEL::ITick<16000000>(0)),
         Join({Bytes({0x23, 0x00, 0x18, 0x00}), SessionIdBytes(),
               Bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})})},
        {"FIND_SESSION_RECORD with end",
         MarshalFindSessionRecordCommand(Id, ZEL::ITick<16000000>(1), ZEL::ITick<16000000>(-2)),
         Join({Bytes({0x23, 0x00, 0x20, 0x00}), SessionIdBytes(), Bytes({0x01, 0, 0, 0, 0, 0, 0, 0}),
               Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})})},
        {"FIND_SESSION_RECORD legacy, negative end", MarshalLegacyFindSessionRecordCommand(Id, 1, -5),
         Join({Bytes({0x23, 0x00, 0x18, 0x00}), SessionIdBytes(), Bytes({0x01, 0, 0, 0, 0, 0, 0, 0})})},
        {"FIND_SESSION_RECORD legacy, zero end", MarshalLegacyFindSessionRecordCommand(Id, 1, 0),
         Join({Bytes({0x23, 0x00, 0x18, 0x00}), SessionIdBytes(), Bytes({0x01, 0, 0, 0, 0, 0, 0, 0})})},
        {"FIND_SESSION_RECORD legacy, end", MarshalLegacyFindSessionRecordCommand(Id, 1, 1),
         Join({Bytes({0x23, 0x00, 0x20, 0x00}), SessionIdBytes(), Bytes({0x01, 0, 0, 0, 0, 0, 0, 0}),
               Bytes({0x01, 0, 0, 0, 0, 0, 0, 0})})},
        {"FIND_SESSION_SYNC_RECORD_RANGE", MarshalFindSessionSyncRecordRangeCommand(Id, 3, 4),
         Join({Bytes({0x25, 0x00, 0x18, 0x00}), SessionIdBytes(), Bytes({0x03, 0, 0, 0, 0x04, 0, 0, 0})})},
        {"BLUETOOTH_ENABLE on", MarshalBluetoothEnableCommand(true), Bytes({0x27, 0x00, 0x01, 0x00, 0x01})},
        {"BLUETOOTH_ENABLE off", MarshalBluetoothEnableCommand(false), Bytes({0x27, 0x00, 0x01, 0x00, 0x00})},
        {"GET_CONFIG_OPTION", MarshalGetNegotiatedConnectionParametersCommand(), Bytes({0x29, 0x00, 0x01, 0x00, 0x02})},
        {"SET_CONFIG_OPTION", MarshalSetConnectionParametersCommand(Parameters),
         Bytes({0x2B, 0x00, 0x07, 0x00, 0x01, 0x06, 0x00, 0x0C, 0x00, 0x90, 0x01})},
        {"CANCEL_TRANSFER", MarshalCancelTransferCommand(), Bytes({0x30, 0x00, 0x00, 0x00})},
        {"DELETE_ALL_SESSIONS", MarshalDeleteAllSessionsCommand(), Bytes({0x32, 0x00, 0x00, 0x00})},
        {"FACTORY_SET_ASSEMBLY_SN", MarshalFactorySetAssemblySerialNumberCommand(0x01020304, 0x0A0B0C0D),
         Bytes({0x36, 0x00, 0x08, 0x00, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A})},
        {"FACTORY_ENTER_SHIP_MODE", MarshalFactoryEnterShipModeCommand(0xDEADBEEF),
         Bytes({0x3C, 0x00, 0x04, 0x00, 0xEF, 0xBE, 0xAD, 0xDE})},
        {"FACTORY_REBOOT", MarshalFactoryRebootCommand(0x11223344, ZEL::EKestrixRebootType::EApplication),
         Bytes({0x3E, 0x00, 0x05, 0x00, 0x44, 0x33, 0x22, 0x11, 0x01})},
        {"GET_BLE_STATUS", MarshalGetBleStatusCommand(), Bytes({0x40, 0x00, 0x00, 0x00})},
    };
    for (ICommandCase const& rCase : Cases)
    {
        // The case name goes into the failure text because one loop serves all the rows, and a
        // mismatch does not stop the rows after it.
        EXPECT_EQ(Octets(rCase.m_Packet.Data()), Octets(rCase.m_Expected)) << rCase.m_pName;
        EXPECT_TRUE(rCase.m_Packet.IsValid()) << rCase.m_pName;
    }
}

TEST(CommandPackets, TextsAreCutToTheLongestTag)
{
    std::string const Long(5000, 'q');
    VPacket const Stop = MarshalStopSessionCommand(Long);
    // Four header bytes, the two-byte text length and the 4012 text bytes that are left of the
    // 5000.
    ASSERT_EQ(Stop.Data().size(), 4u + 2 + 4012);
    // Both lengths must describe the cut text: the payload is 4014 = 0x0FAE bytes and the text
    // 4012 = 0x0FAC. A length taken before the cut would promise bytes that the packet does not
    // hold.
    EXPECT_EQ(Octets(std::vector<std::byte>(Stop.Data().begin(), Stop.Data().begin() + 6)),
              Octets(Bytes({0x13, 0x00, 0xAE, 0x0F, 0xAC, 0x0F})));
    EXPECT_EQ(std::to_integer<char>(Stop.Data().back()), 'q');

    // This packet has no text length field; the tag is whatever follows the 16 id bytes, so only
    // the payload size shows the cut.
    VPacket const Tag = MarshalSetSessionTagCommand(SessionIdFixture(), Long);
    EXPECT_EQ(Tag.Payload().size(), 16u + 4012);

    // The fixed part is 37 bytes, with the text length in its last two, at offsets 35 and 36. The
    // payload is larger here than in the other two packets, which shows that the limit applies to
    // the text and not to the packet.
    VPacket const Start = MarshalStartSessionCommand(SessionIdFixture(), {}, std::chrono::seconds(1), Long);
    EXPECT_EQ(Start.Payload().size(), 37u + 4012);
    EXPECT_EQ(Octets(std::vector<std::byte>(Start.Payload().begin() + 35, Start.Payload().begin() + 37)),
              Octets(Bytes({0xAC, 0x0F})));
}

TEST(CommandPackets, EmptyTextsSendOnlyTheFixedPart)
{
    // A default view has no pointer at all: nothing may be copied from it.
    EXPECT_EQ(Octets(MarshalStopSessionCommand(std::string_view()).Data()),
              Octets(Bytes({0x13, 0x00, 0x02, 0x00, 0x00, 0x00})));
    // Only the session id is left, without a length field or a terminator for the missing text.
    EXPECT_EQ(MarshalSetSessionTagCommand(SessionIdFixture(), std::string_view()).Payload().size(), 16u);
    VPacket const Start =
        MarshalStartSessionCommand(SessionIdFixture(), {}, std::chrono::seconds(1), std::string_view());
    // The size has to be right before the slice from offset 33 is taken, hence an assertion that
    // ends the test.
    ASSERT_EQ(Start.Payload().size(), 37u);
    // The last four bytes are the duration, 1 second as 01 00, and a text length of 0.
    EXPECT_EQ(Octets(std::vector<std::byte>(Start.Payload().begin() + 33, Start.Payload().end())),
              Octets(Bytes({0x01, 0x00, 0x00, 0x00})));
}

TEST(CommandPackets, SessionDurationsAreCappedToSixteenBits)
{
    struct ICase
    {
        // Wider than the 16-bit field, and signed, so that values on both sides of its range reach
        // the builder unchanged.
        long long m_Seconds;
        unsigned m_Low;
        unsigned m_High;
    };
    // Values outside the range must be clamped, not cut to their low bits. 100000 = 0x186A0 would
    // otherwise be sent as 0x86A0, which is 34464 seconds, and -1 as 0xFFFF, the longest duration
    // instead of none. 65534 and 65535 check that the cap does not start one too early.
    for (ICase const Case : {ICase{100000, 0xFF, 0xFF}, ICase{65535, 0xFF, 0xFF}, ICase{65534, 0xFE, 0xFF},
                             ICase{0, 0x00, 0x00}, ICase{-1, 0x00, 0x00}})
    {
        VPacket const Start =
            MarshalStartSessionCommand(SessionIdFixture(), {}, std::chrono::seconds(Case.m_Seconds), "");
        // The duration sits at offsets 33 and 34, after the 16 id bytes and the 17 mode bytes.
        EXPECT_EQ(Octets(std::vector<std::byte>(Start.Payload().begin() + 33, Start.Payload().begin() + 35)),
                  Octets(Bytes({Case.m_Low, Case.m_High})))
            << Case.m_Seconds;
    }
}
