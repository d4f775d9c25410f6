// How the emulated sensor records its sessions: which outputs, at which rates, how its clock drifts, whether it
// takes hard-sync beacons and whether it writes the older firmware generation's record forms. A plain value: no
// synchronisation.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"

#include <cstdint>

namespace SensorSim
{
struct ISessionSettings
{
    bool m_Accelerometer = true;
    bool m_Gyroscope = true;
    bool m_Magnetometer = true;
    bool m_HighG = true;
    std::uint8_t m_OutputRate = 4;      // low-g rate code: 0, 1, 4, 8 or 10 (1125 Hz / (code + 1))
    std::uint16_t m_QuaternionRate = 0; // Hz: 0 (off) or 50..225; quaternion records then replace the low-g records
    std::uint8_t m_HighGRate = 3;       // high-g rate code 0..3 (base / (code + 1))
    bool m_HighGBase1600Hz = false;     // high-g base 1600 Hz instead of 3200 Hz
    bool m_HardSync = false;            // hard-sync records, m_BeaconRateHz beacons per true second
    double m_BeaconRateHz = 25.0;       // beacon frame n is sent at true time n / m_BeaconRateHz
    bool m_Legacy = false;              // record types 6, 7, 8 and 11 with microsecond times
    double m_Seconds = 10;              // length of every session in seconds of the sensor clock
    double m_DriftPpm = 0;              // the sensor clock runs fast by this many parts per million
    double m_StartDelaySeconds = 0;     // every session starts this many true seconds later
    std::uint8_t m_Position = 0;        // device position carried in sessions and records
    std::uint32_t m_SessionGroup = 0;   // the session ids derive from it; 0: from the serial number
};

// The number the session ids derive from: the session group, else the serial number. Sensors of one group hold the
// same sessions, as sensors recording together do.
std::uint32_t SessionGroupOf(ISessionSettings const& i_rSettings, std::uint32_t i_Serial);

// Samples per second of the streams, by the sensor's clock.
double LowGRateHz(ISessionSettings const& i_rSettings);
double HighGRateHz(ISessionSettings const& i_rSettings);

// The acquisition mode of the settings, as the sensor reports it in its session list and record headers.
ZEL::IKestrixAcquisitionMode AcquisitionModeOf(ISessionSettings const& i_rSettings);

// Low-g (or quaternion) samples per magnetometer sample minus one: the divisor of the output rate.
std::uint8_t MagnetometerDivisorOf(ISessionSettings const& i_rSettings);
} // namespace SensorSim
