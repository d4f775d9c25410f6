// KestrixDownload::VKestrixSample: the values of one sample instant in SI units, one member per output. A plain
// value: no synchronisation of its own.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"

namespace KestrixDownload
{
struct VKestrixSample
{
    ZEL::TKestrixVector m_Accelerometer{};
    ZEL::TKestrixVector m_Gyroscope{};
    ZEL::TKestrixVector m_GyroscopeBias{};
    ZEL::TKestrixQuaternion m_SixAxisQuaternion{};
    ZEL::TKestrixQuaternion m_NineAxisQuaternion{};
    ZEL::TKestrixVector m_Magnetometer{};
    ZEL::TKestrixVector m_CalibratedMagnetometer{};
    ZEL::TKestrixVector m_HighGAccelerometer{};

    // The member of a vector output (1, 2, 4, 32, 64, 128); NullVector for any other output.
    ZEL::TKestrixVector const& Vector(ZEL::EKestrixOutput i_Output) const;
    // Stores into the member of a vector output and returns true; false, changing nothing, for any other output.
    bool SetVector(ZEL::EKestrixOutput i_Output, ZEL::TKestrixVector const& i_rValue);
    // The member of a quaternion output (8, 16); NullQuaternion (all four components 0) for any other output.
    ZEL::TKestrixQuaternion const& Quaternion(ZEL::EKestrixOutput i_Output) const;
    // Stores into the member of a quaternion output and returns true; false, changing nothing, otherwise.
    bool SetQuaternion(ZEL::EKestrixOutput i_Output, ZEL::TKestrixQuaternion const& i_rValue);

    static ZEL::TKestrixVector const NullVector;
    static ZEL::TKestrixQuaternion const NullQuaternion;
};
} // namespace KestrixDownload
