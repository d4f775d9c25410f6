#include "tools/sensor-sim/Emulator/SignalModel.h"

#include <array>
#include <cmath>
#include <numbers>

namespace SensorSim
{
namespace
{
// Full-scale amplitude per output, in its raw units: counts for the 16-bit outputs, Q30 for the quaternion vector
// parts (2^29: at most 0.5 per axis, so x^2 + y^2 + z^2 <= 0.75 and w stays real) and 16.16 microtesla (50 uT) for
// the calibrated magnetometer.
constexpr std::array<double, 8> FULL_SCALE{4000.0, 3000.0, 200.0, 536870912.0, 536870912.0, 500.0, 3276800.0, 1000.0};
} // namespace

ISignalParameters SignalParameters(std::uint32_t i_Serial, ESignalOutput i_Output, unsigned i_Axis)
{
    std::uint64_t const S = i_Serial;
    std::uint64_t const O = static_cast<std::uint64_t>(i_Output);
    std::uint64_t const A = i_Axis;
    ISignalParameters parameters;
    parameters.m_Amplitude = FULL_SCALE[O] * static_cast<double>(1 + (S + 3 * O + A) % 4) / 4.0;
    parameters.m_FrequencyHz = 0.25 + 0.125 * static_cast<double>((S + 5 * O + 2 * A) % 8);
    parameters.m_PhaseRadians = 2.0 * std::numbers::pi * static_cast<double>((S + 7 * O + 3 * A) % 12) / 12.0;
    return parameters;
}

double SignalValue(std::uint32_t i_Serial, ESignalOutput i_Output, unsigned i_Axis, double i_TrueSeconds)
{
    ISignalParameters const P = SignalParameters(i_Serial, i_Output, i_Axis);
    return P.m_Amplitude * std::sin(2.0 * std::numbers::pi * P.m_FrequencyHz * i_TrueSeconds + P.m_PhaseRadians);
}

std::int64_t RecordedValue(std::uint32_t i_Serial, ESignalOutput i_Output, unsigned i_Axis, double i_TrueSeconds)
{
    return std::llround(SignalValue(i_Serial, i_Output, i_Axis, i_TrueSeconds));
}

std::int64_t PreviewMagnitude(std::uint32_t i_Serial, double i_TrueSeconds)
{
    double sum = 0;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
        double const V = SignalValue(i_Serial, ESignalOutput::EAccelerometer, axis, i_TrueSeconds);
        sum += V * V;
    }
    return std::llround(std::sqrt(sum));
}

double TrueSecondsOfTick(double i_Tick, double i_DriftPpm)
{
    return i_Tick / (SENSOR_TICKS_PER_SECOND * (1.0 + i_DriftPpm * 1e-6));
}

double TickOfTrueSeconds(double i_TrueSeconds, double i_DriftPpm)
{
    return i_TrueSeconds * SENSOR_TICKS_PER_SECOND * (1.0 + i_DriftPpm * 1e-6);
}
} // namespace SensorSim
