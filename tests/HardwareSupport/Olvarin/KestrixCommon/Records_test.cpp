// The sensor's record types: bit layouts of the mode words, output periods,
// firmware version and session id texts, and the serialised records.
#include "ByteFixtures.h"

#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixFirmwareVersion.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOutputPeriod.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixPreviewSample.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixCommon/OperationModeWords.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTimeSource.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace KestrixCommonTest;
using ZEL::IKestrixAcquisitionMode;
using EEnableBit = ZEL::IKestrixAcquisitionMode::EEnableBit;

TEST(SampleOutputEnumerations, ListTheirValuesInOrder)
{
    // The array length is part of the type, so adding or removing an enumerator stops this from
    // compiling until the test is updated.
    std::array<ZEL::EKestrixOutput, 8> const Outputs = ZEL::Enum::Values<ZEL::EKestrixOutput>();
    for (std::size_t i = 0; i < Outputs.size(); ++i)
    {
        // The outputs are single bits, from 1 up to 0x80 for the eighth, and fill exactly the one
        // byte asserted below.
        EXPECT_EQ(static_cast<unsigned>(Outputs[i]), 1u << i);
    }
    static_assert(sizeof(ZEL::IBitFlags<ZEL::EKestrixOutput>) == 1);
    std::array<ZEL::EKestrixTimeSource, 4> const Sources = ZEL::Enum::Values<ZEL::EKestrixTimeSource>();
    for (std::size_t i = 0; i < Sources.size(); ++i)
    {
        // The time sources are consecutive numbers from 0, not flags, and take four bytes.
        EXPECT_EQ(static_cast<std::uint32_t>(Sources[i]), i);
    }
    static_assert(sizeof(ZEL::EKestrixTimeSource) == 4);
}

TEST(FirmwareVersion, ParsesMajorMinorPatchBeforeTheSuffix)
{
    struct ICase
    {
        char const* m_pText;
        // An empty optional means that the text has to be refused.
        std::optional<std::array<unsigned, 3>> m_Version;
    };
    // A number may be followed by other characters, as in "9a", which reads as 9, but it has to
    // start with a digit, so "x3" fails. The suffix itself may be empty, as in "255.255.255-", and
    // may contain further dashes. Components stop at 255.
    ICase const Cases[] = {
        {"10.2.3-4a5b", std::array<unsigned, 3>{10, 2, 3}},
        {"9.0.0-rc1", std::array<unsigned, 3>{9, 0, 0}},
        {"9a.1.2-x", std::array<unsigned, 3>{9, 1, 2}},
        {"255.255.255-", std::array<unsigned, 3>{255, 255, 255}},
        {"1.2.3-4-5", std::array<unsigned, 3>{1, 2, 3}},
        {"10.2.3", std::nullopt},    // no suffix
        {"10.2-x", std::nullopt},    // no second dot
        {".1.2-x", std::nullopt},    // empty major
        {"256.0.0-x", std::nullopt}, // major too large
        {"1.-2.3-x", std::nullopt},  // a sign is no digit
        {"1.2.-x", std::nullopt},    // empty patch
        {"1.2.x3-x", std::nullopt},
        {"", std::nullopt},
        {"1-2.3.4", std::nullopt}, // the "-" must follow the second dot
    };
    for (ICase const& rCase : Cases)
    {
        std::optional<ZEL::IKestrixFirmwareVersion> const Version =
            ZEL::KestrixFirmwareVersionFromString(rCase.m_pText);
        // ASSERT instead of EXPECT, because the block below dereferences the expected value
        // whenever the parser returned one.
        ASSERT_EQ(Version.has_value(), rCase.m_Version.has_value()) << rCase.m_pText;
        if (Version)
        {
            EXPECT_EQ(Version->m_Major, (*rCase.m_Version)[0]) << rCase.m_pText;
            EXPECT_EQ(Version->m_Minor, (*rCase.m_Version)[1]) << rCase.m_pText;
            EXPECT_EQ(Version->m_Patch, (*rCase.m_Version)[2]) << rCase.m_pText;
        }
    }
}

TEST(FirmwareVersion, OrdersLexicographicallyAndPrintsDotted)
{
    ZEL::IKestrixFirmwareVersion const V9{9, 0, 0};
    ZEL::IKestrixFirmwareVersion const V10_2_3{10, 2, 3};
    ZEL::IKestrixFirmwareVersion const V10_3_0{10, 3, 0};
    // As text "9" would sort after "10", so this shows that the numbers are compared. The next
    // line differs only in the minor number, with a patch that points the other way.
    EXPECT_TRUE(V9 < V10_2_3);
    EXPECT_TRUE(V10_2_3 < V10_3_0);
    EXPECT_TRUE(V10_3_0 > V10_2_3);
    EXPECT_FALSE(V10_2_3 < V10_2_3);
    EXPECT_TRUE(V10_2_3 != V10_3_0);
    EXPECT_FALSE(ZEL::KESTRIX_MINIMUM_FIRMWARE_VERSION != V9);
    EXPECT_TRUE(ZEL::KESTRIX_MAXIMUM_FIRMWARE_VERSION > V10_3_0);
    std::ostringstream Stream;
    Stream << V10_2_3 << ' ' << ZEL::KESTRIX_MAXIMUM_FIRMWARE_VERSION;
    EXPECT_EQ(Stream.str(), "10.2.3 10.255.255");
}

TEST(FirmwareVersion, SupportedWindowIncludesBothEnds)
{
    struct ICase
    {
        ZEL::IKestrixFirmwareVersion m_Version;
        bool m_bSupported;
    };
    // 8.255.255 and 11.0.0 are the direct neighbours of the window, which runs from 9.0.0 to
    // 10.255.255. A comparison of major, minor and patch one by one, without their precedence,
    // would be wrong for 9.255.0 or 10.0.0 if the limits had other minor numbers.
    for (ICase const& rCase : {ICase{{8, 255, 255}, false}, ICase{{9, 0, 0}, true}, ICase{{9, 255, 0}, true},
                               ICase{{10, 0, 0}, true}, ICase{{10, 255, 255}, true}, ICase{{11, 0, 0}, false},
                               ICase{{0, 0, 0}, false}, ICase{{255, 255, 255}, false}})
    {
        // The version is turned into text first so that a failing row is named, for example,
        // 8.255.255.
        std::ostringstream Name;
        Name << rCase.m_Version;
        EXPECT_EQ(ZEL::IsKestrixFirmwareVersionSupported(rCase.m_Version), rCase.m_bSupported) << Name.str();
    }
}

TEST(DeviceAddress, TextIsSixUpperCaseHexPairsOfTheLow48Bits)
{
    // 12345 is 0x3039, which gives the last two pairs. The highest of the six bytes comes first.
    EXPECT_EQ(ZEL::KestrixAddressToString(0xF00000000000ull + 12345), "F0:00:00:00:30:39");
    EXPECT_EQ(ZEL::KestrixAddressToString(0), "00:00:00:00:00:00");
    EXPECT_EQ(ZEL::KestrixAddressToString(0x0000A1B2C3D4E5F6ull), "A1:B2:C3:D4:E5:F6");
    // The top sixteen bits, FFFF, are dropped and do not lengthen the text.
    EXPECT_EQ(ZEL::KestrixAddressToString(0xFFFF0123456789ABull), "01:23:45:67:89:AB");
    EXPECT_EQ(ZEL::KestrixAddressToString(~0ull), "FF:FF:FF:FF:FF:FF");
}

TEST(SessionUuid, TextIsLowerCaseGroupedHex)
{
    EXPECT_EQ(ZEL::KestrixUuidToString(SessionIdFixture()), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(ZEL::KestrixUuidToString(ZEL::IKestrixUuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(SessionUuid, AcceptsTheFormsOfTheTextAndRefusesOthers)
{
    // Upper case, missing dashes and surrounding braces are variants of one id, and all of them
    // have to give the same sixteen bytes.
    for (char const* pText : {"00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF",
                              "00112233445566778899aabbccddeeff", "{00112233-4455-6677-8899-aabbccddeeff}"})
    {
        EXPECT_EQ(ZEL::KestrixUuidFromString(pText), SessionIdFixture()) << pText;
        EXPECT_EQ(ZEL::TryKestrixUuidFromString(pText), SessionIdFixture()) << pText;
    }
    // The rows are one digit too few, one too many, a letter that is not hex, a dash moved by one
    // place with 32 digits still present, a brace that is not closed, one dash missing among the
    // others, and a leading space.
    for (char const* pText : {"", "00112233-4455-6677-8899-aabbccddeef", "00112233-4455-6677-8899-aabbccddeeff0",
                              "00112233-4455-6677-8899-aabbccddeefg", "0011223-34455-6677-8899-aabbccddeeff",
                              "{00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899aabbccddeeff",
                              " 00112233-4455-6677-8899-aabbccddeeff"})
    {
        // Both functions accept the same texts and differ in how they refuse: one throws, the
        // other returns an empty optional.
        EXPECT_THROW(ZEL::KestrixUuidFromString(pText), std::runtime_error) << pText;
        EXPECT_FALSE(ZEL::TryKestrixUuidFromString(pText).has_value()) << pText;
    }
}

TEST(AcquisitionWord, ReadsEachField)
{
    // bits 0-2 outputs 5, rate 8 at bits 3-6, divisor 15 at 7-10 (not read), high-g bit 11, base bit 12,
    // high-g rate 2 at 13-16, quaternion rate 100 at 17-27, bits 28-31 set (not read).
    std::uint32_t const Word =
        0x05u | (8u << 3) | (15u << 7) | (1u << 11) | (1u << 12) | (2u << 13) | (100u << 17) | 0xF0000000u;
    IKestrixAcquisitionMode const Mode = KestrixCommon::Detail::ReadAcquisitionMode(Word);
    // Outputs 5 sets bits 0 and 2, the accelerometer and the magnetometer. High-g comes from bit
    // 11. The quaternion has no enable bit in this layout, so its flag follows from the rate of
    // 100.
    EXPECT_EQ(Mode.m_EnabledOutputs,
              EEnableBit::EAccelerometer | EEnableBit::EMagnetometer | EEnableBit::EHighG | EEnableBit::EQuaternion);
    EXPECT_EQ(Mode.m_OutputRate, ZEL::EKestrixOutputRate::E125Hz);
    // The word carries 15 in this field, so the 0 shows that the reader leaves the divisor out.
    EXPECT_EQ(Mode.m_MagnetometerDivisor, 0);
    EXPECT_TRUE(Mode.m_HighGBase1600Hz);
    EXPECT_EQ(Mode.m_HighGOutputRate, ZEL::EKestrixHighGOutputRate(2));
    EXPECT_EQ(Mode.m_QuaternionRate, 100);
}

TEST(AcquisitionWord, UnrecognisedRateCodesReadAsZero)
{
    // Sixteen codes cover the four bits of either rate field. The code is placed in one field at a
    // time, with the rest of the word zero.
    for (unsigned Code = 0; Code < 16; ++Code)
    {
        bool const bRecognised = Code == 0 || Code == 1 || Code == 4 || Code == 8 || Code == 10;
        IKestrixAcquisitionMode const Mode = KestrixCommon::Detail::ReadAcquisitionMode(Code << 3);
        EXPECT_EQ(static_cast<unsigned>(Mode.m_OutputRate), bRecognised ? Code : 0u) << Code;
        IKestrixAcquisitionMode const HighG = KestrixCommon::Detail::ReadAcquisitionMode(Code << 13);
        // The high-g field knows the codes 0 to 3, a different set from the low-g rates above.
        EXPECT_EQ(static_cast<unsigned>(HighG.m_HighGOutputRate), Code <= 3 ? Code : 0u) << Code;
        EXPECT_TRUE(Mode.m_EnabledOutputs.Empty());
    }
    // Code 2 is replaced by 0 while reading, so the period is the 120000 ticks of code 0 and not
    // three times that.
    EXPECT_EQ(ZEL::KestrixOutputPeriod(KestrixCommon::Detail::ReadAcquisitionMode(2u << 3)).Tick(), 120000);
}

TEST(TelemetryWord, ReadsFieldsAndEmptiesOutputsWhenOff)
{
    // outputs 0x81, bits 8-11 set (not read), threshold 9, stream rate 562, telemetry on, flag.
    std::uint32_t const On = 0x81u | 0xF00u | (9u << 12) | (562u << 16) | (1u << 30) | (1u << 31);
    ZEL::IKestrixTelemetryMode const Mode = KestrixCommon::Detail::ReadTelemetryMode(On);
    // 0x81 without the four set bits next to it shows that the outputs field is eight bits wide.
    EXPECT_EQ(Mode.m_Outputs.UnderlyingValue(), 0x81);
    EXPECT_EQ(Mode.m_HighGThresholdG, 9);
    EXPECT_EQ(Mode.m_StreamRateHz, 562);
    EXPECT_TRUE(Mode.m_Flag);

    // Clearing bit 30 empties the outputs but leaves the stream rate at 562, so a rate above zero
    // does not mean that telemetry is on.
    ZEL::IKestrixTelemetryMode const Off = KestrixCommon::Detail::ReadTelemetryMode(On & ~(1u << 30));
    EXPECT_TRUE(Off.m_Outputs.Empty());
    EXPECT_EQ(Off.m_StreamRateHz, 562);
}

TEST(OperationModeWord, WritesAcquisitionThenTelemetry)
{
    ZEL::IKestrixOperationMode Mode;
    // The first two outputs become bits 0 and 1, and high-g becomes bit 11. The quaternion flag
    // adds no bit of its own to the expected word; its rate carries that information.
    Mode.m_AcquisitionMode.m_EnabledOutputs =
        EEnableBit::EAccelerometer | EEnableBit::EGyroscope | EEnableBit::EHighG | EEnableBit::EQuaternion;
    Mode.m_AcquisitionMode.m_OutputRate = ZEL::EKestrixOutputRate::E102Hz;
    // Both values have a bit above their four-bit fields. Unmasked, 0x13 << 7 would spill into bit
    // 11, the high-g enable bit, and the next value would reach into the quaternion rate.
    Mode.m_AcquisitionMode.m_MagnetometerDivisor = 0x13;                           // masked to 3
    Mode.m_AcquisitionMode.m_HighGOutputRate = ZEL::EKestrixHighGOutputRate(0x11); // masked to 1
    Mode.m_AcquisitionMode.m_HighGBase1600Hz = true;
    Mode.m_AcquisitionMode.m_QuaternionRate = 100;
    Mode.m_TelemetryMode.m_Outputs = ZEL::EKestrixOutput::EAccelerometer | ZEL::EKestrixOutput::EHighGAccelerometer;
    Mode.m_TelemetryMode.m_HighGThresholdG = 7;
    Mode.m_TelemetryMode.m_StreamRateHz = 100;
    Mode.m_TelemetryMode.m_Flag = true;
    // 0x0 0C8 2 3 9 B | 0xC 0 64 7 0 81: bit by bit from the tables.
    std::uint64_t const Expected = 0x03ull | (10ull << 3) | (3ull << 7) | (1ull << 11) | (1ull << 12) | (1ull << 13) |
                                   (100ull << 17) | (0x81ull << 32) | (7ull << 44) | (100ull << 48) | (1ull << 62) |
                                   (1ull << 63);
    // The telemetry half has the layout of the telemetry word, moved up by 32: threshold from 12
    // to 44, stream rate from 16 to 48, and the top two bits to 62 and 63. Bit 62 is set here
    // because there are telemetry outputs.
    EXPECT_EQ(KestrixCommon::Detail::WriteOperationMode(Mode), Expected);
}

TEST(OperationModeWord, ClampsQuaternionRateAndCapsTelemetry)
{
    struct ICase
    {
        std::uint16_t m_Rate;
        std::uint64_t m_Written;
    };
    // Zero stays zero and means no quaternion output, while other rates are brought into 50 to
    // 225: 10 becomes 50 and 300 becomes 225. The rate is written even though the quaternion flag
    // is not set.
    for (ICase const Case : {ICase{0, 0}, ICase{10, 50}, ICase{50, 50}, ICase{225, 225}, ICase{300, 225}})
    {
        ZEL::IKestrixOperationMode Mode;
        Mode.m_AcquisitionMode.m_QuaternionRate = Case.m_Rate;
        EXPECT_EQ(KestrixCommon::Detail::WriteOperationMode(Mode), Case.m_Written << 17) << Case.m_Rate;
    }
    ZEL::IKestrixOperationMode Capped;
    Capped.m_TelemetryMode.m_HighGThresholdG = 40; // capped to 16, which masks to 0
    Capped.m_TelemetryMode.m_StreamRateHz = 5000;  // capped to 562
    // Bit 62 is missing from the expected value because no telemetry outputs are chosen, yet the
    // stream rate is still written.
    EXPECT_EQ(KestrixCommon::Detail::WriteOperationMode(Capped), 562ull << 48);
    // 15 is the largest threshold that four bits can hold. The stream rate keeps its capped value
    // from above.
    Capped.m_TelemetryMode.m_HighGThresholdG = 15;
    EXPECT_EQ(KestrixCommon::Detail::WriteOperationMode(Capped), (562ull << 48) | (15ull << 44));
}

TEST(OutputPeriods, LowGHighGAndMerged)
{
    struct ICase
    {
        unsigned m_Code;
        long long m_Period;
    };
    // For the recognised codes the period is (code + 1) * 120000 ticks, so code 4 gives 600000.
    // Codes 2 and 15 fall back to the period of code 0.
    for (ICase const Case : {ICase{0, 120000}, ICase{1, 240000}, ICase{4, 600000}, ICase{8, 1080000},
                             ICase{10, 1320000}, ICase{2, 120000}, ICase{15, 120000}})
    {
        EXPECT_EQ(ZEL::KestrixOutputPeriod(ZEL::EKestrixOutputRate(Case.m_Code)).Tick(), Case.m_Period) << Case.m_Code;
    }
    // 3200 Hz is 42187.5 ticks, rounded away from zero; 1600 Hz is 84375.
    for (ICase const Case : {ICase{0, 42188}, ICase{1, 84376}, ICase{2, 126564}, ICase{3, 168752}, ICase{4, 42188}})
    {
        // The base period is rounded before it is multiplied: code 3 gives 4 * 42188 = 168752, not
        // 168750. Code 4 is outside the known rates and falls back to code 0.
        EXPECT_EQ(ZEL::KestrixHighGOutputPeriod(ZEL::EKestrixHighGOutputRate(Case.m_Code), false).Tick(),
                  Case.m_Period);
    }
    // With the 1600 Hz base the same code gives 2 * 84375, which needs no rounding.
    EXPECT_EQ(ZEL::KestrixHighGOutputPeriod(ZEL::EKestrixHighGOutputRate(1), true).Tick(), 168750);

    IKestrixAcquisitionMode Mode;
    // With no output enabled the result is still a usable period, the one of rate code 0.
    EXPECT_EQ(ZEL::KestrixMergedOutputPeriod(Mode).Tick(), 120000);
    Mode.m_EnabledOutputs = EEnableBit::EHighG;
    Mode.m_HighGOutputRate = ZEL::EKestrixHighGOutputRate(3);
    // High-g is the only enabled output, so its period is the merged one.
    EXPECT_EQ(ZEL::KestrixMergedOutputPeriod(Mode).Tick(), 168752);
    Mode.m_EnabledOutputs |= EEnableBit::EMagnetometer;
    Mode.m_OutputRate = ZEL::EKestrixOutputRate::E225Hz;
    // The longest period among the enabled outputs wins: 600000 for the magnetometer at 225 Hz
    // against 168752 for high-g.
    EXPECT_EQ(ZEL::KestrixMergedOutputPeriod(Mode).Tick(), 600000);
    Mode.m_EnabledOutputs |= EEnableBit::EQuaternion;
    EXPECT_EQ(ZEL::KestrixMergedOutputPeriod(Mode).Tick(), 600000); // no rate: the flag alone has no period
    Mode.m_QuaternionRate = 200;
    // 200 Hz is 675000 ticks at the 135 million ticks per second implied by the periods above, and
    // this is now the slowest output.
    EXPECT_EQ(ZEL::KestrixMergedOutputPeriod(Mode).Tick(), 675000);
}

TEST(AcquisitionMode, MagnetometerDivisorByRateCode)
{
    // The row equals 9 / (code + 1) in integer division: code 1 gives 4, code 3 gives 2, and from
    // code 9 on the result is 0. Codes without a recognised rate are calculated in the same way
    // instead of falling back to code 0.
    unsigned const Expected[] = {9, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned Code = 0; Code < std::size(Expected); ++Code)
    {
        IKestrixAcquisitionMode Mode;
        Mode.m_OutputRate = ZEL::EKestrixOutputRate(Code);
        EXPECT_EQ(Mode.CalculateMagnetometerRateDivisor(), Expected[Code]) << Code;
    }
}

TEST(SessionStatus, ActiveStatesAndRecordGenerations)
{
    // Running through all 256 values also covers states without a named enumerator, which must
    // count as inactive.
    for (unsigned State = 0; State < 256; ++State)
    {
        ZEL::IKestrixSessionStatus Status;
        Status.m_State = ZEL::EKestrixSessionState(State);
        EXPECT_EQ(Status.IsActive(), State == 1 || State == 2 || State == 128) << State;
    }
    for (unsigned Type = 0; Type < 256; ++Type)
    {
        // The old record types are not one unbroken range: 9 and 10 are not among them, so a
        // simple comparison with a limit would not do.
        bool const bOld = Type == 6 || Type == 7 || Type == 8 || Type == 11;
        EXPECT_EQ(ZEL::IsKestrixFirmware6x(ZEL::EKestrixRecordType(Type)), bOld) << Type;
    }
}

TEST(SerialisedRecords, HardSyncRecordAndPreviewSampleArePacked)
{
    ZEL::IKestrixHardSyncRecord Record;
    Record.m_BeaconSyncFrameNumber = -2;
    Record.m_BeaconDeliveryTime = ZEL::ITick<16000000>(0x0102030405060708);
    Record.m_DebugLocalPredictedTimeForBeaconSyncInSeconds = 1.0;
    Record.m_DebugPredictedPeriod = -2.0;
    ZEL::IKestrixPreviewSample Sample;
    Sample.m_Tick = ZEL::ITick<16000000>(-1);
    Sample.m_AccelerometerMagnitude = 0x1234;
    // The fields take 4 + 8 + 8 + 8 bytes, and the sample 8 + 2. In memory, eight-byte alignment
    // would typically add padding to both.
    EXPECT_EQ(ZEL::IO::Size(Record), 28u);
    EXPECT_EQ(ZEL::IO::Size(Sample), 10u);

    std::vector<std::byte> Buffer;
    auto Stream = ZEL::MakeStreamWrapper(Buffer, 0);
    // Both records go into one stream, so the second has to begin right after the first with no
    // gap, at offset 28.
    ASSERT_TRUE(ZEL::IO::Write(Stream, Record));
    ASSERT_TRUE(ZEL::IO::Write(Stream, Sample));
    // The integers are little-endian two's complement, so -2 starts with FE and the tick -1 is
    // eight bytes of FF. The doubles are IEEE 754 with the low byte first: 1.0 is
    // 0x3FF0000000000000 and -2.0 is 0xC000000000000000.
    std::vector<std::byte> const Expected =
        Join({Bytes({0xFE, 0xFF, 0xFF, 0xFF}), Bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
              Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}),
              Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}), Repeat(0xFF, 8), Bytes({0x34, 0x12})});
    EXPECT_EQ(Octets(Buffer), Octets(Expected));

    ZEL::IKestrixHardSyncRecord ReadBack;
    // A second wrapper starts at offset 0 again, as the first has moved on by writing. The record
    // takes 28 of the 38 bytes and leaves the sample unread.
    auto Input = ZEL::MakeStreamWrapper(Buffer, 0);
    ASSERT_TRUE(ZEL::IO::Read(Input, ReadBack));
    EXPECT_EQ(ReadBack.m_BeaconSyncFrameNumber, -2);
    EXPECT_EQ(ReadBack.m_BeaconDeliveryTime.Tick(), 0x0102030405060708);
    EXPECT_EQ(ReadBack.m_DebugPredictedPeriod, -2.0);
}
