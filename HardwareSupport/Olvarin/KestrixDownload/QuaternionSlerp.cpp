#include "HardwareSupport/Olvarin/KestrixDownload/QuaternionSlerp.h"

#include <cmath>

namespace KestrixDownload
{
namespace
{
// Above this cosine the two orientations are blended linearly.
constexpr double s_LinearBlendCosine = 0.999995;
} // namespace

vnl_quaternion<double> tmv_slerp(vnl_quaternion<double> const& i_rP, vnl_quaternion<double> const& i_rQ, double i_T)
{
    double cosine = dot_product(i_rP, i_rQ);
    vnl_quaternion<double> q = i_rQ;
    if (cosine < 0.0)
    {
        q = -q;
        cosine = -cosine;
    }
    double weightP = i_T;
    double weightQ = 1.0 - i_T;
    if (cosine <= s_LinearBlendCosine)
    {
        double const angle = std::acos(cosine);
        weightP = std::sin(angle * i_T);
        weightQ = std::sin(angle * (1.0 - i_T));
    }
    // The division by sin(angle) of the textbook form is left to the normalisation.
    vnl_quaternion<double> result = weightP * i_rP + weightQ * q;
    return result.normalize();
}
} // namespace KestrixDownload
