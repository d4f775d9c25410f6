// The emulator's recorded signals: every output axis is a sinusoid of true time whose amplitude, frequency and phase
// follow from the serial number, the output and the axis (docs/usb-simulation.md, "Recorded signals"), so that tests
// can check downloaded values numerically. Pure functions: any thread.
#pragma once

#include <cstdint>

namespace SensorSim
{
// Ticks of the sensor clock per second of the sensor's own time.
constexpr double SENSOR_TICKS_PER_SECOND = 16000000.0;

// Outputs are numbered by the bit of their ZEL::EKestrixOutput flag: 0 accelerometer, 1 gyroscope, 2 gyroscope
// bias, 3 six-axis quaternion, 4 nine-axis quaternion, 5 uncalibrated magnetometer, 6 calibrated magnetometer,
// 7 high-g accelerometer.
enum class ESignalOutput : std::uint8_t
{
    EAccelerometer = 0,
    EGyroscope = 1,
    EGyroscopeBias = 2,
    EQuaternion6 = 3,
    EQuaternion9 = 4,
    EMagnetometer = 5,
    EMagnetometerCalibrated = 6,
    EHighG = 7,
};

struct ISignalParameters
{
    double m_Amplitude = 0;    // in the output's raw units
    double m_FrequencyHz = 0;  // per second of true time
    double m_PhaseRadians = 0;
};

// The sinusoid of one axis (0, 1 or 2) of one output of the sensor with this serial number.
ISignalParameters SignalParameters(std::uint32_t i_Serial, ESignalOutput i_Output, unsigned i_Axis);

// The signal's exact value at a true time in seconds.
double SignalValue(std::uint32_t i_Serial, ESignalOutput i_Output, unsigned i_Axis, double i_TrueSeconds);

// The value as recorded: SignalValue rounded to the nearest integer, halves away from zero.
std::int64_t RecordedValue(std::uint32_t i_Serial, ESignalOutput i_Output, unsigned i_Axis, double i_TrueSeconds);

// A preview sample: the magnitude of the exact accelerometer vector, rounded as RecordedValue.
std::int64_t PreviewMagnitude(std::uint32_t i_Serial, double i_TrueSeconds);

// The sensor clock runs fast by i_DriftPpm parts per million (slow when negative): a true second lasts
// 16e6 * (1 + ppm / 1e6) ticks. Tick 0 is true time 0.
double TrueSecondsOfTick(double i_Tick, double i_DriftPpm);
double TickOfTrueSeconds(double i_TrueSeconds, double i_DriftPpm);
} // namespace SensorSim
