/*
 * Turns the slots of a session layout into wire bytes. A slot's kind selects the body: a number
 * for a marker, beacon events for hard sync, or samples computed on the spot from the signal
 * model. The body is built first because the header carries its size, then the two are joined.
 * Nothing is cached, so a payload can be rebuilt in any order. The session list entry and the
 * record headers derive id, acquisition mode and position in the same way, which keeps a session
 * and its records in agreement.
 */
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include "tools/sensor-sim/Codec/RecordSamples.h"
#include "tools/sensor-sim/Emulator/SignalModel.h"

namespace SensorSim
{
namespace
{
// Hard-sync and quaternion records have a single type, so i_Legacy makes no difference to them;
// the other kinds switch to their 6x form.
ZEL::EKestrixRecordType RecordTypeOf(ERecordKind i_Kind, bool i_Legacy)
{
    using EType = ZEL::EKestrixRecordType;
    switch (i_Kind)
    {
    case ERecordKind::EMarker:
        return i_Legacy ? EType::EOther6x : EType::EOther;
    case ERecordKind::EHardSync:
        return EType::EHardSync;
    case ERecordKind::ELowG:
        return i_Legacy ? EType::ELowG6x : EType::ELowG;
    case ERecordKind::EQuaternion:
        return EType::EQuaternion;
    case ERecordKind::EHighG:
        return i_Legacy ? EType::EHighG6x : EType::EHighG;
    case ERecordKind::EPreview:
        return i_Legacy ? EType::EPreview6x : EType::EPreview;
    }
    // The switch has no default so that a compiler can warn about a kind left out of it; this
    // return covers a value outside the enumeration.
    return EType::EOther;
}

// Samples the signals of one stream at one sample.
class VSampler
{
public:
    // Converts the sample's tick to true time once, so that the outputs and axes read from one
    // sampler belong to the same instant. At a drift of 100 ppm, tick 16001600 is true second 1.
    VSampler(VSessionLayout const& i_rLayout, ERecordKind i_Stream, std::uint64_t i_Sample)
        : m_Serial(i_rLayout.Serial()),
          m_Seconds(TrueSecondsOfTick(i_rLayout.SampleTick(i_Stream, i_Sample), i_rLayout.Settings().m_DriftPpm))
    {
    }

    TVector16 Vector16(ESignalOutput i_Output) const
    {
        TVector16 vector{};
        for (unsigned axis = 0; axis < 3; ++axis)
        {
            // The cast loses nothing for the 16-bit outputs, whose amplitudes reach at most 4000.
            // The quaternion and calibrated magnetometer outputs are far larger and need Vector32.
            vector[axis] = static_cast<std::int16_t>(RecordedValue(m_Serial, i_Output, axis, m_Seconds));
        }
        return vector;
    }

    TVector32 Vector32(ESignalOutput i_Output) const
    {
        TVector32 vector{};
        for (unsigned axis = 0; axis < 3; ++axis)
        {
            // The largest amplitude here is 2^29, which leaves room in a signed 32-bit value.
            vector[axis] = static_cast<std::int32_t>(RecordedValue(m_Serial, i_Output, axis, m_Seconds));
        }
        return vector;
    }

    // Three axes of at most 4000 give a magnitude below 6929, so 16 bits are enough.
    std::int16_t Magnitude() const { return static_cast<std::int16_t>(PreviewMagnitude(m_Serial, m_Seconds)); }

private:
    std::uint32_t m_Serial;
    double m_Seconds;
};

bool CarriesMagnetometer(ISessionSettings const& i_rSettings, unsigned i_SampleInRecord)
{
    // Counts from the start of the record, not of the session, so the pattern restarts in each
    // record. With a divisor of 4, samples 4, 9 and 14 of the record carry the magnetometer; with
    // 0, every sample does.
    return i_rSettings.m_Magnetometer && (i_SampleInRecord + 1) % (MagnetometerDivisorOf(i_rSettings) + 1u) == 0;
}

void AppendSamples(VSessionLayout const& i_rLayout, IRecordSlot const& i_rSlot, VByteWriter& io_rWriter)
{
    ISessionSettings const& rSettings = i_rLayout.Settings();
    for (unsigned i = 0; i < i_rSlot.m_SampleCount; ++i)
    {
        // The signal depends on the sample's number in the stream, while the magnetometer test
        // below needs its position in the record. A slot that starts at sample 100 has 103 here
        // when i is 3.
        std::uint64_t const Sample = i_rSlot.m_FirstSample + std::uint64_t(i);
        VSampler const Sampler(i_rLayout, i_rSlot.m_Kind, Sample);
        switch (i_rSlot.m_Kind)
        {
        case ERecordKind::ELowG:
        {
            // An output that is switched off is not assigned, so its field keeps the default state
            // when the sample is appended.
            ILowGSample sample;
            if (rSettings.m_Accelerometer)
            {
                sample.m_Accelerometer = Sampler.Vector16(ESignalOutput::EAccelerometer);
            }
            if (rSettings.m_Gyroscope)
            {
                sample.m_Gyroscope = Sampler.Vector16(ESignalOutput::EGyroscope);
            }
            if (CarriesMagnetometer(rSettings, i))
            {
                sample.m_Magnetometer = Sampler.Vector16(ESignalOutput::EMagnetometer);
            }
            AppendLowGSample(io_rWriter, sample);
            break;
        }
        case ERecordKind::EQuaternion:
        {
            // These vectors are filled whatever the accelerometer and gyroscope switches say. The
            // magnetometer setting alone decides whether a compass part is added.
            IQuaternionSample sample;
            sample.m_Accelerometer = Sampler.Vector16(ESignalOutput::EAccelerometer);
            sample.m_Gyroscope = Sampler.Vector16(ESignalOutput::EGyroscope);
            sample.m_GyroscopeBias = Sampler.Vector16(ESignalOutput::EGyroscopeBias);
            sample.m_Quaternion6 = Sampler.Vector32(ESignalOutput::EQuaternion6);
            sample.m_Quaternion9 = Sampler.Vector32(ESignalOutput::EQuaternion9);
            if (CarriesMagnetometer(rSettings, i))
            {
                // The raw and the calibrated reading go in together, both taken at the same
                // instant.
                sample.m_Compass = IQuaternionSample::ICompass{Sampler.Vector16(ESignalOutput::EMagnetometer),
                                                               Sampler.Vector32(ESignalOutput::EMagnetometerCalibrated)};
            }
            AppendQuaternionSample(io_rWriter, sample);
            break;
        }
        case ERecordKind::EHighG:
            AppendVector(io_rWriter, Sampler.Vector16(ESignalOutput::EHighG));
            break;
        case ERecordKind::EPreview:
            io_rWriter.Put(Sampler.Magnitude());
            break;
        // Markers and hard-sync records get their bodies in RecordPayload and add nothing here.
        default:
            break;
        }
    }
}

// For a hard-sync slot, m_FirstSample is the first beacon frame number and m_SampleCount the
// number of beacons: 50 and 25 give frames 50 to 74. A count of 0 gives no events.
std::vector<ZEL::IKestrixHardSyncRecord> BeaconEvents(VSessionLayout const& i_rLayout, IRecordSlot const& i_rSlot)
{
    std::vector<ZEL::IKestrixHardSyncRecord> events;
    for (std::int64_t frame = i_rSlot.m_FirstSample; frame < std::int64_t(i_rSlot.m_FirstSample) + i_rSlot.m_SampleCount;
         ++frame)
    {
        ZEL::IKestrixHardSyncRecord event;
        event.m_BeaconSyncFrameNumber = static_cast<std::int32_t>(frame);
        event.m_BeaconDeliveryTime = ZEL::ITick<16000000>(i_rLayout.BeaconTick(frame));
        // The delivery tick expressed in seconds of the sensor's own clock, not in true seconds.
        event.m_DebugLocalPredictedTimeForBeaconSyncInSeconds =
            static_cast<double>(event.m_BeaconDeliveryTime.Tick()) / SENSOR_TICKS_PER_SECOND;
        // The beacon period as the drifting sensor clock measures it: at 25 Hz and 100 ppm it is
        // 1.0001 / 25 = 0.040004 s.
        event.m_DebugPredictedPeriod =
            (1.0 + i_rLayout.Settings().m_DriftPpm * 1e-6) / i_rLayout.Settings().m_BeaconRateHz;
        events.push_back(event);
    }
    return events;
}

TBytes RecordPayload(VSessionLayout const& i_rLayout, IRecordSlot const& i_rSlot)
{
    VByteWriter samples;
    switch (i_rSlot.m_Kind)
    {
    case ERecordKind::EMarker:
        // A marker's body is this one number, with no samples behind it.
        samples.Put(i_rSlot.m_FirstSample);
        break;
    case ERecordKind::EHardSync:
        AppendHardSyncPayload(samples, BeaconEvents(i_rLayout, i_rSlot));
        break;
    default:
        AppendSamples(i_rLayout, i_rSlot, samples);
        break;
    }
    VByteWriter writer;
    // The length counts the body without the header. It is a 16-bit value, so a body must stay
    // below 65536 bytes.
    AppendRecordHeader(writer, RecordHeaderOf(i_rLayout, i_rSlot), static_cast<std::uint16_t>(samples.Bytes().size()));
    writer.PutBytes(samples.Bytes().data(), samples.Bytes().size());
    return writer.Take();
}
} // namespace

ZEL::IKestrixUuid SessionIdOf(std::uint32_t i_Serial, std::uint32_t i_SessionIndex)
{
    ZEL::IKestrixUuid id{};
    for (unsigned i = 0; i < 4; ++i)
    {
        // The shifts run 24, 16, 8, 0, which puts the high byte first: 0x00012345 becomes 00 01 23
        // 45.
        id[i] = static_cast<unsigned char>(i_Serial >> (24 - 8 * i));
    }
    id[4] = 0x5e;
    id[5] = 0x55;
    // Just the low 16 bits of the index fit here, so indices 1 and 65537 give the same two bytes.
    // The mixed half below takes in the full index and still tells them apart.
    id[6] = static_cast<unsigned char>(i_SessionIndex >> 8);
    id[7] = static_cast<unsigned char>(i_SessionIndex);
    // splitmix64 of serial and index
    std::uint64_t mix = (std::uint64_t(i_Serial) << 32 | i_SessionIndex) + 0x9E3779B97F4A7C15ULL;
    // Each mixing step can be undone, so two different pairs of serial and index cannot end in the
    // same eight bytes. Changing a constant or a shift changes the id of every session.
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBULL;
    mix ^= mix >> 31;
    for (unsigned i = 0; i < 8; ++i)
    {
        id[8 + i] = static_cast<unsigned char>(mix >> (56 - 8 * i));
    }
    return id;
}

std::uint8_t TimeFormatOf(ISessionSettings const& i_rSettings)
{
    return i_rSettings.m_Legacy ? 1 : 3;
}

ZEL::EKestrixSyncMode SyncModeOf(ISessionSettings const& i_rSettings)
{
    return i_rSettings.m_HardSync ? ZEL::EKestrixSyncMode::EHard : ZEL::EKestrixSyncMode::EOff;
}

ZEL::IKestrixSessionInfo SessionInfoOf(VSessionLayout const& i_rLayout)
{
    ZEL::IKestrixSessionInfo info;
    info.m_HeaderValue = static_cast<std::int32_t>(i_rLayout.SessionIndex());
    // Uses the session group rather than the bare serial, so that sensors of one group list the
    // same ids. RecordHeaderOf must derive the id the same way for records to match their list
    // entry.
    info.m_SessionId = SessionIdOf(SessionGroupOf(i_rLayout.Settings(), i_rLayout.Serial()), i_rLayout.SessionIndex());
    info.m_AcquisitionMode = AcquisitionModeOf(i_rLayout.Settings());
    info.m_StartTick = ZEL::ITick<16000000>(i_rLayout.StartTick());
    info.m_EndTick = ZEL::ITick<16000000>(i_rLayout.EndTick());
    // Counts the data records; preview records are kept in a separate list and are not included.
    info.m_RecordCount = static_cast<std::int32_t>(i_rLayout.Records().size());
    info.m_Position = ZEL::EKestrixDevicePosition(i_rLayout.Settings().m_Position);
    info.m_TimeFormat = TimeFormatOf(i_rLayout.Settings());
    return info;
}

ZEL::IKestrixRecordHeader RecordHeaderOf(VSessionLayout const& i_rLayout, IRecordSlot const& i_rSlot)
{
    ISessionSettings const& rSettings = i_rLayout.Settings();
    ZEL::IKestrixRecordHeader header;
    header.m_SessionId = SessionIdOf(SessionGroupOf(i_rLayout.Settings(), i_rLayout.Serial()), i_rLayout.SessionIndex());
    header.m_AcquisitionMode = AcquisitionModeOf(rSettings);
    header.m_RecordType = RecordTypeOf(i_rSlot.m_Kind, rSettings.m_Legacy);
    // Tests the record type, not m_Legacy, because a legacy session can hold kinds that have no 6x
    // type. For 6x types the sync fields keep their defaults.
    if (!ZEL::IsKestrixFirmware6x(header.m_RecordType))
    {
        header.m_SyncMode = SyncModeOf(rSettings);
        // A hard-sync record announces its first beacon frame number here; other kinds send 0.
        header.m_SyncValue = i_rSlot.m_Kind == ERecordKind::EHardSync ? i_rSlot.m_FirstSample : 0;
    }
    header.m_Position = ZEL::EKestrixDevicePosition(rSettings.m_Position);
    header.m_RecordSampleCount = i_rSlot.m_SampleCount;
    header.m_StartTick = ZEL::ITick<16000000>(i_rSlot.m_StartTick);
    header.m_EndTick = ZEL::ITick<16000000>(i_rSlot.m_EndTick);
    return header;
}

TBytes RecordNotificationPayload(VSessionLayout const& i_rLayout, std::size_t i_Index)
{
    return RecordPayload(i_rLayout, i_rLayout.Records().at(i_Index));
}

TBytes PreviewNotificationPayload(VSessionLayout const& i_rLayout, std::size_t i_Index)
{
    // Preview records share the builder of the data records, since the slot's kind already selects
    // the body. Here i_Index counts within PreviewRecords().
    return RecordPayload(i_rLayout, i_rLayout.PreviewRecords().at(i_Index));
}
} // namespace SensorSim
