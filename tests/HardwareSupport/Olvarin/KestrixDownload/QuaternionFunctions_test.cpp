// Spherical interpolation and angle-axis conversion, against rotations built independently from an axis and
// an angle.
#include "HardwareSupport/Olvarin/KestrixDownload/QuaternionSlerp.h"
#include "HardwareSupport/Olvarin/KestrixDownload/RotationConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
using KestrixDownload::vnl_quaternion;
using Quaternion = vnl_quaternion<double>;
constexpr double s_Pi = std::numbers::pi;

// The rotation by i_Angle about the unit axis (i_Ax, i_Ay, i_Az).
Quaternion Rotation(double i_Ax, double i_Ay, double i_Az, double i_Angle)
{
    double const s = std::sin(i_Angle / 2);
    return Quaternion(i_Ax * s, i_Ay * s, i_Az * s, std::cos(i_Angle / 2));
}

void ExpectNear(Quaternion const& i_rActual, Quaternion const& i_rExpected, char const* i_pWhat, double i_T)
{
    constexpr double tolerance = 1e-12;
    EXPECT_NEAR(i_rActual.x(), i_rExpected.x(), tolerance) << i_pWhat << " t=" << i_T;
    EXPECT_NEAR(i_rActual.y(), i_rExpected.y(), tolerance) << i_pWhat << " t=" << i_T;
    EXPECT_NEAR(i_rActual.z(), i_rExpected.z(), tolerance) << i_pWhat << " t=" << i_T;
    EXPECT_NEAR(i_rActual.r(), i_rExpected.r(), tolerance) << i_pWhat << " t=" << i_T;
}

TEST(QuaternionSlerp, FollowsTheArcFromTheSecondArgumentToTheFirst)
{
    // Rotations about one axis interpolate by their angle: at t the angle is qAngle + t (pAngle - qAngle).
    double const axis[3] = {0.48, 0.6, 0.64}; // unit length
    struct VCase
    {
        char const* m_pName;
        double m_QAngle;
        double m_PAngle;
    } const cases[] = {
        {"quarter turn", 0.0, s_Pi / 2},
        {"backwards", 2.5, 0.3},
        {"almost a half turn", -1.5, 1.5},
        {"small step above the linear threshold", 0.1, 0.1 + 0.01},
    };
    for (VCase const& rCase : cases)
    {
        Quaternion const q = Rotation(axis[0], axis[1], axis[2], rCase.m_QAngle);
        Quaternion const p = Rotation(axis[0], axis[1], axis[2], rCase.m_PAngle);
        // t outside [0, 1] extrapolates along the same arc.
        for (double t : {0.0, 0.25, 0.5, 0.9, 1.0, -0.5, 1.5})
        {
            double const angle = rCase.m_QAngle + t * (rCase.m_PAngle - rCase.m_QAngle);
            ExpectNear(KestrixDownload::tmv_slerp(p, q, t), Rotation(axis[0], axis[1], axis[2], angle), rCase.m_pName, t);
        }
    }
}

TEST(QuaternionSlerp, NearlyEqualOrientationsBlendLinearlyAndNormalise)
{
    Quaternion const q = Rotation(0, 0, 1, 0.2);
    Quaternion const p = Rotation(0, 0, 1, 0.2 + 0.004); // cosine of the half-angle step above 0.999995
    for (double t : {0.0, 0.3, 1.0})
    {
        Quaternion expected = t * p + (1 - t) * q;
        expected.normalize();
        ExpectNear(KestrixDownload::tmv_slerp(p, q, t), expected, "linear blend", t);
        // ... which is the arc itself to within the blend's error.
        EXPECT_NEAR(KestrixDownload::tmv_slerp(p, q, t).z(), Rotation(0, 0, 1, 0.2 + 0.004 * t).z(), 1e-8);
    }
    Quaternion const same = Rotation(0.6, 0.8, 0, 1.0);
    for (double t : {0.0, 0.5, 1.0, 3.0})
        ExpectNear(KestrixDownload::tmv_slerp(same, same, t), same, "equal", t);
}

TEST(QuaternionSlerp, OppositeHemispheresTakeTheShortArc)
{
    // -q is the same rotation as q: the interpolation turns it round and takes the short way.
    Quaternion const q = Rotation(1, 0, 0, 0.4);
    Quaternion const p = Rotation(1, 0, 0, 1.0);
    Quaternion const negatedQ = -q;
    ExpectNear(KestrixDownload::tmv_slerp(p, negatedQ, 0.0), q, "start is minus the earlier", 0.0);
    ExpectNear(KestrixDownload::tmv_slerp(p, negatedQ, 0.5), Rotation(1, 0, 0, 0.7), "middle", 0.5);
    ExpectNear(KestrixDownload::tmv_slerp(p, negatedQ, 1.0), p, "end", 1.0);
}

TEST(QuaternionSlerp, ZeroQuaternionsStayZero)
{
    Quaternion const zero(0, 0, 0, 0);
    Quaternion const result = KestrixDownload::tmv_slerp(zero, zero, 0.5);
    EXPECT_EQ(result.x(), 0.0);
    EXPECT_EQ(result.y(), 0.0);
    EXPECT_EQ(result.z(), 0.0);
    EXPECT_EQ(result.r(), 0.0);
    // Unary minus leaves a zero component +0.
    EXPECT_FALSE(std::signbit((-zero).x()));
}

template <class T>
void CheckAngleAxis()
{
    using Conversion = KestrixDownload::RotationConversion<T>;
    T const pi = static_cast<T>(s_Pi);
    T const tolerance = std::is_same_v<T, float> ? T(2e-6) : T(1e-14);
    struct VCase
    {
        char const* m_pName;
        std::array<T, 4> m_Quaternion;
        std::array<T, 3> m_Expected;
    };
    T const s30 = static_cast<T>(std::sin(s_Pi / 6));
    T const c30 = static_cast<T>(std::cos(s_Pi / 6));
    VCase const cases[] = {
        {"identity", {0, 0, 0, 1}, {0, 0, 0}},
        {"half turn about x", {1, 0, 0, 0}, {pi, 0, 0}},
        // A third of a turn about (0.6, 0, 0.8): sin and cos of the half angle, 60 degrees.
        {"third of a turn", {T(0.6) * c30, 0, T(0.8) * c30, s30}, {T(0.6) * 2 * pi / 3, 0, T(0.8) * 2 * pi / 3}},
        // A negative scalar part is not folded: -q of a 60-degree turn about y reads as 300 degrees about -y.
        {"negative w", {0, -s30, 0, -c30}, {0, -5 * pi / 3, 0}},
    };
    for (VCase const& rCase : cases)
    {
        std::array<T, 3> out{};
        Conversion::angleaxis_from_quaternion(out, rCase.m_Quaternion);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], rCase.m_Expected[i], tolerance) << rCase.m_pName << " component " << i;
    }
}

TEST(RotationConversion, AngleAxisLengthIsTheRotationAngle)
{
    CheckAngleAxis<float>();
    CheckAngleAxis<double>();
}

TEST(RotationConversion, ATinyVectorPartIsCopiedUnchanged)
{
    using Float = KestrixDownload::RotationConversion<float>;
    using Double = KestrixDownload::RotationConversion<double>;
    EXPECT_EQ(Float::RotRepSmallNum, 1.1920928955078125e-06F);
    EXPECT_EQ(Double::RotRepSmallNum, 2.220446049250313e-15);

    std::array<float, 3> out{};
    Float::angleaxis_from_quaternion(out, {1e-7F, 0, 0, 1});
    EXPECT_EQ(out, (std::array<float, 3>{1e-7F, 0, 0}));
    // Just above the threshold the vector is scaled by 2 atan2(n, w) / n, about 2.
    Float::angleaxis_from_quaternion(out, {2e-6F, 0, 0, 1});
    EXPECT_FLOAT_EQ(out[0], 4e-6F);
    std::array<double, 3> outDouble{};
    Double::angleaxis_from_quaternion(outDouble, {1e-15, -1e-15, 0, -1});
    EXPECT_EQ(outDouble, (std::array<double, 3>{1e-15, -1e-15, 0}));
}
} // namespace
