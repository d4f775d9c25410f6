/*
 * Finds the member of a sample that belongs to an output id, for reading and for writing. Two
 * templates hold the whole mapping, one for the vector outputs and one for the quaternion outputs,
 * and getters and setters share them, so a new output needs its case in one place. A null from a
 * template means that the output is not of that kind: the getter then returns a zero constant and
 * the setter returns false.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/VKestrixSample.h"

namespace KestrixDownload
{
using ZEL::EKestrixOutput;

// The getters return references, so their fallback has to outlive the call; a local zero value
// would leave the caller with a dangling reference.
ZEL::TKestrixVector const VKestrixSample::NullVector{};
ZEL::TKestrixQuaternion const VKestrixSample::NullQuaternion{};

namespace
{
// The member of a vector output of a sample, const or not; null for any other output.
template <class TSample>
auto VectorMember(TSample& i_rSample, EKestrixOutput i_Output) -> decltype(&i_rSample.m_Accelerometer)
{
    switch (i_Output)
    {
    case EKestrixOutput::EAccelerometer:
        return &i_rSample.m_Accelerometer;
    case EKestrixOutput::EGyroscope:
        return &i_rSample.m_Gyroscope;
    case EKestrixOutput::EGyroscopeBias:
        return &i_rSample.m_GyroscopeBias;
    case EKestrixOutput::EMagnetometer:
        return &i_rSample.m_Magnetometer;
    case EKestrixOutput::ECalibratedMagnetometer:
        return &i_rSample.m_CalibratedMagnetometer;
    case EKestrixOutput::EHighGAccelerometer:
        return &i_rSample.m_HighGAccelerometer;
    default:
        return nullptr;
    }
}

// TSample is deduced const from Quaternion and non-const from SetQuaternion, and the return type
// follows as a pointer to const or to non-const, so one switch serves both.
template <class TSample>
auto QuaternionMember(TSample& i_rSample, EKestrixOutput i_Output) -> decltype(&i_rSample.m_SixAxisQuaternion)
{
    switch (i_Output)
    {
    case EKestrixOutput::ESixAxisQuaternion:
        return &i_rSample.m_SixAxisQuaternion;
    case EKestrixOutput::ENineAxisQuaternion:
        return &i_rSample.m_NineAxisQuaternion;
    default:
        return nullptr;
    }
}
} // namespace

ZEL::TKestrixVector const& VKestrixSample::Vector(EKestrixOutput i_Output) const
{
    ZEL::TKestrixVector const* pMember = VectorMember(*this, i_Output);
    return pMember != nullptr ? *pMember : NullVector;
}

bool VKestrixSample::SetVector(EKestrixOutput i_Output, ZEL::TKestrixVector const& i_rValue)
{
    ZEL::TKestrixVector* pMember = VectorMember(*this, i_Output);
    if (pMember == nullptr)
        return false;
    *pMember = i_rValue;
    return true;
}

ZEL::TKestrixQuaternion const& VKestrixSample::Quaternion(EKestrixOutput i_Output) const
{
    ZEL::TKestrixQuaternion const* pMember = QuaternionMember(*this, i_Output);
    return pMember != nullptr ? *pMember : NullQuaternion;
}

bool VKestrixSample::SetQuaternion(EKestrixOutput i_Output, ZEL::TKestrixQuaternion const& i_rValue)
{
    ZEL::TKestrixQuaternion* pMember = QuaternionMember(*this, i_Output);
    if (pMember == nullptr)
        return false;
    *pMember = i_rValue;
    return true;
}
} // namespace KestrixDownload
