// Drift::Detail::VMatrix: a small fixed-size matrix of doubles (row order) and the few operations the drift
// filter needs. A plain value: no synchronisation.
#pragma once

#include <array>
#include <cstddef>

namespace Drift::Detail
{
template <std::size_t R, std::size_t C>
class VMatrix
{
public:
    // Every element zero.
    VMatrix() = default;

    double& operator()(std::size_t i_Row, std::size_t i_Column) { return m_Values[i_Row * C + i_Column]; }
    double operator()(std::size_t i_Row, std::size_t i_Column) const { return m_Values[i_Row * C + i_Column]; }
    // Element access by index, for vectors (one row or one column).
    double& operator[](std::size_t i_Index) { return m_Values[i_Index]; }
    double operator[](std::size_t i_Index) const { return m_Values[i_Index]; }

private:
    std::array<double, R * C> m_Values{};
};

// The matrix whose element (i, j) is i_rFunction(i, j).
template <std::size_t R, std::size_t C, typename TFunction>
VMatrix<R, C> MakeMatrix(TFunction const& i_rFunction)
{
    VMatrix<R, C> result;
    for (std::size_t i = 0; i < R; ++i)
        for (std::size_t j = 0; j < C; ++j)
            result(i, j) = i_rFunction(i, j);
    return result;
}

template <std::size_t R, std::size_t C>
VMatrix<C, R> Transpose(VMatrix<R, C> const& i_rA)
{
    return MakeMatrix<C, R>([&](std::size_t i, std::size_t j) { return i_rA(j, i); });
}

// Sum over k of A(i, k) * B(k, j), the k = 0 term first.
template <std::size_t R, std::size_t K, std::size_t C>
VMatrix<R, C> operator*(VMatrix<R, K> const& i_rA, VMatrix<K, C> const& i_rB)
{
    return MakeMatrix<R, C>([&](std::size_t i, std::size_t j) {
        double sum = i_rA(i, 0) * i_rB(0, j);
        for (std::size_t k = 1; k < K; ++k)
            sum += i_rA(i, k) * i_rB(k, j);
        return sum;
    });
}

template <std::size_t R, std::size_t C>
VMatrix<R, C> operator*(VMatrix<R, C> const& i_rA, double i_Scalar)
{
    return MakeMatrix<R, C>([&](std::size_t i, std::size_t j) { return i_rA(i, j) * i_Scalar; });
}

template <std::size_t R, std::size_t C>
VMatrix<R, C> operator+(VMatrix<R, C> const& i_rA, VMatrix<R, C> const& i_rB)
{
    return MakeMatrix<R, C>([&](std::size_t i, std::size_t j) { return i_rA(i, j) + i_rB(i, j); });
}

template <std::size_t R, std::size_t C>
VMatrix<R, C> operator-(VMatrix<R, C> const& i_rA, VMatrix<R, C> const& i_rB)
{
    return MakeMatrix<R, C>([&](std::size_t i, std::size_t j) { return i_rA(i, j) - i_rB(i, j); });
}

// 1 / a, unguarded: the callers' measurement noise keeps a away from zero.
inline VMatrix<1, 1> Inverse(VMatrix<1, 1> const& i_rA)
{
    VMatrix<1, 1> result;
    result(0, 0) = 1.0 / i_rA(0, 0);
    return result;
}
} // namespace Drift::Detail
