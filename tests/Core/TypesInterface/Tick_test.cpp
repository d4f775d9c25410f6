// Tick conversions against an independent 128-bit reference over extreme values.
#include "Core/TypesInterface/ZELTick.h"

#include "Core/DebugServices/Assert.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
using I128 = __int128;
using U128 = unsigned __int128;
using ITick16 = ZEL::ITick<16000000>;
using ZEL::ITick135MHz;

// The range is lopsided: s_Min has no positive counterpart in 64 bits, so the references widen to
// 128 bits before they negate a count.
constexpr long long s_Max = std::numeric_limits<long long>::max();
constexpr long long s_Min = std::numeric_limits<long long>::min();

// Counts failed warning checks while it lives.
class VCountingHandler : public IAssertHandler
{
public:
    // Installs itself and keeps the handler it replaces. Nested handlers must therefore go away in
    // reverse order, which local variables do.
    VCountingHandler() : m_pPrevious(DebugServices::SetAssertWarnHandler(this)) {}
    // Without this the global handler would point at a destroyed object after the test.
    ~VCountingHandler() override { DebugServices::SetAssertWarnHandler(m_pPrevious); }
    void HandleAssert(char const*, char const*, int) override { ++m_Count; }
    int m_Count = 0;

private:
    IAssertHandler* m_pPrevious;
};

// Signed counts around every boundary that matters: zero, limb edges, the overflow edges of both
// conversions, and the ends of the 64-bit range.
std::vector<long long> ExtremeCounts()
{
    // 134 to 136 surround the 135 MHz factor, the values near 2^32 surround a limb edge, and those
    // near 2^53 the limit of exact doubles. The quotients of s_Max mark where multiplying by 135,
    // 16, 8 or 2 starts to overflow 64 bits.
    std::vector<long long> magnitudes = {0,           1,           2,           7,          8,
                                         15,          16,          17,          134,        135,
                                         136,         0x7FFFFFFF,  0x80000000,  0xFFFFFFFF, 0x100000000,
                                         0x100000001, 1ll << 52,   1ll << 53,   1ll << 59,  1ll << 60,
                                         s_Max / 135, s_Max / 16,  s_Max / 8,   s_Max / 2,  s_Max - 1,
                                         s_Max};
    // Around the largest 16 MHz count whose 135 MHz time still fits (2^63 - 1) * 16 / 135.
    long long const edge = static_cast<long long>((static_cast<I128>(s_Max) * 16) / 135);
    // Near 1.09e18 one 16 MHz count is worth 8.4375 ticks of 135 MHz, so a single step past the
    // edge already leaves the range. Three steps on each side cover both outcomes.
    for (long long delta = -3; delta <= 3; ++delta)
        magnitudes.push_back(edge + delta);
    std::vector<long long> counts;
    for (long long magnitude : magnitudes)
    {
        counts.push_back(magnitude);
        counts.push_back(-magnitude);
    }
    // Added by hand, since no long long magnitude can be negated to reach it.
    counts.push_back(s_Min);
    counts.push_back(s_Min + 1);
    return counts;
}

// The reference conversion: |count| * toRate / fromRate rounded half up, sign restored; empty when the
// magnitude exceeds 2^63 - 1.
std::optional<std::pair<long long, bool>> ReferenceConvert(long long i_Count, unsigned int i_ToRate,
                                                           unsigned int i_FromRate)
{
    // The count is widened before it is negated, because -s_Min overflows a long long.
    U128 const magnitude = i_Count < 0 ? static_cast<U128>(-static_cast<I128>(i_Count)) : static_cast<U128>(i_Count);
    // A magnitude of at most 2^63 times a rate below 2^32 stays below 2^95, so the product is
    // exact.
    U128 const product = magnitude * i_ToRate;
    U128 quotient = product / i_FromRate;
    U128 const remainder = product % i_FromRate;
    // Rounding works on the magnitude, so halves move away from zero. For a count of 1 from 16 MHz
    // to 135 MHz the quotient is 8 and the remainder 7000000. Twice that is below 16000000, so the
    // result stays 8, and a count of -1 gives -8.
    if (2 * remainder >= i_FromRate && remainder != 0)
        ++quotient;
    // The limit is the same for both signs, so s_Min is refused even between equal rates: its
    // magnitude is 2^63, one above s_Max.
    if (quotient > static_cast<U128>(s_Max))
        return std::nullopt;
    long long const value = static_cast<long long>(quotient);
    // The second member is the expected lossy flag. It is set when a remainder was dropped or
    // rounded, whatever the direction.
    return std::make_pair(i_Count < 0 ? -value : value, remainder != 0);
}

// The exact round-half-away-from-zero value of a double, from its bits, held at the end of the 64-bit range it
// passes (an infinity included); empty for a NaN.
std::optional<long long> ReferenceRound(double i_Value)
{
    // Must come before the sign is used, since a NaN carries a sign bit as well but passes neither
    // end.
    if (std::isnan(i_Value))
        return std::nullopt;
    long long const passed = std::signbit(i_Value) ? s_Min : s_Max;
    if (!std::isfinite(i_Value))
        return passed;
    // An IEEE 754 double holds the sign in bit 63, the exponent in the next 11 bits and the
    // mantissa in the low 52.
    TUInt64 const bits = std::bit_cast<TUInt64>(i_Value);
    bool const bNegative = (bits >> 63) != 0;
    int const exponent = static_cast<int>((bits >> 52) & 0x7FF);
    TUInt64 mantissa = bits & ((1ull << 52) - 1);
    // Normal numbers have a leading one that is not stored. Subnormal numbers have none, and they
    // use the scale of exponent 1.
    if (exponent != 0)
        mantissa |= 1ull << 52;
    // 1075 is the exponent bias 1023 plus the 52 mantissa bits. For 2.5 the stored exponent is
    // 1024, so the shift is -51 and the mantissa is 5 * 2^50.
    int const shift = (exponent == 0 ? 1 : exponent) - 1075; // value = mantissa * 2^shift
    // Stays 0 for shifts of -60 and below: a mantissa under 2^53 then gives a value under 2^-7,
    // far from a half.
    U128 rounded = 0;
    if (shift >= 0)
    {
        // The mantissa is at least 2^52 here, so a shift above 12 gives 2^65 or more. Returning
        // early also keeps the shift inside 128 bits. Shifts of 11 and 12 are left to the range
        // check below, since -2^63 has shift 11 and fits.
        if (shift > 12)
            return passed;
        rounded = static_cast<U128>(mantissa) << shift;
    }
    else if (shift > -60)
    {
        // floor(mantissa / 2^-shift + 1/2), in units of 2^shift
        U128 const scaled = static_cast<U128>(mantissa) << 1;
        // Doubling the mantissa makes room for the half. For 2.5 the sum is 5 * 2^51 + 2^51 = 6 *
        // 2^51, and shifting it right by 52 gives 3.
        rounded = (scaled + (static_cast<U128>(1) << -shift)) >> (1 - shift);
    }
    I128 const signedValue = bNegative ? -static_cast<I128>(rounded) : static_cast<I128>(rounded);
    // Compared in 128 bits with the sign applied, so -2^63 is accepted while +2^63 is held at
    // s_Max.
    if (signedValue < s_Min || signedValue > s_Max)
        return passed;
    return static_cast<long long>(signedValue);
}

template <class To, class From>
void ExpectConversionMatchesReference(char const* i_pName)
{
    SCOPED_TRACE(i_pName);
    for (long long count : ExtremeCounts())
    {
        SCOPED_TRACE(count);
        auto const expected = ReferenceConvert(count, To::TickRateInHz(), From::TickRateInHz());
        // An arbitrary start value that a failed conversion must leave in place.
        To target(12345);
        // Starts as true, so an exact conversion passes only if it really writes false.
        bool bLossy = true;
        bool const bDone = target.LossyConvertFrom(count, From::TickRateInHz(), bLossy);
        // The fatal form leaves this helper at once on a mismatch, as the checks below rely on
        // both sides agreeing about success.
        ASSERT_EQ(bDone, expected.has_value());
        if (expected)
        {
            EXPECT_EQ(target.Tick(), expected->first);
            EXPECT_EQ(bLossy, expected->second);
        }
        else
        {
            EXPECT_EQ(target.Tick(), 12345); // unchanged
            EXPECT_TRUE(bLossy);
        }
        To viaTemplate(12345);
        // This overload takes the source rate from the type of its argument and does not report
        // loss. It must agree with the raw overload in both result and tick.
        EXPECT_EQ(viaTemplate.LossyConvertFrom(From(count)), bDone);
        EXPECT_EQ(viaTemplate.Tick(), target.Tick());
    }
}

TEST(TickTest, RateConversionsMatchTheReference)
{
    ExpectConversionMatchesReference<ITick135MHz, ITick16>("16 MHz to 135 MHz");
    ExpectConversionMatchesReference<ITick16, ITick135MHz>("135 MHz to 16 MHz");
    // Equal rates give every count back unchanged and without loss, except s_Min, which fails.
    ExpectConversionMatchesReference<ITick16, ITick16>("16 MHz to 16 MHz");
}

TEST(TickTest, RawRateConversionsRoundHalvesUpForOddRates)
{
    // An odd rate never leaves a remainder of exactly half, so the decision falls between two
    // neighbouring remainders. With 0xFFFFFFFF, twice a remainder no longer fits in 32 bits.
    for (unsigned int fromRate : {1u, 2u, 3u, 5u, 7u, 1000001u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        for (long long count : ExtremeCounts())
        {
            SCOPED_TRACE(testing::Message() << count << " at " << fromRate);
            auto const expected = ReferenceConvert(count, 135000000u, fromRate);
            ITick135MHz target(-7);
            bool bLossy = false;
            ASSERT_EQ(target.LossyConvertFrom(count, fromRate, bLossy), expected.has_value());
            // On failure the target must still hold its start value -7.
            EXPECT_EQ(target.Tick(), expected ? expected->first : -7);
        }
    }
    // 2 / 5 is below a half and 3 / 5 above: 2 * 1 / 5 rounds to 0, 3 * 1 / 5 to 1.
    ZEL::ITick<1> one;
    bool bLossy = false;
    ASSERT_TRUE(one.LossyConvertFrom(2, 5, bLossy));
    EXPECT_EQ(one.Tick(), 0);
    ASSERT_TRUE(one.LossyConvertFrom(3, 5, bLossy));
    EXPECT_EQ(one.Tick(), 1);
}

TEST(TickTest, RateConversionExamples)
{
    ITick135MHz target;
    bool bLossy = false;
    // -1 * 135 / 16 is -8.4375, which rounds to -8 and loses the fraction.
    ASSERT_TRUE(target.LossyConvertFrom(-1, 16000000, bLossy));
    EXPECT_EQ(target.Tick(), -8);
    EXPECT_TRUE(bLossy);
    ASSERT_TRUE(target.LossyConvertFrom(16, 16000000, bLossy));
    EXPECT_EQ(target.Tick(), 135);
    EXPECT_FALSE(bLossy);
    // 2^60 * 8.4375 is more than 2^63, so the conversion fails and the 135 of the previous step
    // remains.
    EXPECT_FALSE(target.LossyConvertFrom(ITick16(1ll << 60)));
    EXPECT_EQ(target.Tick(), 135);

    ITick16 sensor;
    // 1 * 16 / 135 is about 0.12 and rounds to 0, while 5 * 16 / 135 is about 0.59 and rounds to
    // 1.
    ASSERT_TRUE(sensor.LossyConvertFrom(ITick135MHz(1)));
    EXPECT_EQ(sensor.Tick(), 0);
    ASSERT_TRUE(sensor.LossyConvertFrom(ITick135MHz(5)));
    EXPECT_EQ(sensor.Tick(), 1);
    ASSERT_TRUE(sensor.LossyConvertFrom(ITick135MHz(135000000)));
    EXPECT_EQ(sensor.Tick(), 16000000);
}

TEST(TickTest, ZeroRateOrDivisorWarnsAndFails)
{
    // Must exist before the calls below, so that their warnings are counted here and not passed to
    // the previous handler.
    VCountingHandler handler;
    ITick135MHz target(9);
    bool bLossy = true;
    EXPECT_FALSE(target.LossyConvertFrom(5, 0, bLossy));
    EXPECT_EQ(target.Tick(), 9);
    long long quotient = 3;
    EXPECT_FALSE(ITick135MHz::LargeDivide({1, 2, 3}, 0, quotient, bLossy));
    EXPECT_EQ(quotient, 3);
    EXPECT_TRUE(bLossy);
    // One warning for the zero rate and one for the zero divisor.
    EXPECT_EQ(handler.m_Count, 2);
}

TEST(TickTest, LargeMultiplyAndDivideMatchTheReference)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(42);
    std::vector<unsigned long long> values = {0, 1, 0xFFFFFFFFull, 0x100000000ull, ~0ull, 1ull << 63};
    for (int i = 0; i < 200; ++i)
        values.push_back(random());
    for (unsigned long long value : values)
    {
        for (unsigned int factor : {0u, 1u, 16000000u, 135000000u, 0xFFFFFFFFu})
        {
            // The limbs are 32 bits each with the lowest first. A 64-bit value times a 32-bit
            // factor stays below 2^96, so three of them hold any product.
            auto const limbs = ITick135MHz::LargeMultiply(value, factor);
            U128 const product = static_cast<U128>(value) * factor;
            EXPECT_EQ(limbs[0], static_cast<unsigned int>(product));
            EXPECT_EQ(limbs[1], static_cast<unsigned int>(product >> 32));
            EXPECT_EQ(limbs[2], static_cast<unsigned int>(product >> 64));

            for (unsigned int divisor : {1u, 3u, 16000000u, 135000000u, 0xFFFFFFFFu})
            {
                U128 quotient = product / divisor;
                U128 const remainder = product % divisor;
                if (remainder != 0 && 2 * remainder >= divisor)
                    ++quotient;
                long long result = -1;
                bool bLossy = false;
                bool const bDone = ITick135MHz::LargeDivide(limbs, divisor, result, bLossy);
                // The quotient can be far above the signed range, for example with divisor 1, so
                // both outcomes occur. The message names the three inputs that failed.
                ASSERT_EQ(bDone, quotient <= static_cast<U128>(s_Max)) << value << " " << factor << " " << divisor;
                if (bDone)
                {
                    EXPECT_EQ(static_cast<U128>(result), quotient);
                    EXPECT_EQ(bLossy, remainder != 0);
                }
                else
                {
                    EXPECT_EQ(result, -1);
                }
            }
        }
    }
    // Quotients of 2^64 - 1 that round up must fail, not wrap to 0: 3 * 2^64 - 1 over 3, 2^65 - 1 over 2.
    for (auto const& [limbs, divisor] : {std::make_pair(ITick135MHz::TLimbs{0xFFFFFFFFu, 0xFFFFFFFFu, 2u}, 3u),
                                         std::make_pair(ITick135MHz::TLimbs{0xFFFFFFFFu, 0xFFFFFFFFu, 1u}, 2u)})
    {
        // 3 * 2^64 - 1 over 3 leaves remainder 2, and 2^65 - 1 over 2 leaves remainder 1. Both
        // round up from 2^64 - 1 to 2^64, which 64 bits would show as 0, a value that seems to
        // fit.
        long long result = -1;
        bool bLossy = false;
        EXPECT_FALSE(ITick135MHz::LargeDivide(limbs, divisor, result, bLossy)) << divisor;
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(bLossy);
    }
}

TEST(TickTest, RoundToIntMatchesExactRoundingHalfAwayFromZero)
{
    // Several values defeat the shortcut floor(x + 0.5). For 0.49999999999999994 the sum rounds to
    // 1.0 in double arithmetic, giving 1 instead of 0. For 4503599627370497, which is 2^52 + 1,
    // the sum rounds to the even neighbour 2^52 + 2. The values near 2^63 probe both ends of the
    // range, and the denormals its middle.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -0.5,
                                  -2.5,
                                  0.49999999999999994,
                                  -0.49999999999999994,
                                  0.5000000000000001,
                                  4503599627370495.5,
                                  -4503599627370495.5,
                                  2251799813685247.5,
                                  4503599627370497.0,
                                  9007199254740993.0,
                                  9223372036854774784.0, // largest double below 2^63
                                  -9223372036854775808.0,
                                  9223372036854775808.0,
                                  -9223372036854777856.0,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min()};
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i)
    {
        // A 53-bit integer converts to double exactly. The scale runs from 2^-100 to 2^19, so
        // magnitudes go from almost zero to nearly 2^72, past the end of the range.
        double const magnitude = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 100);
        values.push_back(random() % 2 != 0 ? magnitude : -magnitude);
        // Below 2^52 this is an exact tie. Above it a double has no room for the half, and the sum
        // is a whole number again.
        values.push_back(std::floor(magnitude) + 0.5);
    }
    for (double value : values)
    {
        // The reference is an optional, and an empty one equals no number. That is why the NaN is
        // checked on its own below.
        EXPECT_EQ(ZEL::RoundToInt(value), ReferenceRound(value)) << std::hexfloat << value;
    }
    EXPECT_EQ(ZEL::RoundToInt(std::numeric_limits<double>::quiet_NaN()), s_Min);
    EXPECT_EQ(ZEL::RoundToInt(std::numeric_limits<double>::infinity()), s_Max);
    EXPECT_EQ(ZEL::RoundToInt(-std::numeric_limits<double>::infinity()), s_Min);
}

TEST(TickTest, FloatingPointConversionExamples)
{
    // 135000000 / 3200 is 42187.5, a tie that rounds up.
    EXPECT_EQ(ITick135MHz::TickFromHz(3200.0).Tick(), 42188);
    EXPECT_EQ(ITick16::TickFromHz(60.0).Tick(), 266667);
    EXPECT_EQ(ITick16::TickFromHz(0.0).Tick(), s_Max); // an infinite period
    // 16 ticks make one microsecond, so 2.5 microseconds are exactly 40 ticks.
    EXPECT_EQ(ITick16::TickFromMicroseconds(2.5).Tick(), 40);
    EXPECT_EQ(ITick16(40).ToMicroseconds(), 2.5);
    EXPECT_EQ(ITick16::TickFromSeconds(1.5).Tick(), 24000000);
    EXPECT_EQ(ITick16::TickFromSeconds(1e12).Tick(), s_Max); // beyond the 64-bit range
    EXPECT_EQ(ITick16(8000000).ToSeconds(), 0.5);
    // A zero period gives 0 Hz rather than infinity. This is no round trip, because 0 Hz gives the
    // period s_Max.
    EXPECT_EQ(ITick16(0).ToHz(), 0.0);
    EXPECT_EQ(ITick16(5000).ToHz(), 3200.0);

    ITick135MHz tick;
    EXPECT_EQ(tick.Tick(), 0); // a default tick is 0
    // The From functions store the new tick in the object as well as returning it, as the next
    // line shows.
    EXPECT_EQ(tick.FromHz(100.0).Tick(), 1350000);
    EXPECT_EQ(tick.Tick(), 1350000);
    EXPECT_EQ(tick.FromSeconds(-1.0).Tick(), -135000000);
    EXPECT_EQ(tick.FromMicroseconds(1.0).Tick(), 135);
}

// A time from floating point beyond the tick range holds at the end it passes: a time near the top stays the latest
// tick instead of becoming the earliest. Only a NaN, which passes neither end, gives Min().
TEST(TickTest, ConversionsBeyondTheRangeHoldAtTheEndTheyPass)
{
    double const Top = std::ldexp(1.0, 59); // microseconds of 2^63 ticks at 16 MHz
    double const Infinity = std::numeric_limits<double>::infinity();
    struct ICase
    {
        // The conversions run while the table is built. The loop afterwards only compares, and the
        // name identifies the case that failed.
        char const* m_pName;
        long long m_Tick;
        long long m_Expected;
    };
    // Doubles just below 2^59 are 64 apart, and 64 microseconds are 1024 ticks. The nearest value
    // under the top therefore gives 2^63 - 1024, which is s_Max - 1023, and its mirror gives s_Min
    // + 1024. Beyond 2^59 the spacing is 128, hence the -Top - 128.
    ICase const Cases[] = {
        {"just below the top", ITick16::TickFromMicroseconds(Top - 64).Tick(), s_Max - 1023},
        {"at the top", ITick16::TickFromMicroseconds(Top).Tick(), s_Max},
        {"the largest microsecond count", ITick16::TickFromMicroseconds(static_cast<double>(s_Max)).Tick(), s_Max},
        {"infinite microseconds", ITick16::TickFromMicroseconds(Infinity).Tick(), s_Max},
        {"just above the bottom", ITick16::TickFromMicroseconds(-Top + 64).Tick(), s_Min + 1024},
        {"at the bottom", ITick16::TickFromMicroseconds(-Top).Tick(), s_Min},
        {"below the bottom", ITick16::TickFromMicroseconds(-Top - 128).Tick(), s_Min},
        {"minus infinite microseconds", ITick16::TickFromMicroseconds(-Infinity).Tick(), s_Min},
        {"seconds past the top", ITick135MHz::TickFromSeconds(1e12).Tick(), s_Max},
        {"seconds past the bottom", ITick135MHz::TickFromSeconds(-1e12).Tick(), s_Min},
        {"the period of 0 Hz", ITick135MHz::TickFromHz(0.0).Tick(), s_Max},
        {"a NaN", ITick16::TickFromMicroseconds(std::numeric_limits<double>::quiet_NaN()).Tick(), s_Min},
    };
    for (ICase const& rCase : Cases)
        EXPECT_EQ(rCase.m_Tick, rCase.m_Expected) << rCase.m_pName;
}

TEST(TickTest, DurationsTruncateTowardZeroWithoutOverflow)
{
    using std::chrono::nanoseconds;
    for (long long count : ExtremeCounts())
    {
        // In 64 bits the product would overflow from a count of about 6.8e10. The result itself
        // always fits, because one nanosecond is only 0.135 ticks.
        I128 const reference = static_cast<I128>(count) * 135000000 / 1000000000; // truncates toward zero
        EXPECT_EQ(ITick135MHz::TickFromDuration(nanoseconds(count)).Tick(), static_cast<long long>(reference)) << count;
        I128 const sensor = static_cast<I128>(count) * 16000000 / 1000000;
        bool const bFits = sensor >= s_Min && sensor <= s_Max;
        // One microsecond is 16 ticks, so large counts leave the range. They are skipped here, and
        // holding at the ends is checked with seconds below.
        if (bFits)
        {
            EXPECT_EQ(ITick16::TickFromDuration(std::chrono::microseconds(count)).Tick(), static_cast<long long>(sensor));
        }
    }
    EXPECT_EQ(ITick135MHz::TickFromDuration(nanoseconds(1000)).Tick(), 135);
    EXPECT_EQ(ITick135MHz::TickFromDuration(nanoseconds(8)).Tick(), 1);
    // -8 nanoseconds are -1.08 ticks. Truncation gives -1 where rounding down would give -2.
    EXPECT_EQ(ITick135MHz::TickFromDuration(nanoseconds(-8)).Tick(), -1);
    EXPECT_EQ(ITick135MHz::TickFromDuration(std::chrono::duration<double>(0.5)).Tick(), 67500000);

    // Created only now, so it counts just the warnings of the three conversions that leave the
    // range, one for each.
    VCountingHandler handler;
    EXPECT_EQ(ITick135MHz::TickFromDuration(std::chrono::seconds(s_Max)).Tick(), s_Max);
    EXPECT_EQ(ITick135MHz::TickFromDuration(std::chrono::seconds(s_Min)).Tick(), s_Min);
    EXPECT_EQ(ITick135MHz::TickFromDuration(std::chrono::duration<double>(1e300)).Tick(), s_Max);
    EXPECT_EQ(handler.m_Count, 3);
}

TEST(TickTest, SampleIndices)
{
    ITick16 const period(4);
    EXPECT_EQ(ITick16::TickFromFloatingPointSampleIndex(2.5, period).Tick(), 10);
    EXPECT_EQ(ITick16::TickFromFloatingPointSampleIndex(-2.5, period).Tick(), -10);
    // The whole part gives 2 * 5 = 10 and the fraction 0.4 * 5 rounds to 2, so the small error of
    // 2.4 as a double does not show.
    EXPECT_EQ(ITick16::TickFromFloatingPointSampleIndex(2.4, ITick16(5)).Tick(), 12);
    EXPECT_EQ(ITick16(10).ToFloatingPointSampleIndex(period), 2.5);
    EXPECT_EQ(ITick16(-10).ToFloatingPointSampleIndex(period), -2.5);
    // -2^63 over -1 is 2^63, which overflows a signed 64-bit division. The conversion must still
    // return it as a double.
    EXPECT_EQ(ITick16(s_Min).ToFloatingPointSampleIndex(ITick16(-1)), 9223372036854775808.0);
    EXPECT_EQ(ITick16(s_Max).ToFloatingPointSampleIndex(ITick16(s_Max)), 1.0);
    // The whole quotient is -1 with remainder -1, which gives the two terms of the expected value.
    EXPECT_EQ(ITick16(s_Min).ToFloatingPointSampleIndex(ITick16(s_Max)), -1.0 - 1.0 / 9223372036854775807.0);

    VCountingHandler handler;
    EXPECT_EQ(ITick16(10).ToFloatingPointSampleIndex(ITick16(0)), 0.0);
    EXPECT_EQ(handler.m_Count, 1);
}

TEST(TickTest, WarningWithoutTheCheckLayerGoesToStandardError)
{
    // The hook is global, so it is saved here and put back before the checks, which keeps a
    // failing check from leaving it null.
    ZEL::TWarnHook const previous = ZEL::SetWarnHook(nullptr);
    // Capture must begin before the call that warns, and the text is read only after it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ITick16(10).ToFloatingPointSampleIndex(ITick16(0)), 0.0);
    std::string const text = testing::internal::GetCapturedStderr();
    ZEL::SetWarnHook(previous);
    // The file name and the condition are searched for separately, so the line number between them
    // may change.
    EXPECT_NE(text.find("ZELTick.h:"), std::string::npos) << text;
    EXPECT_NE(text.find(": Assert warning: i_Period.m_Tick != 0\n"), std::string::npos) << text;
}

// Periods around every boundary of the sample-index conversions: signs, small odd and even counts, the
// periods in use (60 Hz at 16 MHz, 100 Hz at 135 MHz), limb edges and the ends of the 64-bit range.
std::vector<long long> ExtremePeriods()
{
    // Zero is left out because the reference below divides by the period. The test that only
    // multiplies adds it for itself.
    return {1, -1, 2, 3, 4, 5, -7, 266667, 1350000, 0x7FFFFFFF, 1ll << 40, s_Max / 3, s_Max, s_Min, s_Min + 1};
}

// The whole periods by 128-bit integer division (no overflow, even for -2^63 over -1), plus the remainder's
// fraction, as the conversion defines it.
double ReferenceSampleIndex(long long i_Count, long long i_Period)
{
    I128 const whole = static_cast<I128>(i_Count) / i_Period;
    I128 const remainder = static_cast<I128>(i_Count) % i_Period;
    // Remainder and count have the same sign in C++, so both terms pull the same way: -10 over 4
    // is -2 plus -2 / 4, or -2.5.
    return static_cast<double>(whole) + static_cast<double>(remainder) / static_cast<double>(i_Period);
}

TEST(TickTest, SampleIndexOfExtremeCountsAndPeriodsMatchesTheReference)
{
    for (long long period : ExtremePeriods())
    {
        for (long long count : ExtremeCounts())
        {
            double const index = ITick16(count).ToFloatingPointSampleIndex(ITick16(period));
            // Compared without tolerance, so the conversion must round at the same steps as the
            // reference.
            EXPECT_EQ(index, ReferenceSampleIndex(count, period)) << count << " over " << period;
        }
    }
}

TEST(TickTest, TickOfExtremeIndicesAndPeriodsMatchesTheReference)
{
    double const infinity = std::numeric_limits<double>::infinity();
    std::vector<double> const indices = {0.0,   -0.0,   0.5,  -0.5,    2.5,    -2.5,   0.49999999999999994,
                                         1.0 / 3, -1.0 / 3, 1e-300, 3.75, 1e6 + 0.25, 4503599627370495.5,
                                         9007199254740992.0, 9.2e18, -9.2e18, 1e30, -1e30,
                                         std::numeric_limits<double>::quiet_NaN(), infinity, -infinity};
    std::vector<long long> periods = ExtremePeriods();
    // A zero period is valid in this direction, since the period is only multiplied.
    periods.push_back(0);
    for (long long period : periods)
    {
        for (double index : indices)
        {
            // The integral and fractional parts split exactly; each rounded, beyond the 64-bit range held at its end
            // (a NaN -2^63).
            double const whole = std::isinf(index) ? index : std::trunc(index);
            // Infinity minus infinity would be a NaN, so an infinite index gets the fraction 0 and
            // only its whole part counts.
            double const fraction = std::isinf(index) ? 0.0 : index - whole;
            // For index 2.5 and period 5 this is 2 * 5 plus 2.5 rounded to 3, so 13. The two parts
            // are rounded separately, and 128 bits hold even the product of two 64-bit extremes.
            I128 const exact = static_cast<I128>(period) * ReferenceRound(whole).value_or(s_Min) +
                               ReferenceRound(fraction * static_cast<double>(period)).value_or(s_Min);
            long long const tick = ITick16::TickFromFloatingPointSampleIndex(index, ITick16(period)).Tick();
            // Outside the range the expected tick is the low 64 bits of the exact sum. An infinite
            // index with period 2 gives 2^64 - 2, which reads as -2.
            if (exact >= s_Min && exact <= s_Max)
                EXPECT_EQ(tick, static_cast<long long>(exact)) << index << " of " << period;
            else // outside the range callers keep to, the tick arithmetic wraps in two's complement
                EXPECT_EQ(tick, static_cast<long long>(static_cast<U128>(exact))) << index << " of " << period;
        }
    }
}

// The exact count of i_Mantissa x 2^i_Exponent x i_Factor, rounded half away from zero, held at the end of the
// signed 64-bit range it passes. The mantissa has at most 25 bits and the exponent lies in [-70, 45].
long long ReferenceScaledRound(long long i_Mantissa, int i_Exponent, long long i_Factor)
{
    // 25 bits times a rate below 2^28 stays under 2^53, so the same product is also exact in a
    // double.
    I128 const product = static_cast<I128>(i_Mantissa) * i_Factor;
    U128 magnitude = static_cast<U128>(product < 0 ? -product : product);
    // A shift of at most 45 keeps the magnitude below 2^98. For negative exponents half a unit is
    // added before shifting right: 3 * 2^-5 * 16 is 48 / 32, and (48 + 16) >> 5 gives 2 for 1.5.
    if (i_Exponent >= 0)
        magnitude <<= i_Exponent;
    else
        magnitude = (magnitude + (static_cast<U128>(1) << (-i_Exponent - 1))) >> -i_Exponent;
    // The negative side may reach 2^63, one more than the positive side, since s_Min is a valid
    // count.
    if (magnitude > (product < 0 ? static_cast<U128>(s_Max) + 1 : static_cast<U128>(s_Max)))
        return product < 0 ? s_Min : s_Max;
    return static_cast<long long>(product < 0 ? -static_cast<I128>(magnitude) : static_cast<I128>(magnitude));
}

// Seconds and microseconds m x 2^e, whose products with both rates are exact doubles: the conversions must
// give the exactly rounded count, held at the end of the 64-bit range beyond it (from tiny fractions to 2^70
// seconds).
template <class Tick>
void ExpectSecondsAndMicrosecondsMatchTheReference()
{
    SCOPED_TRACE(Tick::TickRateInHz());
    // The last two mantissas use the full 25 bits that the reference allows.
    for (long long mantissa : {1ll, 3ll, 5ll, 249ll, 649ll, 12345ll, 0x1000001ll, 0x1FFFFFFll})
    {
        for (long long signedMantissa : {mantissa, -mantissa})
        {
            // At -70 each product is far below half a tick and rounds to 0. At 45 even one unit of
            // seconds exceeds the range, so both ends are reached.
            for (int exponent = -70; exponent <= 45; ++exponent)
            {
                double const value = std::ldexp(static_cast<double>(signedMantissa), exponent);
                SCOPED_TRACE(testing::Message() << signedMantissa << " x 2^" << exponent);
                EXPECT_EQ(Tick::TickFromSeconds(value).Tick(),
                          ReferenceScaledRound(signedMantissa, exponent, Tick::TickRateInHz()));
                EXPECT_EQ(Tick::TickFromMicroseconds(value).Tick(),
                          ReferenceScaledRound(signedMantissa, exponent, Tick::TickRateInHz() / 1000000));
            }
        }
    }
}

TEST(TickTest, SecondsAndMicrosecondsOfExtremeValuesMatchTheReference)
{
    // The helper divides the rate by 1000000 to get whole ticks per microsecond, 16 and 135. For
    // another kind of rate that division would drop a fraction and spoil the reference.
    static_assert(ITick16::TickRateInHz() % 1000000 == 0 && ITick135MHz::TickRateInHz() % 1000000 == 0);
    ExpectSecondsAndMicrosecondsMatchTheReference<ITick16>();
    ExpectSecondsAndMicrosecondsMatchTheReference<ITick135MHz>();
}

TEST(TickTest, ArithmeticWrapsAndOrders)
{
    // The same sum on plain long long values would be undefined behaviour, so the tick type has to
    // define the wrap.
    EXPECT_EQ((ITick16::Max() + ITick16(1)), ITick16::Min());
    EXPECT_EQ((ITick16::Min() - ITick16(1)), ITick16::Max());
    ITick16 tick(5);
    tick += ITick16(-7);
    EXPECT_EQ(tick.Tick(), -2);
    tick -= ITick16(3);
    EXPECT_EQ(tick.Tick(), -5);
    EXPECT_EQ((ITick16(3) * 4).Tick(), 12);
    // With an unsigned factor, -3 takes part as 2^64 - 3. The low 64 bits of the product still
    // read as -12.
    EXPECT_EQ((4ull * ITick16(-3)).Tick(), -12);
    EXPECT_EQ((ITick16(-3) * -2).Tick(), 6);
    EXPECT_EQ((ITick16(3) * 2u).Tick(), 6);
    EXPECT_EQ((ITick16::Max() * 2).Tick(), -2); // wraps, no undefined behaviour

    // Ordering does not follow the wrap: Min() stays below zero and Max() above it.
    EXPECT_TRUE(ITick16::Min() < ITick16(0));
    EXPECT_TRUE(ITick16(0) < ITick16::Max());
    EXPECT_TRUE(ITick16::Max() >= ITick16::Max());
    EXPECT_FALSE(ITick16::Max() < ITick16::Max());
    EXPECT_EQ(std::min(ITick16(3), ITick16::Min()), ITick16::Min());
    EXPECT_EQ(std::max(ITick16(3), ITick16::Max()), ITick16::Max());
    // A tick holds nothing but its 64-bit count. The rate is part of the type.
    static_assert(sizeof(ITick16) == 8);
}
} // namespace
