// KestrixDownload::RotationConversion<T> (T float or double): conversion of a unit quaternion to an angle-axis
// vector. Pure functions: any thread.
#pragma once

#include <array>
#include <cmath>
#include <limits>

namespace KestrixDownload
{
template <class T>
struct RotationConversion
{
    // Below this length a rotation's vector part counts as zero: ten times the type's epsilon.
    static constexpr T RotRepSmallNum = T(10) * std::numeric_limits<T>::epsilon();

    // The two-argument arctangent; evaluated in double and rounded to T.
    static T arctan2(T i_Y, T i_X) { return static_cast<T>(std::atan2(static_cast<double>(i_Y), static_cast<double>(i_X))); }

    // o_rOut: the rotation vector of i_rQuaternion (x, y, z, w), along the axis with length 2 atan2(|v|, w)
    // (above pi for a negative w: q and -q give different vectors). A vector part shorter than RotRepSmallNum
    // is copied unchanged.
    static void angleaxis_from_quaternion(std::array<T, 3>& o_rOut, std::array<T, 4> const& i_rQuaternion)
    {
        T const x = i_rQuaternion[0];
        T const y = i_rQuaternion[1];
        T const z = i_rQuaternion[2];
        T const n = std::sqrt(x * x + y * y + z * z);
        if (n < RotRepSmallNum)
        {
            o_rOut = {x, y, z};
            return;
        }
        T const scale = T(2) * arctan2(n, i_rQuaternion[3]) / n;
        o_rOut = {x * scale, y * scale, z * scale};
    }
};
} // namespace KestrixDownload
