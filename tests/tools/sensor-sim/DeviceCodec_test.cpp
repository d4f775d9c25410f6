// The emulator's device-side codecs against literal byte fixtures written from the protocol's layout tables. Session
// ids are the product's protocol tests' own fixture, so that the two sides share its bytes.
#include "TestBytes.h"
#include "tests/HardwareSupport/Olvarin/KestrixCommon/ByteFixtures.h"

#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"
#include "tools/sensor-sim/Codec/CommandDecoders.h"
#include "tools/sensor-sim/Codec/DevicePackets.h"
#include "tools/sensor-sim/Codec/DevicePayloads.h"
#include "tools/sensor-sim/Codec/DeviceWords.h"
#include "tools/sensor-sim/Codec/RecordSamples.h"

#include <gtest/gtest.h>

namespace
{
using namespace SensorSim;
using KestrixCommonTest::SessionIdBytes;
using KestrixCommonTest::SessionIdFixture;
using SensorSimTest::Concat;
using SensorSimTest::Hex;
using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;

// Accelerometer and gyroscope at rate code 4 (divisor 1), high-g at code 3: word 0x000068a3.
ZEL::IKestrixAcquisitionMode LowGMode()
{
    // Counted from bit 0, the word 0x000068a3 that the tests expect splits into 3 for the two
    // low-g sensors in bits 0-2, rate code 4 in bits 3-6, divisor 1 in bits 7-10, the high-g
    // enable in bit 11 and high-g code 3 in bits 13-14.
    ZEL::IKestrixAcquisitionMode mode;
    mode.m_EnabledOutputs = EBit::EAccelerometer | EBit::EGyroscope | EBit::EHighG;
    mode.m_OutputRate = ZEL::EKestrixOutputRate::E225Hz;
    mode.m_MagnetometerDivisor = 1;
    mode.m_HighGOutputRate = ZEL::EKestrixHighGOutputRate::EBaseQuarter;
    return mode;
}

// Accelerometer, gyroscope, magnetometer at code 10, high-g base 1600 Hz, quaternions at 100 Hz: word 0x00c81057.
ZEL::IKestrixAcquisitionMode QuaternionMode()
{
    // EQuaternion has no bit of its own in the word: it shows only as a rate above zero, here 100
    // shifted left by 17, which is 0x00c80000. The low half 0x1057 is 7 for the three sensors,
    // code 10 from bit 3 and the 1600 Hz base in bit 12.
    ZEL::IKestrixAcquisitionMode mode;
    mode.m_EnabledOutputs = EBit::EAccelerometer | EBit::EGyroscope | EBit::EMagnetometer | EBit::EQuaternion;
    mode.m_OutputRate = ZEL::EKestrixOutputRate::E102Hz;
    mode.m_HighGBase1600Hz = true;
    mode.m_QuaternionRate = 100;
    return mode;
}

ZEL::IKestrixTelemetryMode Telemetry()
{
    // These settings give the word 0xc0648081: the two outputs and the threshold fill the low
    // half, the stream rate 100 (0x64) starts at bit 16, and the top byte 0xc0 holds bit 30, set
    // because there are outputs, and m_Flag in bit 31.
    ZEL::IKestrixTelemetryMode mode;
    mode.m_Outputs = ZEL::EKestrixOutput::EAccelerometer | ZEL::EKestrixOutput::EHighGAccelerometer;
    mode.m_HighGThresholdG = 8;
    mode.m_StreamRateHz = 100;
    mode.m_Flag = true;
    return mode;
}

// Runs a decoder on bytes held by a temporary.
template <class TDecoder>
auto Decode(TDecoder i_Decoder, std::vector<std::byte> const& i_rBytes)
{
    // A temporary passed as i_rBytes dies at the end of the caller's full expression, while the
    // tests read the decoded fields in later statements. A decoder's result must therefore own its
    // data, such as a tag's text, and not point into the payload.
    return i_Decoder(TPayload(i_rBytes.data(), i_rBytes.size()));
}

// Puts a word through the writer the payloads use, so that the tests compare bytes in wire order,
// lowest first: 0x000068a3 becomes a3 68 00 00.
std::vector<std::byte> Little32(std::uint32_t i_Word)
{
    VByteWriter writer;
    writer.Put(i_Word);
    return writer.Take();
}

// Checks the encoders alone against literal bytes. A round trip through the decoders would miss a
// bit position that both sides had wrong in the same way.
TEST(DeviceWords, MatchTheBitTables)
{
    EXPECT_EQ(Little32(EncodeAcquisitionWord(LowGMode())), Hex("a3 68 00 00"));
    EXPECT_EQ(Little32(EncodeAcquisitionWord(QuaternionMode())), Hex("57 10 c8 00"));
    EXPECT_EQ(Little32(EncodeTelemetryWord(Telemetry())), Hex("81 80 64 c0"));
    ZEL::IKestrixTelemetryMode silent;
    // 562 is 0x232 and needs more than eight bits, so this also checks that the stream rate runs
    // on into the word's top byte.
    silent.m_StreamRateHz = 562;
    EXPECT_EQ(Little32(EncodeTelemetryWord(silent)), Hex("00 00 32 02")); // bit 30 clear without outputs
    // The sync value sits above three mode bits: 1005 * 8 = 8040 = 0x1f68, and hard mode adds 2,
    // which gives 0x1f6a.
    EXPECT_EQ(Little32(EncodeSyncWord(ZEL::EKestrixSyncMode::EHard, 1005)), Hex("6a 1f 00 00"));
}

// The reverse direction, from literal words rather than encoder output, so that a fault in an
// encoder cannot hide one in a decoder. The last word has its whole low byte set and must still
// decode to no outputs.
TEST(DeviceWords, DecodeWhatTheHostWrites)
{
    ZEL::IKestrixAcquisitionMode const Mode = DecodeAcquisitionWord(0x00c81057);
    EXPECT_EQ(Mode.m_EnabledOutputs, QuaternionMode().m_EnabledOutputs); // a quaternion rate adds EQuaternion
    EXPECT_EQ(Mode.m_OutputRate, ZEL::EKestrixOutputRate::E102Hz);
    EXPECT_TRUE(Mode.m_HighGBase1600Hz);
    EXPECT_EQ(Mode.m_QuaternionRate, 100);
    ZEL::IKestrixTelemetryMode const Streamed = DecodeTelemetryWord(0xc0648081);
    EXPECT_EQ(Streamed.m_Outputs, Telemetry().m_Outputs);
    EXPECT_EQ(Streamed.m_HighGThresholdG, 8);
    EXPECT_EQ(Streamed.m_StreamRateHz, 100);
    EXPECT_TRUE(Streamed.m_Flag);
    EXPECT_TRUE(DecodeTelemetryWord(0x000000ff).m_Outputs.Empty()); // telemetry off: bit 30 clear
}

// Offsets 0 address, 8 hardware revision, 12 firmware (40), 52 assembly serial, 56 board serial, 60 serial (12).
constexpr char const* DEVICE_INFO = "08 07 06 05 04 03 02 01 | 05 00 00 00"
                                    "| 31 30 2e 32 2e 33 2d 73 69 6d 00 00 00 00 00 00 00 00 00 00"
                                    "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                    "| 2a a3 e1 11 | 2a e1 f5 05 | 53 4e 30 30 30 30 34 32 00 00 00 00";

// The record behind DEVICE_INFO. The address has eight different bytes, so a wrong byte order
// shows at once; 300000042 is 0x11e1a32a and 100000042 is 0x05f5e12a. Both texts are shorter than
// their fields, which checks the zero padding.
ZEL::IKestrixDeviceInfo DeviceInfo()
{
    ZEL::IKestrixDeviceInfo info;
    info.m_DeviceAddress = 0x0102030405060708;
    info.m_HardwareRevision = 5;
    info.m_FirmwareVersion = "10.2.3-sim";
    info.m_AssemblySerialNumber = 300000042;
    info.m_BoardSerialNumber = 100000042;
    info.m_SerialNumber = "SN000042";
    return info;
}

TEST(DevicePayloads, DeviceInfo)
{
    ZEL::IKestrixDeviceInfo info = DeviceInfo();
    EXPECT_EQ(DeviceInfoPayload(info), Hex(DEVICE_INFO));
    info.m_SerialNumber = "SN0123456789XY"; // longer than its 12 bytes: cut, no NUL
    std::vector<std::byte> const Payload = DeviceInfoPayload(info);
    // The size is asserted before the next line takes iterators from offset 60: 8 + 4 + 40 + 4 + 4
    // + 12 = 72 bytes. An overlong serial must not lengthen the payload.
    ASSERT_EQ(Payload.size(), 72u);
    EXPECT_EQ(std::vector<std::byte>(Payload.begin() + 60, Payload.end()), Hex("53 4e 30 31 32 33 34 35 36 37 38 39"));
}

// Sync mode 2 and flag bit 4, battery 80 %, storage 4 %, u16, session id, acquisition and telemetry words,
// position, state.
std::vector<std::byte> DeviceStatusFixture()
{
    return Concat({Hex("12 | 50 | 04 | 00 00"), SessionIdBytes(), Hex("a3 68 00 00 | 81 80 64 c0 | 07 | 01")});
}

// The record behind DeviceStatusFixture. The flag and the sync mode share the first byte, 0x10 |
// 0x02 = 0x12. The fractions become whole percents; 0.04f lies slightly below 0.04, so cutting the
// exact product instead of rounding it would give 3 and not 4.
ZEL::IKestrixDeviceStatus DeviceStatus()
{
    ZEL::IKestrixDeviceStatus status;
    status.m_Flags = ZEL::EKestrixBitFlags::EStatusFlag1;
    status.m_BatteryRemaining = 0.8f;
    status.m_StorageUsed = 0.04f;
    status.m_Session.m_SessionId = SessionIdFixture();
    status.m_Session.m_SyncMode = ZEL::EKestrixSyncMode::EHard;
    status.m_Session.m_OperationMode = {LowGMode(), Telemetry()};
    status.m_Session.m_Position = ZEL::EKestrixDevicePosition(7);
    status.m_Session.m_State = ZEL::EKestrixSessionState(1);
    return status;
}

TEST(DevicePayloads, DeviceStatus)
{
    EXPECT_EQ(DeviceStatusPayload(DeviceStatus()), DeviceStatusFixture());
}

// The record behind SessionInfoFixture. Time format 3 keeps the times in 16 MHz ticks, so 1000000
// is written as it stands (40 42 0f). The sync mode is not set here: SessionInfoPayload takes it
// as a separate argument.
ZEL::IKestrixSessionInfo SessionInfo()
{
    ZEL::IKestrixSessionInfo info;
    info.m_HeaderValue = 7;
    info.m_SessionId = SessionIdFixture();
    info.m_AcquisitionMode = LowGMode();
    info.m_StartTick = ZEL::ITick<16000000>(1000000);
    info.m_EndTick = ZEL::ITick<16000000>(17000000);
    info.m_RecordCount = 123;
    info.m_Position = ZEL::EKestrixDevicePosition(2);
    info.m_TimeFormat = 3;
    return info;
}

// Header value, session id, acquisition word, u32, start, end, record count, trailing value, position, sync mode,
// time format.
std::vector<std::byte> SessionInfoFixture()
{
    return Concat({Hex("07 00 00 00"), SessionIdBytes(),
                   Hex("a3 68 00 00 | 00 00 00 00 | 40 42 0f 00 00 00 00 00 | 40 66 03 01 00 00 00 00"
                       "| 7b 00 00 00 | 00 00 00 00 | 02 | 02 | 03")});
}

TEST(DevicePayloads, SessionInfoInTicksAndInMicroseconds)
{
    ZEL::IKestrixSessionInfo info = SessionInfo();
    EXPECT_EQ(SessionInfoPayload(info, ZEL::EKestrixSyncMode::EHard), SessionInfoFixture());
    // Time format 1 makes the payload carry microseconds, 16 ticks each: 16000000 ticks become
    // 1000000 and 32000000 become 2000000. The start bytes thus equal those of the tick case above
    // although the tick counts differ; the end bytes tell the two conversions apart.
    info.m_TimeFormat = 1;
    info.m_StartTick = ZEL::ITick<16000000>(16000000);
    info.m_EndTick = ZEL::ITick<16000000>(32000000);
    EXPECT_EQ(SessionInfoPayload(info, ZEL::EKestrixSyncMode::EOff),
              Concat({Hex("07 00 00 00"), SessionIdBytes(),
                      Hex("a3 68 00 00 | 00 00 00 00 | 40 42 0f 00 00 00 00 00 | 80 84 1e 00 00 00 00 00"
                          "| 7b 00 00 00 | 00 00 00 00 | 02 | 00 | 01")}));
}

// The record behind RecordHeaderFixture. Both times need more than 32 bits, so a writer that cut
// them to four bytes would fail. The byte count is not set here; it is passed to
// AppendRecordHeader separately.
ZEL::IKestrixRecordHeader RecordHeader()
{
    ZEL::IKestrixRecordHeader header;
    header.m_SessionId = SessionIdFixture();
    header.m_AcquisitionMode = LowGMode();
    header.m_SyncMode = ZEL::EKestrixSyncMode::EHard;
    header.m_SyncValue = 1005;
    header.m_RecordType = ZEL::EKestrixRecordType::EHardSync;
    header.m_Position = ZEL::EKestrixDevicePosition(1);
    header.m_RecordSampleCount = 8;
    header.m_StartTick = ZEL::ITick<16000000>(0x123456789);
    header.m_EndTick = ZEL::ITick<16000000>(0x1234567f9);
    return header;
}

// Session id, i32, acquisition word, sync word, type, position, sample count, start, end, i32, i16, i32, byte count.
std::vector<std::byte> RecordHeaderFixture()
{
    return Concat({SessionIdBytes(), Hex("00 00 00 00 | a3 68 00 00 | 6a 1f 00 00 | 19 | 01 | 08 00"
                                         "| 89 67 45 23 01 00 00 00 | f9 67 45 23 01 00 00 00 | 00 00 00 00 | 00 00"
                                         "| 00 00 00 00 | e8 00")});
}

TEST(DevicePayloads, RecordHeaderInTicksAndInMicroseconds)
{
    ZEL::IKestrixRecordHeader header = RecordHeader();
    VByteWriter modern;
    // 232 is the payload size for the header's eight samples: a hard-sync payload has 8 leading
    // bytes and 28 for each record, 8 + 8 * 28 = 232 = 0xe8.
    AppendRecordHeader(modern, header, 232);
    EXPECT_EQ(modern.Bytes(), RecordHeaderFixture());
    // The older generation: no sync word, times in microseconds.
    header.m_RecordType = ZEL::EKestrixRecordType::ELowG6x;
    // 60 samples of two three-axis vectors take 60 * 12 = 720 bytes, 0x02d0 in the header's last
    // field. The header still holds hard sync and the value 1005 from before, so the zero sync
    // word expected below follows from the record type alone.
    header.m_RecordSampleCount = 60;
    // 1600 and 3200 ticks are 100 and 200 microseconds, the 64 and c8 in the expected bytes. The
    // record type selects this unit, since a record header has no time format field.
    header.m_StartTick = ZEL::ITick<16000000>(1600);
    header.m_EndTick = ZEL::ITick<16000000>(3200);
    VByteWriter legacy;
    AppendRecordHeader(legacy, header, 720);
    EXPECT_EQ(legacy.Bytes(), Concat({SessionIdBytes(), Hex("00 00 00 00 | a3 68 00 00 | 00 00 00 00 | 07 | 01"
                                                            "| 3c 00 | 64 00 00 00 00 00 00 00"
                                                            "| c8 00 00 00 00 00 00 00 | 00 00 00 00 | 00 00"
                                                            "| 00 00 00 00 | d0 02")}));
}

// One table for the replies that are a few bytes long. The cases pin what is easy to swap or drop:
// -1 as a signed count gives four ff bytes, a range without its last record is four bytes and not
// eight, and the first Bluetooth member is bit 1 while the second is bit 0.
TEST(DevicePayloads, SmallReplies)
{
    struct ICase
    {
        char const* m_pName;
        std::vector<std::byte> m_Payload;
        char const* m_pExpected;
    };
    ZEL::IKestrixConnectionParameters parameters;
    parameters.m_MinimumInterval = ZEL::IKestrixConnectionParameters::TInterval(24);
    parameters.m_MaximumInterval = ZEL::IKestrixConnectionParameters::TInterval(40);
    parameters.m_SupervisionTimeout = ZEL::IKestrixConnectionParameters::TSupervisionTimeout(400);
    // The payloads are built while this array is initialised, so the connection parameters must be
    // filled in before it; later changes to them would not reach the case.
    ICase const Cases[] = {
        {"session list", SessionListReplyPayload({2, 64}), "02 00 00 00 | 40 00 00 00"},
        {"record count", RecordCountPayload(-1), "ff ff ff ff"},
        {"range with last", RecordRangePayload({5, 9}, true), "05 00 00 00 | 09 00 00 00"},
        {"range, first only", RecordRangePayload({5, 9}, false), "05 00 00 00"},
        {"bluetooth enabled", BluetoothInfoPayload({true, false}), "02"},
        {"bluetooth both", BluetoothInfoPayload({true, true}), "03"},
        {"bluetooth active", BluetoothInfoPayload({false, true}), "01"},
        {"connection parameters", ConnectionParametersPayload(parameters), "18 00 | 28 00 | 90 01"},
        {"error code", ErrorResponsePayload(KestrixCommon::EResultCode::ErrorAlreadyExists), "6a 00 00 00"},
    };
    for (ICase const& rCase : Cases)
    {
        // The case name is printed on failure because the loop gives every case the same source
        // line.
        EXPECT_EQ(rCase.m_Payload, Hex(rCase.m_pExpected)) << rCase.m_pName;
    }
}

// Each packet starts with the type, the message id and a 16-bit payload length, low byte first: 19
// 07 08 00 is id 7 with eight bytes. A reply takes its id from the command, whereas error
// responses and notifications are given theirs by the caller.
TEST(DevicePackets, CarryTheAnsweredMessageId)
{
    KestrixCommon::VPacket command(KestrixCommon::EMessageType::GET_SESSION_LIST, std::vector<std::byte>{});
    command.SetMessageId(KestrixCommon::TMessageId(7));
    EXPECT_EQ(MakeReply(command, SessionListReplyPayload({2, 64})).Data(),
              Hex("19 07 08 00 | 02 00 00 00 40 00 00 00"));
    EXPECT_EQ(MakeErrorResponse(KestrixCommon::TMessageId(7), KestrixCommon::EResultCode::ErrorBusy).Data(),
              Hex("ff 07 04 00 | 11 00 00 00"));
    EXPECT_EQ(MakeNotification(KestrixCommon::EMessageType::NOTIFY_SESSION_DATA, KestrixCommon::TMessageId(9),
                               Hex("aa bb cc"))
                  .Data(),
              Hex("22 09 03 00 | aa bb cc"));
}

TEST(RecordSamples, QuaternionSamplesAreSixtyFourBytesEitherWay)
{
    // Every component has its own value, so two swapped vectors or axes change the bytes. -1
    // checks the sign in a 32-bit field, and 0x0102 the byte order of the accuracy.
    IQuaternionSample sample;
    sample.m_Accelerometer = {1, 2, 3};
    sample.m_Gyroscope = {4, 5, 6};
    sample.m_GyroscopeBias = {7, 8, 9};
    sample.m_Quaternion6 = {0x40000000, -1, 2};
    sample.m_Quaternion9 = {3, 4, 5};
    sample.m_Accuracy = 0x0102;
    VByteWriter without;
    AppendQuaternionSample(without, sample);
    EXPECT_EQ(without.Bytes(), Hex("40 cc | 01 00 02 00 03 00 | 04 00 05 00 06 00 | 07 00 08 00 09 00"
                                   "| 00 00 00 40 ff ff ff ff 02 00 00 00 | 03 00 00 00 04 00 00 00 05 00 00 00"
                                   "| 02 01 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    // The compass adds six bytes before the quaternions and twelve after the accuracy. These
    // replace the 18 bytes of zero padding, so both forms come to 64 bytes: 46 + 18 without it and
    // 52 + 12 with it. The leading two bytes also change, which lets a reader tell the forms
    // apart.
    sample.m_Compass = IQuaternionSample::ICompass{{10, 11, 12}, {6, 7, 8}};
    VByteWriter with;
    AppendQuaternionSample(with, sample);
    EXPECT_EQ(with.Bytes(), Hex("60 ec | 01 00 02 00 03 00 | 04 00 05 00 06 00 | 07 00 08 00 09 00 | 0a 00 0b 00 0c 00"
                                "| 00 00 00 40 ff ff ff ff 02 00 00 00 | 03 00 00 00 04 00 00 00 05 00 00 00"
                                "| 02 01 | 06 00 00 00 07 00 00 00 08 00 00 00"));
}

TEST(RecordSamples, LowGAndHardSync)
{
    VByteWriter lowG;
    // An absent vector takes no room: the sample is 12 bytes and not 18, and the third vector
    // directly follows the first.
    AppendLowGSample(lowG, ILowGSample{TVector16{1, -1, 2}, std::nullopt, TVector16{3, 4, 5}});
    EXPECT_EQ(lowG.Bytes(), Hex("01 00 ff ff 02 00 | 03 00 04 00 05 00"));

    ZEL::IKestrixHardSyncRecord first;
    first.m_BeaconSyncFrameNumber = 1000;
    first.m_BeaconDeliveryTime = ZEL::ITick<16000000>(16000123);
    first.m_DebugLocalPredictedTimeForBeaconSyncInSeconds = 1.0;
    first.m_DebugPredictedPeriod = 0.5;
    // The second record copies the first and changes only the frame number, so both share the
    // expected Tail. The payload opens with the first record's frame number and the record count,
    // then repeats that number inside the record itself.
    ZEL::IKestrixHardSyncRecord second = first;
    second.m_BeaconSyncFrameNumber = 1001;
    VByteWriter hardSync;
    AppendHardSyncPayload(hardSync, {first, second});
    // The delivery time stays in ticks, 16000123 = 0xf4247b, and is followed by 1.0 and 0.5 as
    // eight-byte doubles.
    std::string_view const Tail = "7b 24 f4 00 00 00 00 00 | 00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 e0 3f";
    EXPECT_EQ(hardSync.Bytes(), Concat({Hex("e8 03 00 00 | 02 00 00 00 | e8 03 00 00"), Hex(Tail),
                                                       Hex("e9 03 00 00"), Hex(Tail)}));
}

TEST(CommandDecoders, ReadTheCommandLayouts)
{
    // Most of these commands begin with the 16-byte session id, so the cases spell out only what
    // follows it.
    auto const WithId = [](std::string_view i_Rest) { return Concat({SessionIdBytes(), Hex(i_Rest)}); };

    auto const Data = Decode(DecodeSessionDataRequest, WithId("05 00 00 00 | ff ff ff ff"));
    ASSERT_TRUE(Data);
    EXPECT_EQ(Data->m_SessionId, SessionIdFixture());
    EXPECT_EQ(Data->m_First, 5);
    // The end is signed: four ff bytes must arrive as -1 and not as a large count.
    EXPECT_EQ(Data->m_End, -1);

    // The payload length alone says whether an end time was sent: 24 bytes carry only the start,
    // 32 carry both. The second case uses 10^12, which does not fit in 32 bits.
    auto const FindStart = Decode(DecodeFindRecordRequest, WithId("00 e1 f5 05 00 00 00 00"));
    ASSERT_TRUE(FindStart);
    EXPECT_EQ(FindStart->m_Start, 100000000);
    EXPECT_FALSE(FindStart->m_End);
    auto const FindBoth = Decode(DecodeFindRecordRequest, WithId("00 e1 f5 05 00 00 00 00 | 00 10 a5 d4 e8 00 00 00"));
    ASSERT_TRUE(FindBoth && FindBoth->m_End);
    EXPECT_EQ(*FindBoth->m_End, 1000000000000);

    auto const Sync = Decode(DecodeSyncRangeRequest, WithId("e8 03 00 00 | f0 03 00 00"));
    ASSERT_TRUE(Sync);
    EXPECT_EQ(Sync->m_FirstFrame, 1000);
    EXPECT_EQ(Sync->m_EndFrame, 1008);

    auto const Tag = Decode(DecodeSessionTagRequest, WithId("61 62 00 63"));
    ASSERT_TRUE(Tag);
    // This tag has no length field and takes all bytes after the id, a zero byte included. The
    // expected string needs its explicit length of 4, as a plain literal would end after "ab".
    EXPECT_EQ(Tag->m_Tag, std::string("ab\0c", 4));

    // The fixed part is 16 + 8 + 8 + 1 + 2 = 35 bytes: id, mode words, eight zero bytes, position
    // and timeout (10 27 is 10000). The tag follows with its own 16-bit length, here 3.
    auto const Start = Decode(DecodeStartSessionRequest, WithId("a3 68 00 00 81 80 64 c0 | 00 00 00 00 00 00 00 00 | 03"
                                                        "| 10 27 | 03 00 | 78 79 7a"));
    ASSERT_TRUE(Start);
    EXPECT_EQ(Start->m_OperationMode.m_AcquisitionMode.m_EnabledOutputs, LowGMode().m_EnabledOutputs);
    EXPECT_EQ(Start->m_OperationMode.m_TelemetryMode.m_StreamRateHz, 100);
    EXPECT_EQ(Start->m_Position, 3);
    EXPECT_EQ(Start->m_TimeoutSeconds, 10000);
    EXPECT_EQ(Start->m_Tag, "xyz");

    EXPECT_EQ(Decode(DecodeStopSessionRequest, Hex("02 00 6f 6b")), std::optional<std::string>("ok"));
    // The first byte is the mode and decides how much must follow: nothing for off, one byte for
    // simple and seven for hard. Comparing the optional with a value also fails when the decoder
    // refused the bytes.
    EXPECT_EQ(Decode(DecodeSyncModeRequest, Hex("00")), ZEL::EKestrixSyncMode::EOff);
    EXPECT_EQ(Decode(DecodeSyncModeRequest, Hex("01 01")), ZEL::EKestrixSyncMode::ESimple);
    EXPECT_EQ(Decode(DecodeSyncModeRequest, Hex("02 | 01 00 | 02 00 | 03 | 04 00")), ZEL::EKestrixSyncMode::EHard);
    EXPECT_EQ(Decode(DecodeBluetoothEnableRequest, Hex("01")), std::optional<bool>(true));
    EXPECT_EQ(Decode(DecodeGetConfigOptionRequest, Hex("02")), std::optional<std::uint8_t>(2));

    auto const Parameters = Decode(DecodeSetConnectionParametersRequest, Hex("01 | 18 00 | 28 00 | 90 01"));
    ASSERT_TRUE(Parameters);
    EXPECT_EQ(Parameters->m_MaximumInterval.count(), 40);
    EXPECT_EQ(Parameters->m_SupervisionTimeout.count(), 400);

    auto const Reboot = Decode(DecodeRebootRequest, Hex("07 b0 07 b0 | 02"));
    ASSERT_TRUE(Reboot);
    EXPECT_EQ(Reboot->m_Guard, 0xb007b007u);
    EXPECT_EQ(Reboot->m_Type, ZEL::EKestrixRebootType::EBootloader);
}

// Lengths next to the valid ones must be refused, not read short or with the surplus ignored. A
// few cases have a valid length and are refused for their content instead.
TEST(CommandDecoders, RefuseOtherLengths)
{
    std::vector<std::byte> const Id = SessionIdBytes();
    // resize also lengthens: beyond the 16 bytes of the id it appends zeros, so Cut(Id, 23) is a
    // whole id and seven zero bytes, one short of a session data request. The bytes are taken by
    // value, which leaves Id unchanged for the next case.
    auto const Cut = [](std::vector<std::byte> i_Bytes, std::size_t i_Size) {
        i_Bytes.resize(i_Size);
        return i_Bytes;
    };
    EXPECT_FALSE(Decode(DecodeSessionIdRequest, Cut(Id, 15)));
    EXPECT_FALSE(Decode(DecodeSessionIdRequest, Cut(Id, 17)));
    EXPECT_FALSE(Decode(DecodeSessionDataRequest, Cut(Id, 23)));
    EXPECT_FALSE(Decode(DecodeFindRecordRequest, Cut(Id, 25)));
    EXPECT_FALSE(Decode(DecodeFindRecordRequest, Cut(Id, 31)));
    EXPECT_FALSE(Decode(DecodeSyncRangeRequest, Cut(Id, 25)));
    EXPECT_FALSE(Decode(DecodeSessionTagRequest, Cut(Id, 15)));
    EXPECT_FALSE(Decode(DecodeStartSessionRequest, Concat({Cut(Id, 35), Hex("02 00 78")}))); // n says 2, 1 sent
    EXPECT_FALSE(Decode(DecodeStopSessionRequest, Hex("03 00 6f 6b")));
    EXPECT_FALSE(Decode(DecodeSyncModeRequest, Hex("01")));
    EXPECT_FALSE(Decode(DecodeSyncModeRequest, Hex("03")));
    // data() of an empty vector may be null, so a decoder has to check the size before it reads
    // the first byte.
    EXPECT_FALSE(Decode(DecodeBluetoothEnableRequest, {}));
    // These seven bytes have the length that was accepted with a leading 01, so it is the first
    // byte that must cause the refusal.
    EXPECT_FALSE(Decode(DecodeSetConnectionParametersRequest, Hex("02 | 18 00 | 28 00 | 90 01")));
    EXPECT_FALSE(Decode(DecodeRebootRequest, Hex("07 b0 07 b0")));
}
} // namespace

namespace
{
// The host does not read the magnetometer divisor (bits 7-10 of the acquisition word): what it writes back from a
// record it read has them 0.
std::vector<std::byte> WithoutDivisor(std::vector<std::byte> i_Bytes, std::size_t i_WordOffset)
{
    // The four bits straddle two bytes of the little-endian word: bit 7 is the top bit of the
    // first byte, bits 8-10 are the low three of the second. For the fixtures' divisor of 1, a3 68
    // becomes 23 68. The caller's offset must point at the word's first byte.
    i_Bytes[i_WordOffset] &= std::byte{0x7f};
    i_Bytes[i_WordOffset + 1] &= std::byte{0xf8};
    return i_Bytes;
}

// The same fixtures read by the product's readers give back the records they were written from.
TEST(DevicePayloads, ProductReadersAgreeWithTheFixtures)
{
    std::vector<std::byte> const Info = Hex(DEVICE_INFO);
    KestrixCommon::VPacket command = KestrixCommon::MarshalDeviceInfoCommand();
    command.SetMessageId(KestrixCommon::TMessageId(3));
    // The reply is made before the command is moved into pCommand, because MakeReply takes the
    // message id from it.
    KestrixCommon::VPacket const Reply = MakeReply(command, Info);
    auto pCommand = ZEL::MakeShared<KestrixCommon::VCommandCompletable>(std::move(command), nullptr);
    // The device info reader takes a completed command, not a plain payload, so the reply is
    // delivered by hand here without any transport. The status, session and record readers below
    // work directly on spans.
    pCommand->Complete(ZEL::Result::Ok, std::make_shared<KestrixCommon::VPacket>(Reply), nullptr);
    ZEL::IKestrixDeviceInfo info;
    ASSERT_EQ(KestrixCommon::MarshalDeviceInfoReply(*pCommand, info), ZEL::Result::Ok);
    EXPECT_EQ(DeviceInfoPayload(info), Info);

    std::vector<std::byte> const Status = DeviceStatusFixture();
    ZEL::IKestrixDeviceStatus status;
    ASSERT_EQ(KestrixCommon::MarshalDeviceStatusPayload(KestrixCommon::TPayloadSpan(Status.data(), Status.size()), status),
              ZEL::Result::Ok);
    // The word starts at offset 21: five single bytes' worth of fields and then the 16-byte
    // session id. Writing back what was read and comparing whole payloads covers all fields the
    // two sides share without listing them.
    EXPECT_EQ(DeviceStatusPayload(status), WithoutDivisor(Status, 21));
    EXPECT_EQ(status.m_Session.m_OperationMode.m_TelemetryMode.m_Outputs, Telemetry().m_Outputs);

    std::vector<std::byte> const Entry = SessionInfoFixture();
    KestrixCommon::TPayloadSpan entrySpan(Entry.data(), Entry.size());
    ZEL::IKestrixSessionInfo session;
    ASSERT_EQ(KestrixCommon::ReadSessionInfo(entrySpan, session), ZEL::Result::Ok);
    // The sync mode is passed again to match the fixture's byte 02. The acquisition word follows a
    // four-byte header value and the session id, hence offset 20.
    EXPECT_EQ(SessionInfoPayload(session, ZEL::EKestrixSyncMode::EHard), WithoutDivisor(Entry, 20));

    std::vector<std::byte> const Header = RecordHeaderFixture();
    KestrixCommon::TPayloadSpan headerSpan(Header.data(), Header.size());
    ZEL::IKestrixRecordHeader record;
    std::uint16_t byteCount = 0;
    ASSERT_EQ(KestrixCommon::ReadRecordHeader(headerSpan, record, byteCount), ZEL::Result::Ok);
    // The span ends with the header, so the reader must report the length of the sample data
    // without needing that data to be present.
    EXPECT_EQ(byteCount, 232);
    VByteWriter again;
    AppendRecordHeader(again, record, byteCount);
    EXPECT_EQ(again.Bytes(), WithoutDivisor(Header, 20));
}
} // namespace
