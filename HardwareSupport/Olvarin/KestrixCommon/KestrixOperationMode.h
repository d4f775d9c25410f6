// ZEL::IKestrixOperationMode: the acquisition and telemetry settings of a
// session. A plain value: no synchronisation.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixTelemetryMode.h"

namespace ZEL
{
// On the wire either the two 32-bit words, acquisition first (device status),
// or one 64-bit word, acquisition in bits 0-31 and telemetry in bits 32-63
// (start-session command).
struct IKestrixOperationMode
{
    IKestrixAcquisitionMode m_AcquisitionMode;
    IKestrixTelemetryMode m_TelemetryMode;
};
} // namespace ZEL
