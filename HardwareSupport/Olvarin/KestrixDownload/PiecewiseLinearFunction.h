// KestrixDownload::VPiecewiseLinearFunction<Iterator>: a forward-only cursor over a range of points (x, y) whose x
// strictly increases, read as a piecewise-linear function that extrapolates its first and last segments. The
// range must hold at least two points and outlive the cursor. A plain value: one user at a time.
#pragma once

#include <iterator>

namespace KestrixDownload
{
template <typename TIterator>
class VPiecewiseLinearFunction
{
public:
    VPiecewiseLinearFunction(TIterator i_Begin, TIterator i_End)
        : m_Current(std::next(i_Begin)), m_Previous(i_Begin), m_Begin(i_Begin), m_End(i_End)
    {
    }

    // Moves to the segment for x (x never below a value given before) and returns the fraction along it:
    // negative before the first point, above 1 after the last.
    double MoveToNextValue(double i_X)
    {
        while (m_Current != m_End && i_X > m_Current->first)
            ++m_Current;
        if (m_Current == m_End)
            --m_Current;
        m_Previous = m_Current;
        if (m_Current == m_Begin)
            ++m_Current;
        else
            --m_Previous;
        return EvaluateFractionAlongCurrentSegment(i_X);
    }

    // (1 - f) y(previous) + f y(current), f as last evaluated.
    double Value() const
    {
        return (1.0 - m_Fraction) * static_cast<double>(m_Previous->second) +
               m_Fraction * static_cast<double>(m_Current->second);
    }

    double EvaluateFractionAlongCurrentSegment(double i_X)
    {
        m_Fraction = (i_X - m_Previous->first) / (m_Current->first - m_Previous->first);
        return m_Fraction;
    }

    // The segment's lower and upper points.
    auto const& Previous() const { return *m_Previous; }
    auto const& Current() const { return *m_Current; }

private:
    double m_Fraction = 0.0;
    TIterator m_Current;
    TIterator m_Previous;
    TIterator m_Begin;
    TIterator m_End;
};
} // namespace KestrixDownload
