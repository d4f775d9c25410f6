/*
 * Keeps the last status a sensor reported and tells whether a new one differs enough to matter.
 * UpdateCurrentState stores the new status before comparing it with the one it replaces. The
 * percent getters convert the stored fractions on demand through FractionToPercent.
 */
#include "src/ImuUsbDownloader/ImuDeviceState.h"

#include <cmath>

namespace IMU
{
    namespace
    {
        // A NaN on either side makes the comparison false and so counts as no move.
        bool MovedBeyondThreshold(float i_Old, float i_New)
        {
            return static_cast<double>(std::fabs(i_New - i_Old)) > ImuDeviceState::s_ChangeThreshold;
        }
    }

    std::uint16_t FractionToPercent(float i_Fraction)
    {
        // Rounded in double: a byte b sent as the float b / 100 comes back as b (truncating the float product
        // would give 58 for 59).
        double const Percent = std::round(static_cast<double>(i_Fraction) * 100.0);
        // Written as a negation because comparisons with NaN are false; NaN must not reach the
        // integer cast below, where it would be undefined.
        if (!(Percent > 0.0)) // also NaN
        {
            return 0;
        }
        if (Percent >= 100.0)
        {
            return 100;
        }
        return static_cast<std::uint16_t>(Percent);
    }

    void ImuDeviceState::Clear()
    {
        m_DeviceStatus = ZEL::IKestrixDeviceStatus();
        m_bValid = false;
    }

    bool ImuDeviceState::UpdateCurrentState(ZEL::IKestrixDeviceStatus const& i_rStatus)
    {
        // Copied first, since the new status is stored even when the answer is false: each
        // comparison is with the previous update.
        ZEL::IKestrixDeviceStatus const Old = m_DeviceStatus;
        bool const bWasValid = m_bValid;
        m_DeviceStatus = i_rStatus;
        m_bValid = true;
        if (!bWasValid)
        {
            return true;
        }
        if (MovedBeyondThreshold(Old.m_BatteryRemaining, i_rStatus.m_BatteryRemaining) ||
            MovedBeyondThreshold(Old.m_StorageUsed, i_rStatus.m_StorageUsed))
        {
            return true;
        }
        return Old.m_Session.IsActive() != i_rStatus.m_Session.IsActive();
    }

    std::uint16_t ImuDeviceState::BatteryLevel() const
    {
        return FractionToPercent(m_DeviceStatus.m_BatteryRemaining);
    }

    std::uint16_t ImuDeviceState::StorageUsed() const
    {
        return FractionToPercent(m_DeviceStatus.m_StorageUsed);
    }

    bool ImuDeviceState::WriteState() const
    {
        return m_DeviceStatus.m_Session.IsActive();
    }
}
