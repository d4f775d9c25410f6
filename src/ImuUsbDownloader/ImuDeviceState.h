// IMU::ImuDeviceState: a sensor's last reported battery, storage and logging
// state with the change test of the status poll. A plain value; the owner
// guards it.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"

#include <cstdint>

namespace IMU
{
    class ImuDeviceState
    {
    public:
        // Smallest move of the battery or storage fraction that counts as a change.
        static constexpr double s_ChangeThreshold = 1e-4;

        ImuDeviceState() = default;
        ImuDeviceState(ImuDeviceState const&) = default;
        ImuDeviceState& operator=(ImuDeviceState const&) = default;
        virtual ~ImuDeviceState() = default;

        // Forgets the stored status (the next one counts as a change); the
        // maximum session count stays.
        void Clear();
        // Stores the status; true when the state was not valid before, the
        // battery or storage fraction moved by more than s_ChangeThreshold or
        // the logging state changed.
        bool UpdateCurrentState(ZEL::IKestrixDeviceStatus const& i_rStatus);

        // Whether a status has been stored since construction or Clear.
        bool IsValid() const { return m_bValid; }
        // Battery remaining and storage used in whole percent: the fraction
        // times 100 rounded to nearest (the sensor's own percentage byte),
        // clamped to 0..100 (NaN as 0).
        std::uint16_t BatteryLevel() const;
        std::uint16_t StorageUsed() const;
        // True while the sensor reports an active (recording) session.
        bool WriteState() const;
        // Sessions the sensor can store; -1 until a session list was read.
        std::int32_t MaximumSessionCount() const { return m_MaximumSessionCount; }
        void SetMaximumSessionCount(std::int32_t i_Count) { m_MaximumSessionCount = i_Count; }
        ZEL::IKestrixDeviceStatus const& DeviceStatus() const { return m_DeviceStatus; }

    private:
        bool m_bValid = false;
        ZEL::IKestrixDeviceStatus m_DeviceStatus;
        std::int32_t m_MaximumSessionCount = -1;
    };

    // A fraction 0..1 as whole percent, rounded to nearest in double and
    // clamped to 0..100 (NaN as 0).
    std::uint16_t FractionToPercent(float i_Fraction);
}
