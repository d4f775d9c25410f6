// Stored sessions: records contiguous per stream and consistent with the session list entry, read back by the
// product's readers, carrying the documented signals.
#include "TestBytes.h"

#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"
#include "tools/sensor-sim/Codec/ByteCursor.h"
#include "tools/sensor-sim/Codec/DevicePackets.h"
#include "tools/sensor-sim/Emulator/SensorIdentity.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"
#include "tools/sensor-sim/Emulator/SignalModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace
{
using namespace SensorSim;
using KestrixCommon::EMessageType;
using KestrixCommon::TMessageId;

// One serial feeds both the session layouts and SignalValue in ExpectSignal. The signals depend on
// the serial, so expected values computed for another one would not match the recorded samples.
constexpr std::uint32_t SERIAL = 12345;

struct ISettingsCase
{
    // Points to a string literal, so the case owns nothing. The text goes to SCOPED_TRACE, which
    // tells a failing run which settings were active.
    char const* m_pName;
    ISessionSettings m_Settings;
};

// Builds the cases as a chain of copies: each push_back stores its own copy, so changing a
// settings object afterwards affects only the cases added later. A case inherits whatever its
// source had at that moment; "started later", for instance, also has the 25 Hz beacon and the 50
// ppm drift. Reordering the lines changes the cases.
std::vector<ISettingsCase> SettingsCases()
{
    std::vector<ISettingsCase> cases;
    ISessionSettings settings;
    settings.m_Seconds = 3;
    cases.push_back({"default: low-g and high-g at 225 and 800 Hz", settings});
    ISessionSettings quaternion = settings;
    quaternion.m_QuaternionRate = 100;
    quaternion.m_OutputRate = 0; // magnetometer with every tenth sample
    cases.push_back({"quaternions with compass", quaternion});
    ISessionSettings plain = quaternion;
    plain.m_Magnetometer = false;
    plain.m_HighG = false;
    plain.m_DriftPpm = -100;
    cases.push_back({"quaternions without compass, slow clock", plain});
    ISessionSettings hardSync = settings;
    hardSync.m_HardSync = true;
    hardSync.m_DriftPpm = 50;
    hardSync.m_OutputRate = 10; // magnetometer with every sample
    hardSync.m_Seconds = 12.5;
    cases.push_back({"hard sync, fast clock", hardSync});
    hardSync.m_BeaconRateHz = 25;
    cases.push_back({"hard sync at 25 Hz", hardSync});
    hardSync.m_StartDelaySeconds = 7.52;
    cases.push_back({"hard sync at 25 Hz, started later", hardSync});
    ISessionSettings legacy = settings;
    legacy.m_Legacy = true;
    legacy.m_Gyroscope = false;
    cases.push_back({"older generation", legacy});
    ISessionSettings highG;
    highG.m_Accelerometer = highG.m_Gyroscope = highG.m_Magnetometer = false;
    highG.m_HighGBase1600Hz = true;
    highG.m_HighGRate = 0;
    // An uneven length, so the session need not end on a full record: 1.01 s at 1600 Hz is 1616
    // samples.
    highG.m_Seconds = 1.01;
    cases.push_back({"high-g only", highG});
    return cases;
}

// Nominal samples per true second of one stream, used to predict a session's sample total. The
// rate codes are divisors minus one: low-g code 4 gives 1125 / 5 = 225 Hz, and high-g code 3 on
// the 3200 Hz base gives 800 Hz. The quaternion rate is already in Hz. Other kinds return 0 and
// are not asked for here.
double RateOf(ISessionSettings const& i_rSettings, ERecordKind i_Kind)
{
    switch (i_Kind)
    {
    case ERecordKind::ELowG:
        return 1125.0 / (i_rSettings.m_OutputRate + 1);
    case ERecordKind::EQuaternion:
        return i_rSettings.m_QuaternionRate;
    case ERecordKind::EHighG:
        return (i_rSettings.m_HighGBase1600Hz ? 1600.0 : 3200.0) / (i_rSettings.m_HighGRate + 1);
    default:
        return 0;
    }
}

// Number of samples skipped between two magnetometer values, so one value comes with every (result
// + 1)th sample: code 0 gives 9, every tenth sample, and code 10 gives 0, every sample. The table
// has eleven entries and no range check, so the code must be 0 to 10.
unsigned MagnetometerDivisor(std::uint8_t i_RateCode)
{
    unsigned const Table[] = {9, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0};
    return Table[i_RateCode];
}

// The host's tick of sample i of a record: the start plus i / N of the record's duration.
double HostSampleSeconds(ZEL::IKestrixRecordHeader const& i_rHeader, unsigned i_Sample, double i_Ppm)
{
    // Worked example: a record from tick 1,600,000 to 4,800,000 with 50 samples puts sample 25 at
    // tick 3,200,000, which is 0.2 s without drift. Sample 0 sits on the start tick, and the end
    // tick itself is never reached because it belongs to the next record. The sample count must
    // not be zero; the callers loop below it, so an empty record never gets here.
    double const Duration = static_cast<double>(i_rHeader.m_EndTick.Tick() - i_rHeader.m_StartTick.Tick());
    double const Tick = static_cast<double>(i_rHeader.m_StartTick.Tick()) +
                        std::round(Duration * i_Sample / i_rHeader.m_RecordSampleCount);
    // A fast clock counts more ticks per true second, so dividing by the drifted rate turns sensor
    // ticks back into the true time on which the signals are defined.
    return Tick / (16e6 * (1 + i_Ppm * 1e-6));
}

// Checks one recorded axis value against the signal at the host's sample time.
void ExpectSignal(std::int64_t i_Value, ESignalOutput i_Output, unsigned i_Axis, double i_Seconds)
{
    // Rounding to an integer costs up to 0.5, which leaves 0.1 for everything else. The quaternion
    // signals are steep: amplitude 402653184 at 1.125 Hz can move about 178 units within one 62.5
    // ns tick. The host's time must therefore hit the very tick used for recording, which is why
    // HostSampleSeconds rounds to whole ticks.
    EXPECT_NEAR(static_cast<double>(i_Value), SignalValue(SERIAL, i_Output, i_Axis, i_Seconds), 0.6)
        << "output " << int(i_Output) << " axis " << i_Axis << " at " << i_Seconds << " s";
}

// Reads three consecutive axis values of type T, 6 bytes for int16 and 12 for int32, and advances
// the shared reader. A failed ASSERT leaves only this function; the caller carries on with the
// next field, so one short record can report several failures.
template <class T>
void ExpectVector(VByteReader& io_rReader, ESignalOutput i_Output, double i_Seconds)
{
    for (unsigned axis = 0; axis < 3; ++axis)
    {
        T value = 0;
        ASSERT_TRUE(io_rReader.Get(value));
        ExpectSignal(value, i_Output, axis, i_Seconds);
    }
}

// Decodes the samples of a record as the host's data handler does and checks every value against the signals.
void ExpectRecordedSignals(ISessionSettings const& i_rSettings, ZEL::IKestrixRecordHeader const& i_rHeader,
                           std::vector<std::byte> const& i_rSamples)
{
    VByteReader reader(ZEL::ISpan<std::byte const>(i_rSamples.data(), i_rSamples.size()));
    // The samples carry no field tags, so the reads below must follow the recorded order exactly,
    // and a wrong divisor would shift every later value.
    unsigned const D = MagnetometerDivisor(i_rSettings.m_OutputRate);
    for (unsigned i = 0; i < i_rHeader.m_RecordSampleCount; ++i)
    {
        double const Seconds = HostSampleSeconds(i_rHeader, i, i_rSettings.m_DriftPpm);
        // The magnetometer comes with the last sample of each group, counted from the start of the
        // record and not of the session. With D = 9 these are samples 9, 19, 29 and so on.
        bool const Magnetometer = i_rSettings.m_Magnetometer && (i + 1) % (D + 1) == 0;
        switch (i_rHeader.m_RecordType)
        {
        case ZEL::EKestrixRecordType::ELowG:
        case ZEL::EKestrixRecordType::ELowG6x:
            if (i_rSettings.m_Accelerometer)
            {
                ExpectVector<std::int16_t>(reader, ESignalOutput::EAccelerometer, Seconds);
            }
            if (i_rSettings.m_Gyroscope)
            {
                ExpectVector<std::int16_t>(reader, ESignalOutput::EGyroscope, Seconds);
            }
            if (Magnetometer)
            {
                ExpectVector<std::int16_t>(reader, ESignalOutput::EMagnetometer, Seconds);
            }
            break;
        case ZEL::EKestrixRecordType::EHighG:
        case ZEL::EKestrixRecordType::EHighG6x:
            ExpectVector<std::int16_t>(reader, ESignalOutput::EHighG, Seconds);
            break;
        case ZEL::EKestrixRecordType::EQuaternion:
        {
            std::uint16_t header = 0;
            ASSERT_TRUE(reader.Get(header));
            // The header announces whether magnetometer data follows; the two values differ in
            // bits 0x2020. Stopping here on a mismatch avoids decoding the rest with the wrong
            // layout.
            ASSERT_EQ(header, Magnetometer ? 0xEC60 : 0xCC40);
            ExpectVector<std::int16_t>(reader, ESignalOutput::EAccelerometer, Seconds);
            ExpectVector<std::int16_t>(reader, ESignalOutput::EGyroscope, Seconds);
            ExpectVector<std::int16_t>(reader, ESignalOutput::EGyroscopeBias, Seconds);
            if (Magnetometer)
            {
                ExpectVector<std::int16_t>(reader, ESignalOutput::EMagnetometer, Seconds);
            }
            ExpectVector<std::int32_t>(reader, ESignalOutput::EQuaternion6, Seconds);
            ExpectVector<std::int32_t>(reader, ESignalOutput::EQuaternion9, Seconds);
            // Read only to move past its two bytes; the value is not compared.
            std::uint16_t accuracy = 0;
            ASSERT_TRUE(reader.Get(accuracy));
            if (Magnetometer)
            {
                ExpectVector<std::int32_t>(reader, ESignalOutput::EMagnetometerCalibrated, Seconds);
            }
            else
            {
                // Fills the room of the two missing magnetometer vectors, 6 bytes raw and 12
                // calibrated. A quaternion sample therefore takes 64 bytes either way: 2 + 18 + 6
                // + 24 + 2 + 12 with the magnetometer, 2 + 18 + 24 + 2 + 18 without.
                std::byte skipped[18];
                ASSERT_TRUE(reader.GetBytes(skipped, sizeof(skipped)));
            }
            break;
        }
        default:
            FAIL() << "no samples expected";
        }
    }
    // Leftover bytes mean the record holds more data than its header and the settings account for,
    // which the value checks alone would not notice.
    EXPECT_EQ(reader.Remaining(), 0u);
}

// Walks each layout once. It encodes every record, reads it back through the product's readers,
// and gathers per-stream totals and the overall tick range, which are compared with the session
// entry and the nominal rates after the loop.
TEST(SessionContent, RecordsAreContiguousAndMatchTheSessionEntry)
{
    for (ISettingsCase const& rCase : SettingsCases())
    {
        SCOPED_TRACE(rCase.m_pName);
        ISessionSettings const& rSettings = rCase.m_Settings;
        VSessionLayout const Layout(rSettings, SERIAL, 1);
        std::vector<IRecordSlot> const& rRecords = Layout.Records();

        // The session list entry as the product reads it.
        ZEL::IKestrixSessionInfo info;
        std::vector<std::byte> const Entry = SessionInfoPayload(SessionInfoOf(Layout), SyncModeOf(rSettings));
        ASSERT_EQ(KestrixCommon::MarshalTransferSessionListNotify(
                      MakeNotification(EMessageType::NOTIFY_SESSION_LIST, TMessageId(9), Entry), TMessageId(9), info),
                  ZEL::Result::Ok);
        EXPECT_EQ(info.m_RecordCount, static_cast<std::int32_t>(rRecords.size()));
        EXPECT_EQ(info.m_TimeFormat, rSettings.m_Legacy ? 1 : 3);

        // Start values that the first data record replaces. Markers are left out of the range
        // because the opening and closing ones lie strictly outside the data, as checked after the
        // loop.
        std::int64_t earliest = INT64_MAX;
        std::int64_t latest = INT64_MIN;
        // Kept per kind because the streams are interleaved by start tick: the neighbour in the
        // list usually belongs to another stream, so contiguity can only be judged against the
        // last record of the same kind.
        std::map<ERecordKind, IRecordSlot> previous;
        std::map<ERecordKind, std::uint64_t> samples;
        for (std::size_t index = 0; index < rRecords.size(); ++index)
        {
            IRecordSlot const& rSlot = rRecords[index];
            if (index > 0)
            {
                EXPECT_LE(rRecords[index - 1].m_StartTick, rSlot.m_StartTick) << "streaming order";
            }
            if (rSlot.m_Kind != ERecordKind::EMarker)
            {
                earliest = std::min(earliest, rSlot.m_StartTick);
                latest = std::max(latest, rSlot.m_EndTick);
            }
            auto const Before = previous.find(rSlot.m_Kind);
            // Contiguous means half-open ranges: a record ends on the tick where the next one
            // starts, and its first sample number continues the count. Hard sync records are
            // exempt; their first sample is a beacon frame number.
            if (Before != previous.end() && rSlot.m_Kind != ERecordKind::EMarker && rSlot.m_Kind != ERecordKind::EHardSync)
            {
                EXPECT_EQ(Before->second.m_EndTick, rSlot.m_StartTick) << "contiguous at record " << index;
                EXPECT_EQ(Before->second.m_FirstSample + Before->second.m_SampleCount, rSlot.m_FirstSample);
            }
            previous[rSlot.m_Kind] = rSlot;
            samples[rSlot.m_Kind] += rSlot.m_SampleCount;

            // Every record reads back with the product's reader, header and sample bytes as announced.
            ZEL::IKestrixRecordHeader header;
            std::vector<std::byte> bytes;
            ASSERT_EQ(KestrixCommon::MarshalTransferSessionDataNotify(
                          MakeNotification(EMessageType::NOTIFY_SESSION_DATA, TMessageId(3),
                                           RecordNotificationPayload(Layout, index)),
                          TMessageId(3), header, bytes),
                      ZEL::Result::Ok);
            EXPECT_EQ(header.m_StartTick.Tick(), rSlot.m_StartTick);
            EXPECT_EQ(header.m_EndTick.Tick(), rSlot.m_EndTick);
            EXPECT_EQ(header.m_RecordSampleCount, rSlot.m_SampleCount);
            EXPECT_EQ(header.m_SessionId, info.m_SessionId);
            EXPECT_EQ(ZEL::IsKestrixFirmware6x(header.m_RecordType), rSettings.m_Legacy);
            // Adding to the index instead of subtracting from the size keeps the unsigned
            // arithmetic from wrapping. The same holds for the test on the last records below.
            if (index == 0 || index + 1 == rRecords.size())
            {
                EXPECT_EQ(rSlot.m_Kind, ERecordKind::EMarker);
                EXPECT_EQ(bytes.size(), 4u);
            }
            else if (rSlot.m_Kind == ERecordKind::EHardSync)
            {
                EXPECT_EQ(header.m_SyncMode, ZEL::EKestrixSyncMode::EHard);
                EXPECT_EQ(header.m_SyncValue, rSlot.m_FirstSample);
                // An 8-byte prefix, then 28 bytes per event, so three events take 92 bytes. The
                // same span goes into each read, which has to move it on to the next event.
                ASSERT_EQ(bytes.size(), 8u + 28u * rSlot.m_SampleCount);
                KestrixCommon::TPayloadSpan span(bytes.data() + 8, bytes.size() - 8);
                for (unsigned i = 0; i < rSlot.m_SampleCount; ++i)
                {
                    ZEL::IKestrixHardSyncRecord event;
                    ASSERT_EQ(KestrixCommon::ReadHardSyncEvent(span, event), ZEL::Result::Ok);
                    std::int64_t const Frame = rSlot.m_FirstSample + i;
                    EXPECT_EQ(event.m_BeaconSyncFrameNumber, Frame);
                    double const Seconds = static_cast<double>(Frame) / rSettings.m_BeaconRateHz;
                    // Beacon frames lie on true time and are delivered in sensor ticks. Frame 250
                    // at 25 Hz is 10 s, which a clock 50 ppm fast counts as 160,008,000 ticks
                    // instead of 160,000,000. The predicted period is stretched alike, to 0.040002
                    // s.
                    EXPECT_EQ(event.m_BeaconDeliveryTime.Tick(),
                              std::llround(Seconds * 16e6 * (1 + rSettings.m_DriftPpm * 1e-6)));
                    EXPECT_DOUBLE_EQ(event.m_DebugPredictedPeriod,
                                     (1 + rSettings.m_DriftPpm * 1e-6) / rSettings.m_BeaconRateHz);
                }
            }
            else if (index < 12 || index + 12 > rRecords.size())
            {
                ExpectRecordedSignals(rSettings, header, bytes); // the first and last records of each stream
            }
        }
        EXPECT_EQ(info.m_StartTick.Tick(), earliest);
        EXPECT_EQ(info.m_EndTick.Tick(), latest);
        EXPECT_LT(rRecords.front().m_StartTick, earliest);
        EXPECT_GT(rRecords.back().m_StartTick, latest);
        for (ERecordKind const Kind : {ERecordKind::ELowG, ERecordKind::EQuaternion, ERecordKind::EHighG})
        {
            // A stream absent from this case is skipped. For a present one the total is the
            // rounded product of length and rate: 12.5 s at 1125 / 11 Hz is 1278.4, so 1278
            // samples.
            if (samples.count(Kind) != 0)
            {
                EXPECT_EQ(samples[Kind], std::uint64_t(std::llround(rSettings.m_Seconds * RateOf(rSettings, Kind))))
                    << "samples of kind " << int(Kind);
            }
        }
    }
}

TEST(SessionContent, PreviewMagnitudes)
{
    ISessionSettings settings;
    settings.m_Seconds = 4.5;
    VSessionLayout const Layout(settings, SERIAL, 0);
    ASSERT_EQ(Layout.PreviewRecords().size(), 3u); // 112.5 -> 113 samples at 25 Hz: 50 + 50 + 13
    std::size_t total = 0;
    for (std::size_t index = 0; index < Layout.PreviewRecords().size(); ++index)
    {
        ZEL::IKestrixRecordHeader header;
        std::vector<std::byte> bytes;
        ASSERT_EQ(KestrixCommon::MarshalTransferSessionPreviewNotify(
                      MakeNotification(EMessageType::NOTIFY_SESSION_PREVIEW, TMessageId(4),
                                       PreviewNotificationPayload(Layout, index)),
                      TMessageId(4), header, bytes),
                  ZEL::Result::Ok);
        VByteReader reader(ZEL::ISpan<std::byte const>(bytes.data(), bytes.size()));
        for (unsigned i = 0; i < header.m_RecordSampleCount; ++i, ++total)
        {
            std::int16_t magnitude = 0;
            ASSERT_TRUE(reader.Get(magnitude));
            double const Seconds = HostSampleSeconds(header, i, 0);
            double squares = 0;
            for (unsigned axis = 0; axis < 3; ++axis)
            {
                // Squares the unrounded signals. Magnitudes built from axis values already rounded
                // could be off by up to 0.87 before their own rounding, more than the tolerance
                // allows.
                squares += std::pow(SignalValue(SERIAL, ESignalOutput::EAccelerometer, axis, Seconds), 2);
            }
            EXPECT_NEAR(magnitude, std::sqrt(squares), 0.6);
        }
    }
    EXPECT_EQ(total, 113u);
}

// The formula of docs/usb-simulation.md, worked by hand for serial 12345.
TEST(SignalModel, FollowsTheDocumentedFormula)
{
    struct ICase
    {
        ESignalOutput m_Output;
        unsigned m_Axis;
        double m_Amplitude;
        double m_Frequency;
        // Phase in twelfths of a full turn, so 9 stands for 3 pi / 2.
        double m_PhaseTwelfths;
    };
    ICase const Cases[] = {
        {ESignalOutput::EAccelerometer, 0, 2000.0, 0.375, 9},
        {ESignalOutput::EGyroscope, 2, 2250.0, 0.5, 10},
        {ESignalOutput::EQuaternion9, 1, 402653184.0, 1.125, 4},
        {ESignalOutput::EHighG, 0, 750.0, 0.75, 10},
    };
    for (ICase const& rCase : Cases)
    {
        ISignalParameters const Parameters = SignalParameters(12345, rCase.m_Output, rCase.m_Axis);
        EXPECT_DOUBLE_EQ(Parameters.m_Amplitude, rCase.m_Amplitude) << int(rCase.m_Output);
        EXPECT_DOUBLE_EQ(Parameters.m_FrequencyHz, rCase.m_Frequency) << int(rCase.m_Output);
        EXPECT_DOUBLE_EQ(Parameters.m_PhaseRadians, 2 * std::numbers::pi * rCase.m_PhaseTwelfths / 12) << int(rCase.m_Output);
    }
    // Recorded values round half away from zero; the clock's drift stretches the tick axis.
    EXPECT_DOUBLE_EQ(TrueSecondsOfTick(16000000.0 * 1.0001, 100), 1.0);
    EXPECT_EQ(RecordedValue(12345, ESignalOutput::EAccelerometer, 0, 0.0), -2000); // sin(3 pi / 2) = -1
}

// A start delay moves every session by that many true seconds: the sensor's ticks and its first beacon frame.
TEST(SessionContent, StartDelayMovesTheSessionsOnTrueTime)
{
    ISessionSettings settings;
    settings.m_Seconds = 2;
    settings.m_DriftPpm = -60;
    settings.m_HardSync = true;
    settings.m_BeaconRateHz = 25;
    ISessionSettings delayed = settings;
    delayed.m_StartDelaySeconds = 30.02;
    for (std::uint32_t index : {0u, 3u})
    {
        VSessionLayout const Plain(settings, SERIAL, index);
        VSessionLayout const Late(delayed, SERIAL, index);
        EXPECT_DOUBLE_EQ(SessionTrueStartSeconds(delayed, index), SessionTrueStartSeconds(settings, index) + 30.02);
        // Start ticks are whole numbers, but 30.02 s at -60 ppm is 480,291,180.8 ticks. Each start
        // may be half a tick off, together 62.5 ns, so the tolerance is 1e-7 s and not exact
        // equality.
        EXPECT_NEAR(TrueSecondsOfTick(static_cast<double>(Late.FirstSampleTick()), -60) -
                        TrueSecondsOfTick(static_cast<double>(Plain.FirstSampleTick()), -60),
                    30.02, 1e-7);
        auto const FirstFrame = [](VSessionLayout const& i_rLayout) {
            for (IRecordSlot const& rSlot : i_rLayout.Records())
            {
                if (rSlot.m_Kind == ERecordKind::EHardSync)
                {
                    return rSlot.m_FirstSample;
                }
            }
            // Reached when a layout has no hard sync record. Two such layouts would compare 0 with
            // 751 and fail, so missing beacons cannot pass unnoticed. The explicit type matters
            // because all returns of the lambda must deduce the same one.
            return std::uint32_t(0);
        };
        // The delay is 750.5 frames, so the result depends on where the plain session starts. From
        // a start exactly on a frame f, the next whole frame after f + 750.5 is f + 751.
        EXPECT_EQ(FirstFrame(Late), FirstFrame(Plain) + 751) << index; // 30.02 s at 25 Hz, rounded up
    }
}

TEST(SessionIdentity, DerivedFromTheSerial)
{
    // The serial comes first in big-endian order, 12345 = 0x3039, and the session index ends the
    // first eight bytes. Only this prefix is pinned down; the remaining bytes are covered by the
    // uniqueness check.
    ZEL::IKestrixUuid const Id = SessionIdOf(12345, 1);
    EXPECT_EQ(std::vector<unsigned char>(Id.begin(), Id.begin() + 8),
              (std::vector<unsigned char>{0x00, 0x00, 0x30, 0x39, 0x5e, 0x55, 0x00, 0x01}));
    EXPECT_EQ(ZEL::KestrixUuidToString(Id).substr(0, 19), "00003039-5e55-0001-");
    std::set<std::string> ids; // keyed by text: g++ 12 misreports comparisons of byte arrays
    for (std::uint32_t serial : {1u, 2u, 12345u})
    {
        for (std::uint32_t index = 0; index < 50; ++index)
        {
            ids.insert(ZEL::KestrixUuidToString(SessionIdOf(serial, index)));
        }
    }
    EXPECT_EQ(ids.size(), 150u);

    ISensorIdentity const Sensor = MakeSensorIdentity(12345);
    EXPECT_EQ(Sensor.m_SerialText, "SN012345");
    EXPECT_EQ(Sensor.m_BoardSerial, 100012345);
    EXPECT_EQ(Sensor.m_AssemblySerial, 300012345);
    EXPECT_EQ(Sensor.m_DeviceAddress, 0xF00000003039u);
    EXPECT_EQ(Sensor.m_BcdDevice, 0x1002);
    // The ports work like digits, the first running from 2 to 255 and the second from 1 to 255.
    // Serial 255 is the first with two ports, and 12345 - 255 = 12090 = 47 * 255 + 105, which
    // gives 2 + 47 = 49 and 1 + 105 = 106.
    EXPECT_EQ(Sensor.m_Ports, (std::vector<std::uint8_t>{49, 106}));
    EXPECT_EQ(DefaultPortPath(1), (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(DefaultPortPath(254), (std::vector<std::uint8_t>{255}));
    EXPECT_EQ(DefaultPortPath(255), (std::vector<std::uint8_t>{2, 1}));
    std::set<std::string> places;
    // One and two ports provide 254 + 254 * 255 = 65024 paths, so running to 70000 also crosses
    // into three-port paths and checks that no two serials share a place.
    for (std::uint32_t serial = 1; serial <= 70000; ++serial)
    {
        std::vector<std::uint8_t> const Ports = DefaultPortPath(serial);
        // Each port becomes one character, so paths of different length or split stay distinct,
        // which joined decimal text would not guarantee.
        places.insert(std::string(Ports.begin(), Ports.end()));
    }
    EXPECT_EQ(places.size(), 70000u);
    EXPECT_EQ(DefaultPortPath(MAXIMUM_SERIAL).size(), 4u);
    // Major and minor version become two decimal digits each, so 12 is 0x12 and not 0x0C; the
    // patch number and suffix are dropped. Text without a leading number falls back to 0x0100.
    EXPECT_EQ(BcdDeviceOfFirmware("9.12.0-rc"), 0x0912);
    EXPECT_EQ(BcdDeviceOfFirmware("beta"), 0x0100);
}
} // namespace
