#include "Core/TypesInterface/ZELLexicalCast.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace ZEL::Detail
{
namespace
{
template <class T>
bool IntegerToString(T i_Value, std::string& o_rText)
{
    try
    {
        o_rText = boost::lexical_cast<std::string>(i_Value);
        return true;
    }
    catch (boost::bad_lexical_cast const&)
    {
        return false;
    }
}

template <class T>
bool IntegerFromString(std::string const& i_rText, T& o_rValue)
{
    // boost::lexical_cast wraps "-1" around to the largest unsigned value: no sign for unsigned types.
    if constexpr (std::is_unsigned_v<T>)
    {
        if (!i_rText.empty() && i_rText.front() == '-')
            return false;
    }
    try
    {
        o_rValue = boost::lexical_cast<T>(i_rText);
        return true;
    }
    catch (boost::bad_lexical_cast const&)
    {
        return false;
    }
}

// The text of printf's "%.<precision>g" (std::to_chars is specified as that, without its locale and
// parsing of the format, several times faster).
bool FormatGeneral(double i_Value, int i_Precision, std::string& o_rText)
{
    char buffer[32];
    std::to_chars_result const Result =
        std::to_chars(buffer, buffer + sizeof(buffer), i_Value, std::chars_format::general, i_Precision);
    if (Result.ec != std::errc())
    {
        o_rText.clear();
        return false;
    }
    o_rText.assign(buffer, Result.ptr);
    return true;
}

// The powers of 5 that fit 64 bits with room for a float's 24-bit significand in 128 bits.
constexpr std::size_t s_Pow5Count = 28;
constexpr std::array<std::uint64_t, s_Pow5Count> s_Pow5 = [] {
    std::array<std::uint64_t, s_Pow5Count> Powers{};
    std::uint64_t Power = 1;
    for (std::uint64_t& rPower : Powers)
    {
        rPower = Power;
        Power *= 5;
    }
    return Powers;
}();
constexpr std::uint64_t s_TenToTheNine = 1000000000; // the first integer of 10 digits

// Significand * 2^Exponent * 10^Scale (0 <= Scale < s_Pow5Count) as an integer: rounded half to even as
// printf rounds, or cut toward zero.
std::uint64_t ScaleFloat(std::uint32_t i_Significand, int i_Exponent, int i_Scale, bool i_bRound)
{
    using TUInt128 = unsigned __int128;
    TUInt128 const Product = TUInt128(i_Significand) * s_Pow5[static_cast<std::size_t>(i_Scale)];
    int const Shift = -(i_Exponent + i_Scale);
    if (Shift <= 0)
        return static_cast<std::uint64_t>(Product << -Shift);
    std::uint64_t Scaled = static_cast<std::uint64_t>(Product >> Shift);
    TUInt128 const Rest = Product & ((TUInt128(1) << Shift) - 1);
    TUInt128 const Half = TUInt128(1) << (Shift - 1);
    if (i_bRound && (Rest > Half || (Rest == Half && (Scaled & 1) != 0)))
        ++Scaled;
    return Scaled;
}

// printf's "%.9g" of a normal float whose decimal exponent is within what ScaleFloat's exact integers
// hold (about 1e-19 to 1e8, the values of sensor samples): 9 digits from the exact value, then printf's
// choice of fixed or exponent form and its removal of trailing zeros. Null for any other value.
char* FormatFloatExactly(TFloat32 i_Value, char* o_pText)
{
    std::uint32_t const Bits = std::bit_cast<std::uint32_t>(i_Value);
    int const BiasedExponent = static_cast<int>((Bits >> 23) & 0xFF);
    if (BiasedExponent == 0 || BiasedExponent == 0xFF) // zeros, subnormals, infinities, NaNs
        return nullptr;
    std::uint32_t const Significand = (Bits & 0x7FFFFF) | 0x800000;
    int const Exponent = BiasedExponent - 150;
    // The decimal exponent is floor((Exponent + 23) * log10(2)) or one more.
    int Decimal = ((Exponent + 23) * 78913) >> 18;
    int Scale = 8 - Decimal;
    if (Scale < 1 || Scale >= static_cast<int>(s_Pow5Count))
        return nullptr;
    if (ScaleFloat(Significand, Exponent, Scale, false) >= s_TenToTheNine)
    {
        ++Decimal;
        --Scale;
    }
    std::uint64_t Digits = ScaleFloat(Significand, Exponent, Scale, true);
    if (Digits == s_TenToTheNine) // rounded up to the next power of 10
    {
        Digits /= 10;
        ++Decimal;
    }
    char Text[9];
    for (char* pDigit = Text + 9; pDigit != Text; Digits /= 10)
        *--pDigit = static_cast<char>('0' + Digits % 10);
    int Count = 9;
    while (Text[Count - 1] == '0')
        --Count;

    char* pOut = o_pText;
    if (Bits >> 31)
        *pOut++ = '-';
    auto const Put = [&pOut](char const* i_pFirst, int i_Count) {
        std::memcpy(pOut, i_pFirst, static_cast<std::size_t>(i_Count));
        pOut += i_Count;
    };
    if (Decimal < -4 || Decimal >= 9)
    {
        *pOut++ = Text[0];
        if (Count > 1)
        {
            *pOut++ = '.';
            Put(Text + 1, Count - 1);
        }
        int const Magnitude = Decimal < 0 ? -Decimal : Decimal;
        char const Exponent10[] = {'e', Decimal < 0 ? '-' : '+', static_cast<char>('0' + Magnitude / 10),
                                   static_cast<char>('0' + Magnitude % 10)};
        Put(Exponent10, 4);
    }
    else if (Decimal >= 0)
    {
        Put(Text, Decimal + 1);
        if (Count > Decimal + 1)
        {
            *pOut++ = '.';
            Put(Text + Decimal + 1, Count - Decimal - 1);
        }
    }
    else
    {
        char const Zeros[] = {'0', '.', '0', '0', '0'};
        Put(Zeros, 1 - Decimal);
        Put(Text, Count);
    }
    return pOut;
}
} // namespace

void TrimBlanksAndTabs(std::string& io_rText)
{
    boost::algorithm::trim_if(io_rText, boost::algorithm::is_any_of(" \t"));
}

bool ILexicalCast<TInt16>::FromString(std::string const& i_rText, TInt16& o_rValue)
{
    // Read as 32 bits: boost::lexical_cast's 16-bit reader overflows int in its own arithmetic on
    // some long texts (undefined behaviour), the 32-bit one computes in unsigned int.
    TInt32 Wide = 0;
    if (!IntegerFromString(i_rText, Wide) || Wide < std::numeric_limits<TInt16>::min() ||
        Wide > std::numeric_limits<TInt16>::max())
        return false;
    o_rValue = static_cast<TInt16>(Wide);
    return true;
}

bool ILexicalCast<TInt32>::ToString(TInt32 const& i_rValue, std::string& o_rText)
{
    return IntegerToString(i_rValue, o_rText);
}

bool ILexicalCast<TInt32>::FromString(std::string const& i_rText, TInt32& o_rValue)
{
    return IntegerFromString(i_rText, o_rValue);
}

bool ILexicalCast<TUInt32>::ToString(TUInt32 const& i_rValue, std::string& o_rText)
{
    return IntegerToString(i_rValue, o_rText);
}

bool ILexicalCast<TUInt32>::FromString(std::string const& i_rText, TUInt32& o_rValue)
{
    return IntegerFromString(i_rText, o_rValue);
}

bool ILexicalCast<TInt64>::FromString(std::string const& i_rText, TInt64& o_rValue)
{
    return IntegerFromString(i_rText, o_rValue);
}

char* ILexicalCast<TFloat32>::ToChars(TFloat32 i_Value, char* o_pText)
{
    if (char* const pEnd = FormatFloatExactly(i_Value, o_pText))
        return pEnd;
    // The rest: the standard library's "%.9g".
    double const Value = i_Value;
    return std::to_chars(o_pText, o_pText + MAX_TEXT_SIZE, Value, std::chars_format::general, 9).ptr;
}

bool ILexicalCast<TFloat32>::ToString(TFloat32 const& i_rValue, std::string& o_rText)
{
    char Text[MAX_TEXT_SIZE];
    o_rText.assign(Text, ToChars(i_rValue, Text));
    return true;
}

bool ILexicalCast<TFloat64>::ToString(TFloat64 const& i_rValue, std::string& o_rText)
{
    return FormatGeneral(i_rValue, 17, o_rText);
}
} // namespace ZEL::Detail
