#include "Core/TypesInterface/ZELLexicalCast.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace LexicalCastTest
{
// Converts the text into a target that starts at a sentinel; returns whether it converted, and the
// target's value afterwards.
template <class T>
std::pair<bool, T> Read(std::string const& i_rText, T i_Sentinel)
{
    T Value = i_Sentinel;
    bool const bOk = ZEL::LexicalCast(i_rText, Value);
    return {bOk, Value};
}

struct VIntegerCase
{
    char const* m_pText;
    bool m_bOk;
    long long m_Value; // the converted value when m_bOk
};

// Every case reads into each integer type: a failure must leave the sentinel in place.
template <class T>
void CheckIntegerCases(std::initializer_list<VIntegerCase> i_Cases)
{
    T const Sentinel = 13;
    for (VIntegerCase const& rCase : i_Cases)
    {
        auto const [bOk, Value] = Read<T>(rCase.m_pText, Sentinel);
        EXPECT_EQ(bOk, rCase.m_bOk) << '"' << rCase.m_pText << '"';
        EXPECT_EQ(static_cast<long long>(Value), rCase.m_bOk ? rCase.m_Value : 13) << '"' << rCase.m_pText << '"';
    }
}

TEST(LexicalCast, Int16Texts)
{
    CheckIntegerCases<TInt16>({{"0", true, 0},
                               {"-32768", true, -32768},
                               {"32767", true, 32767},
                               {"32768", false, 0},
                               {"70000", false, 0},
                               {"-32769", false, 0}});
}

TEST(LexicalCast, Int32Texts)
{
    CheckIntegerCases<TInt32>({{" \t42\t ", true, 42},
                               {"42x", false, 0},
                               {"x42", false, 0},
                               {"4 2", false, 0},
                               {"", false, 0},
                               {" \t ", false, 0},
                               {"-", false, 0},
                               {"-7", true, -7},
                               {"2147483647", true, 2147483647},
                               {"-2147483648", true, -2147483648LL},
                               {"2147483648", false, 0},
                               {"1.5", false, 0},
                               {"0x10", false, 0},
                               {"\n5", false, 0}}); // only blanks and tabs are trimmed
}

TEST(LexicalCast, UInt32RefusesAMinusSign)
{
    CheckIntegerCases<TUInt32>({{"4294967295", true, 4294967295LL},
                                {"4294967296", false, 0},
                                {"-1", false, 0},
                                {" -1", false, 0},
                                {"-0", false, 0},
                                {"-4294967295", false, 0},
                                {"17", true, 17}});
}

TEST(LexicalCast, Int64Texts)
{
    CheckIntegerCases<TInt64>({{"-5", true, -5},
                               {"9223372036854775807", true, std::numeric_limits<long long>::max()},
                               {"-9223372036854775808", true, std::numeric_limits<long long>::min()},
                               {"9223372036854775808", false, 0},
                               {"5e3", false, 0}});
}

TEST(LexicalCast, IntegerTexts)
{
    std::string Text = "old";
    EXPECT_TRUE(ZEL::LexicalCast(TInt32{-7}, Text));
    EXPECT_EQ(Text, "-7");
    EXPECT_TRUE(ZEL::LexicalCast(std::numeric_limits<TInt32>::min(), Text));
    EXPECT_EQ(Text, "-2147483648");
    EXPECT_TRUE(ZEL::LexicalCast(std::numeric_limits<TUInt32>::max(), Text));
    EXPECT_EQ(Text, "4294967295");
    EXPECT_TRUE(ZEL::LexicalCast(TUInt32{0}, Text));
    EXPECT_EQ(Text, "0");
}

TEST(LexicalCast, FloatingPointTexts)
{
    struct VCase
    {
        double m_Value;
        bool m_bFloat;
        char const* m_pText;
    };
    VCase const Cases[] = {
        {0.1, false, "0.10000000000000001"},
        {0.1, true, "0.100000001"},
        {0.5, false, "0.5"},
        {0.5, true, "0.5"},
        {-0.0, false, "-0"},
        {1e300, false, "1.0000000000000001e+300"},
        {-std::numeric_limits<double>::denorm_min(), false, "-4.9406564584124654e-324"},
        {-std::numeric_limits<double>::max(), false, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), false, "inf"},
        {std::nan(""), false, "nan"},
        {std::numeric_limits<float>::max(), true, "3.40282347e+38"},
    };
    for (VCase const& rCase : Cases)
    {
        std::string Text = "old";
        bool const bOk = rCase.m_bFloat ? ZEL::LexicalCast(static_cast<float>(rCase.m_Value), Text)
                                        : ZEL::LexicalCast(rCase.m_Value, Text);
        EXPECT_TRUE(bOk);
        EXPECT_EQ(Text, rCase.m_pText);
    }
}

// A float's text is printf's "%.9g" of it, byte for byte.
void ExpectFloatTextIsPrintfs(float i_Value)
{
    char Expected[32];
    int const Size = std::snprintf(Expected, sizeof(Expected), "%.9g", static_cast<double>(i_Value));
    ASSERT_GT(Size, 0);
    std::string Text = "old";
    EXPECT_TRUE(ZEL::LexicalCast(i_Value, Text));
    EXPECT_EQ(Text, std::string(Expected, static_cast<std::size_t>(Size)))
        << "bits " << std::hex << std::bit_cast<std::uint32_t>(i_Value);
    EXPECT_LE(Text.size(), ZEL::Detail::ILexicalCast<TFloat32>::MAX_TEXT_SIZE);
}

TEST(LexicalCast, FloatTextsArePrintfs)
{
    float const Values[] = {
        0.0f,
        std::numeric_limits<float>::denorm_min(),
        std::nextafter(std::numeric_limits<float>::min(), 0.0f), // the largest subnormal
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        1e-23f,           // 9.99999999819958755e-24: rounds up to a new exponent, "1e-23"
        1e-19f,           // about where exact integers of 128 bits end
        1e-5f,            // exponent form
        1e-4f,            // 9.99999974737875e-05: exponent form
        0.0001220703125f, // 2^-13, halfway between two 9-digit texts: rounded to the even one
        0.0003662109375f, // 3 * 2^-13, halfway: rounded up to the even one
        6.103515625e-05f, // 2^-14, halfway, in exponent form
        0.1f,
        0.5f,
        1.0f / 3.0f,
        1.0f,
        9.81f,
        9.9999999995f, // 10 as a float
        99999999.0f,   // 100000000 as a float
        123456789.0f,  // 123456792 as a float
        16777216.0f,
        16777215.0f,
        1e8f,
        1e9f,
        1e16f,
        4.5e-05f, // a magnetometer reading in tesla
    };
    for (float Value : Values)
    {
        ExpectFloatTextIsPrintfs(Value);
        ExpectFloatTextIsPrintfs(-Value);
    }
}

// Every binary exponent, subnormals, infinities and NaNs included, with significands from the ends and a
// fixed pseudo-random spread in between, both signs.
TEST(LexicalCast, FloatTextsArePrintfsForEveryExponent)
{
    std::uint32_t Spread = 12345;
    for (std::uint32_t Exponent = 0; Exponent < 256; ++Exponent)
        for (int i = 0; i < 64; ++i)
        {
            Spread = Spread * 1664525u + 1013904223u;
            std::uint32_t const Significand = i == 0 ? 0u : i == 1 ? 1u : i == 2 ? 0x7FFFFFu : Spread >> 9;
            std::uint32_t const Bits = (Exponent << 23) | Significand;
            ExpectFloatTextIsPrintfs(std::bit_cast<float>(Bits));
            ExpectFloatTextIsPrintfs(std::bit_cast<float>(Bits | 0x80000000u));
        }
}

// The written digits are enough to read every value back unchanged.
TEST(LexicalCast, FloatingPointTextsReadBackExactly)
{
    double const Values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-17, 123456789.123456789, 5e-324};
    for (double Value : Values)
    {
        std::string Text;
        ASSERT_TRUE(ZEL::LexicalCast(Value, Text));
        EXPECT_EQ(std::strtod(Text.c_str(), nullptr), Value) << Text;
        float const Single = static_cast<float>(Value);
        ASSERT_TRUE(ZEL::LexicalCast(Single, Text));
        EXPECT_EQ(std::strtof(Text.c_str(), nullptr), Single) << Text;
    }
}
} // namespace LexicalCastTest
