// KestrixDownload::vnl_quaternion<T>: four values x, y, z, r (r the scalar part) with the few operations that
// spherical interpolation needs. A plain value: no synchronisation of its own.
#pragma once

#include <cmath>

namespace KestrixDownload
{
template <class T>
class vnl_quaternion
{
public:
    // The values are left unset.
    vnl_quaternion() = default;
    vnl_quaternion(T i_X, T i_Y, T i_Z, T i_R) : m_Values{i_X, i_Y, i_Z, i_R} {}

    T x() const { return m_Values[0]; }
    T y() const { return m_Values[1]; }
    T z() const { return m_Values[2]; }
    T r() const { return m_Values[3]; }

    // 0 minus each component (a zero component stays +0).
    vnl_quaternion operator-() const
    {
        vnl_quaternion result;
        sub(T(0), m_Values, result.m_Values);
        return result;
    }
    vnl_quaternion operator+(vnl_quaternion const& i_rOther) const
    {
        vnl_quaternion result;
        add(m_Values, i_rOther.m_Values, result.m_Values);
        return result;
    }
    friend vnl_quaternion operator*(T i_Scale, vnl_quaternion const& i_rQuaternion)
    {
        vnl_quaternion result;
        mul(i_rQuaternion.m_Values, i_Scale, result.m_Values);
        return result;
    }

    // Scales to unit length in place; a quaternion whose squares sum to exactly 0 is left unchanged.
    vnl_quaternion& normalize()
    {
        T sum = T(0);
        for (T value : m_Values)
            sum += value * value;
        if (sum != T(0))
        {
            T const scale = T(1) / std::sqrt(sum);
            for (T& rValue : m_Values)
                rValue *= scale;
        }
        return *this;
    }

    // The four products summed in the order x, y, z, r.
    friend T dot_product(vnl_quaternion const& i_rA, vnl_quaternion const& i_rB)
    {
        T sum = T(0);
        for (int i = 0; i < 4; ++i)
            sum += i_rA.m_Values[i] * i_rB.m_Values[i];
        return sum;
    }

    static void add(T const* i_pA, T const* i_pB, T* o_pOut)
    {
        for (int i = 0; i < 4; ++i)
            o_pOut[i] = i_pA[i] + i_pB[i];
    }
    // o_pOut[i] = i_S - i_pA[i].
    static void sub(T i_S, T const* i_pA, T* o_pOut)
    {
        for (int i = 0; i < 4; ++i)
            o_pOut[i] = i_S - i_pA[i];
    }
    static void mul(T const* i_pA, T i_S, T* o_pOut)
    {
        for (int i = 0; i < 4; ++i)
            o_pOut[i] = i_pA[i] * i_S;
    }

private:
    T m_Values[4];
};
} // namespace KestrixDownload
