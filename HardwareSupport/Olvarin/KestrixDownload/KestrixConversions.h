// Conversions of the sensor's raw sample integers to SI units. Pure functions: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"

#include <array>

namespace ZEL
{
using TKestrixRawVector16 = std::array<TInt16, 3>;
using TKestrixRawVector32 = std::array<TInt32, 3>;
// A three-component sample value in SI units.
using TKestrixVector = std::array<TFloat32, 3>;
// An orientation quaternion x, y, z, w (w the scalar part).
using TKestrixQuaternion = std::array<TFloat32, 4>;

// Low-g accelerometer, m/s^2: raw x 2^-11 x 9.80665, in single precision.
TFloat32 KestrixConvertAccelerometer(TInt16 i_Raw);
TKestrixVector KestrixConvertAccelerometer(TKestrixRawVector16 const& i_rRaw);
// Gyroscope (and its bias), rad/s: raw x 0.001065.
TKestrixVector KestrixConvertGyroscope(TKestrixRawVector16 const& i_rRaw);
// Uncalibrated magnetometer, tesla: raw x 0.15 microtesla.
TKestrixVector KestrixConvertMagnetometer(TKestrixRawVector16 const& i_rRaw);
// Calibrated magnetometer, tesla: raw 16.16 fixed-point microtesla.
TKestrixVector KestrixConvertMagnetometer(TKestrixRawVector32 const& i_rRaw);
// High-g accelerometer, m/s^2: raw / 20.5 x 9.80665.
TKestrixVector KestrixConvertHighG(TKestrixRawVector16 const& i_rRaw);
// Orientation quaternion from its Q30 vector part; w is reconstructed (never negative; 0 when the vector part
// is longer than 1) and the result is expressed in the body frame.
TKestrixQuaternion KestrixConvertQuaternion(TKestrixRawVector32 const& i_rRaw);
// The conversion of a vector output of raw 16-bit form: 1 accelerometer, 2 and 4 gyroscope, 32 magnetometer,
// 128 high-g; (0, 0, 0) for any other output.
TKestrixVector KestrixConvertVector(EKestrixOutput i_Output, TKestrixRawVector16 const& i_rRaw);
} // namespace ZEL
