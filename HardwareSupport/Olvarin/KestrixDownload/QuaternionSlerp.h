// Spherical linear interpolation of unit quaternions. A pure function: any thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/VnlQuaternion.h"

namespace KestrixDownload
{
// The point at i_T along the short arc from i_rQ (i_T = 0) to i_rP (i_T = 1), normalised; i_rQ is negated when
// the two lie in opposite hemispheres; nearly equal orientations (cosine above 0.999995) blend linearly. i_T
// outside [0, 1] extrapolates along the arc. Two zero quaternions give the zero quaternion.
vnl_quaternion<double> tmv_slerp(vnl_quaternion<double> const& i_rP, vnl_quaternion<double> const& i_rQ, double i_T);
} // namespace KestrixDownload
