// ZEL::ITick<Rate>: a signed 64-bit count of ticks of a fixed clock rate, with conversions to and from
// seconds, microseconds, frequencies, sample indices, durations and other rates. A plain value: any thread.
// A zero period or rate, or a duration beyond the 64-bit range, is reported through ZEL_WARN_UNLESS.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "Core/TypesInterface/ZELWarnHook.h"

#include <array>
#include <chrono>
#include <cmath>
#include <compare>
#include <concepts>
#include <limits>
#include <ratio>
#include <type_traits>

namespace ZEL
{
// The rounding of every conversion from floating point: adds the largest double below one half (subtracts
// it for a negative value) and truncates. A result beyond the signed 64-bit range (an infinity included) holds at
// the end it passed, 2^63 - 1 or -2^63; a NaN gives -2^63.
constexpr long long RoundToInt(double i_Value)
{
    constexpr double s_JustBelowHalf = 0.49999999999999994;
    constexpr double s_TwoTo63 = 9223372036854775808.0;
    if (i_Value != i_Value)
        return std::numeric_limits<long long>::min();
    double const shifted = i_Value < 0.0 ? i_Value - s_JustBelowHalf : i_Value + s_JustBelowHalf;
    if (shifted >= s_TwoTo63)
        return std::numeric_limits<long long>::max();
    if (shifted < -s_TwoTo63)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(shifted);
}

template <TUInt32 Rate>
class ITick
{
public:
    using TLimbs = std::array<unsigned int, 3>; // a 96-bit unsigned number, least significant limb first

    constexpr ITick() = default;
    constexpr explicit ITick(long long i_Tick) : m_Tick(i_Tick) {}

    constexpr long long Tick() const { return m_Tick; }
    static constexpr TUInt32 TickRateInHz() { return Rate; }
    static constexpr ITick Max() { return ITick(std::numeric_limits<long long>::max()); }
    static constexpr ITick Min() { return ITick(std::numeric_limits<long long>::min()); }

    static constexpr ITick TickFromSeconds(double i_Seconds) { return ITick(RoundToInt(i_Seconds * Rate)); }
    // The period of a frequency; 0 Hz gives Max() (an infinite period, held at the end of the range).
    static constexpr ITick TickFromHz(double i_Hz) { return TickFromSeconds(1.0 / i_Hz); }
    static constexpr ITick TickFromMicroseconds(double i_Us) { return ITick(RoundToInt(i_Us * Rate / 1000000.0)); }
    ITick& FromSeconds(double i_Seconds) { return *this = TickFromSeconds(i_Seconds); }
    ITick& FromHz(double i_Hz) { return *this = TickFromHz(i_Hz); }
    ITick& FromMicroseconds(double i_Us) { return *this = TickFromMicroseconds(i_Us); }

    // The duration in ticks, truncated toward zero, computed without intermediate overflow; a duration beyond
    // the 64-bit tick range warns and saturates to Min() or Max().
    template <class Rep, class Period>
    static ITick TickFromDuration(std::chrono::duration<Rep, Period> const& i_rDuration);

    // The period times the whole part of the index plus the fraction times the period's count, rounded.
    static ITick TickFromFloatingPointSampleIndex(double i_Index, ITick i_Period)
    {
        double whole = 0.0;
        double const fraction = std::modf(i_Index, &whole);
        return i_Period * RoundToInt(whole) + ITick(RoundToInt(fraction * static_cast<double>(i_Period.m_Tick)));
    }

    constexpr double ToSeconds() const { return static_cast<double>(m_Tick) / Rate; }
    constexpr double ToMicroseconds() const { return static_cast<double>(m_Tick) / Rate * 1000000.0; }
    // The frequency whose period this tick is; 0.0 for a zero tick.
    constexpr double ToHz() const { return m_Tick == 0 ? 0.0 : Rate / static_cast<double>(m_Tick); }

    // The fractional number of periods in this tick; a zero period warns and gives 0.0.
    double ToFloatingPointSampleIndex(ITick i_Period) const
    {
        if (i_Period.m_Tick == 0)
        {
            ZEL_WARN_UNLESS(i_Period.m_Tick != 0);
            return 0.0;
        }
        if (i_Period.m_Tick == -1)
            return -static_cast<double>(m_Tick);
        long long const whole = m_Tick / i_Period.m_Tick;
        long long const remainder = m_Tick % i_Period.m_Tick;
        return static_cast<double>(whole) + static_cast<double>(remainder) / static_cast<double>(i_Period.m_Tick);
    }

    // Sets this tick to the other tick's time at this rate, rounded to nearest; false (nothing changed)
    // when the result does not fit.
    template <TUInt32 FromRate>
    bool LossyConvertFrom(ITick<FromRate> const& i_rOther)
    {
        bool bLossy = false;
        return LossyConvertFrom(i_rOther.Tick(), FromRate, bLossy);
    }

    // The same from a raw count and rate; o_rLossy tells whether the result was rounded. False, with this
    // tick and o_rLossy unchanged, when the magnitude does not fit a signed 64-bit count or the rate is 0.
    bool LossyConvertFrom(long long i_FromTick, unsigned int i_FromRate, bool& o_rLossy)
    {
        unsigned long long const magnitude =
            i_FromTick < 0 ? 0ull - static_cast<unsigned long long>(i_FromTick) : static_cast<unsigned long long>(i_FromTick);
        long long quotient = 0;
        if (!LargeDivide(LargeMultiply(magnitude, Rate), i_FromRate, quotient, o_rLossy))
            return false;
        m_Tick = i_FromTick < 0 ? -quotient : quotient;
        return true;
    }

    // The exact 96-bit product.
    static constexpr TLimbs LargeMultiply(unsigned long long i_Value, unsigned int i_Factor)
    {
        TLimbs result{};
        unsigned long long carry = 0;
        unsigned long long const halves[2] = {i_Value & 0xFFFFFFFFull, i_Value >> 32};
        for (int i = 0; i < 2; ++i)
        {
            unsigned long long const part = halves[i] * i_Factor + carry;
            result[i] = static_cast<unsigned int>(part & 0xFFFFFFFFull);
            carry = part >> 32;
        }
        result[2] = static_cast<unsigned int>(carry);
        return result;
    }

    // The quotient rounded to nearest (halves up); o_rLossy is true when the remainder is not zero. False,
    // with both outputs unchanged, when the divisor is 0 (with a warning) or the quotient exceeds 2^63 - 1.
    static bool LargeDivide(TLimbs const& i_rValue, unsigned int i_Divisor, long long& o_rQuotient, bool& o_rLossy)
    {
        if (i_Divisor == 0)
        {
            ZEL_WARN_UNLESS(i_Divisor != 0);
            return false;
        }
        TLimbs quotient{};
        unsigned long long remainder = 0;
        for (int i = 2; i >= 0; --i)
        {
            unsigned long long const part = (remainder << 32) | i_rValue[static_cast<TSize>(i)];
            quotient[static_cast<TSize>(i)] = static_cast<unsigned int>(part / i_Divisor);
            remainder = part % i_Divisor;
        }
        unsigned long long value = (static_cast<unsigned long long>(quotient[1]) << 32) | quotient[0];
        unsigned long long const largest = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        if (quotient[2] != 0 || value > largest)
            return false;
        if (remainder != 0 && remainder >= i_Divisor - remainder)
            ++value; // cannot wrap: value <= 2^63 - 1 here
        if (value > largest)
            return false;
        o_rQuotient = static_cast<long long>(value);
        o_rLossy = remainder != 0;
        return true;
    }

    // Arithmetic wraps in two's complement (it never has undefined behaviour, so Min() and Max() are safe
    // markers); callers keep operands in range.
    constexpr ITick operator+(ITick const& i_rOther) const { return ITick(Wrap(Bits(m_Tick) + Bits(i_rOther.m_Tick))); }
    constexpr ITick operator-(ITick const& i_rOther) const { return ITick(Wrap(Bits(m_Tick) - Bits(i_rOther.m_Tick))); }
    constexpr ITick& operator+=(ITick const& i_rOther) { return *this = *this + i_rOther; }
    constexpr ITick& operator-=(ITick const& i_rOther) { return *this = *this - i_rOther; }
    constexpr auto operator<=>(ITick const&) const = default;

    template <std::integral Integer>
    constexpr ITick Times(Integer i_Factor) const
    {
        return ITick(Wrap(Bits(m_Tick) * static_cast<unsigned long long>(i_Factor)));
    }

private:
    static constexpr unsigned long long Bits(long long i_Value) { return static_cast<unsigned long long>(i_Value); }
    static constexpr long long Wrap(unsigned long long i_Bits) { return static_cast<long long>(i_Bits); }

    long long m_Tick = 0;
};

using ITick135MHz = ITick<135000000>;

template <TUInt32 Rate, std::integral Integer>
constexpr ITick<Rate> operator*(ITick<Rate> const& i_rTick, Integer i_Factor)
{
    return i_rTick.Times(i_Factor);
}

template <TUInt32 Rate, std::integral Integer>
constexpr ITick<Rate> operator*(Integer i_Factor, ITick<Rate> const& i_rTick)
{
    return i_rTick.Times(i_Factor);
}

template <TUInt32 Rate>
template <class Rep, class Period>
ITick<Rate> ITick<Rate>::TickFromDuration(std::chrono::duration<Rep, Period> const& i_rDuration)
{
    using TRatio = std::ratio_divide<Period, std::ratio<1, Rate>>; // ticks per unit of the duration
    if constexpr (std::is_floating_point_v<Rep>)
    {
        double const ticks = std::trunc(static_cast<double>(i_rDuration.count()) * TRatio::num / TRatio::den);
        if (ticks >= -9223372036854775808.0 && ticks < 9223372036854775808.0)
            return ITick(static_cast<long long>(ticks));
        ZEL_WARN_UNLESS(ticks >= -9223372036854775808.0 && ticks < 9223372036854775808.0);
        return ticks > 0.0 ? Max() : Min();
    }
    else
    {
        static_assert(std::is_integral_v<Rep> && sizeof(Rep) <= 8, "integral durations up to 64 bits");
        __int128 const ticks = static_cast<__int128>(i_rDuration.count()) * TRatio::num / TRatio::den;
        bool const bFits = ticks >= std::numeric_limits<long long>::min() && ticks <= std::numeric_limits<long long>::max();
        if (bFits)
            return ITick(static_cast<long long>(ticks));
        ZEL_WARN_UNLESS(bFits);
        return ticks > 0 ? Max() : Min();
    }
}
} // namespace ZEL
