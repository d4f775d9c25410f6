// The packed 32-bit words of the sensor protocol as the sensor writes and reads them: acquisition, telemetry and sync
// words. Pure functions: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOperationMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"

#include <cstdint>

namespace SensorSim
{
// Bits 0-2 the accelerometer, gyroscope and magnetometer flags, 3-6 the output rate code, 7-10 the magnetometer
// divisor, 11 high-g, 12 high-g base 1600 Hz, 13-16 the high-g rate code, 17-27 the quaternion rate; the rest 0.
std::uint32_t EncodeAcquisitionWord(ZEL::IKestrixAcquisitionMode const& i_rMode);

// The inverse, as the sensor keeps what it was sent: codes are not checked and a non-zero quaternion rate adds
// EQuaternion.
ZEL::IKestrixAcquisitionMode DecodeAcquisitionWord(std::uint32_t i_Word);

// Bits 0-7 the outputs, 12-15 the high-g threshold, 16-27 the stream rate, 30 set when any output is streamed, 31 the
// flag; the rest 0.
std::uint32_t EncodeTelemetryWord(ZEL::IKestrixTelemetryMode const& i_rMode);

// The inverse; bit 30 clear means no outputs whatever bits 0-7 hold.
ZEL::IKestrixTelemetryMode DecodeTelemetryWord(std::uint32_t i_Word);

// Bits 0-2 the sync mode, 3-31 the sync value.
std::uint32_t EncodeSyncWord(ZEL::EKestrixSyncMode i_Mode, std::uint32_t i_Value);
} // namespace SensorSim
