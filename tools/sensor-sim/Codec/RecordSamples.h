// The samples that follow a record header, as the sensor writes them: low-g, high-g and quaternion samples, preview
// magnitudes and hard-sync events. Pure functions: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "tools/sensor-sim/Codec/ByteCursor.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace SensorSim
{
// The first u16 of every quaternion sample: whether it carries the magnetometer (compass) fields.
constexpr std::uint16_t QUATERNION_DATA_WITH_COMPASS = 0xEC60;
constexpr std::uint16_t QUATERNION_DATA_WITHOUT_COMPASS = 0xCC40;
constexpr std::size_t QUATERNION_SAMPLE_SIZE = 64;

using TVector16 = std::array<std::int16_t, 3>;
using TVector32 = std::array<std::int32_t, 3>;

// One low-g sample: each part present only when its output is enabled (the magnetometer only on every divisor + 1-th
// sample of a record).
struct ILowGSample
{
    std::optional<TVector16> m_Accelerometer;
    std::optional<TVector16> m_Gyroscope;
    std::optional<TVector16> m_Magnetometer;
};

// One quaternion sample; it has the compass form when m_Compass is set.
struct IQuaternionSample
{
    struct ICompass
    {
        TVector16 m_Magnetometer{};           // raw counts
        TVector32 m_CalibratedMagnetometer{}; // 16.16 microtesla
    };
    TVector16 m_Accelerometer{};
    TVector16 m_Gyroscope{};
    TVector16 m_GyroscopeBias{};
    TVector32 m_Quaternion6{}; // x, y, z in Q30
    TVector32 m_Quaternion9{};
    std::uint16_t m_Accuracy = 0; // the u16 after the nine-axis quaternion
    std::optional<ICompass> m_Compass;
};

void AppendVector(VByteWriter& io_rWriter, TVector16 const& i_rVector);
void AppendVector(VByteWriter& io_rWriter, TVector32 const& i_rVector);

// Accelerometer, gyroscope, magnetometer, as present.
void AppendLowGSample(VByteWriter& io_rWriter, ILowGSample const& i_rSample);

// 64 bytes: header, accelerometer, gyroscope, gyroscope bias, [magnetometer], six-axis and nine-axis quaternion, the
// accuracy u16, then the calibrated magnetometer or 18 zero bytes.
void AppendQuaternionSample(VByteWriter& io_rWriter, IQuaternionSample const& i_rSample);

// A hard-sync record's payload: two i32 (the first frame and the event count), then the 28-byte events.
void AppendHardSyncPayload(VByteWriter& io_rWriter, std::vector<ZEL::IKestrixHardSyncRecord> const& i_rEvents);
} // namespace SensorSim
