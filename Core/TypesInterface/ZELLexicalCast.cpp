#include "Core/TypesInterface/ZELLexicalCast.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <charconv>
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

bool ILexicalCast<TFloat32>::ToString(TFloat32 const& i_rValue, std::string& o_rText)
{
    return FormatGeneral(static_cast<double>(i_rValue), 9, o_rText);
}

bool ILexicalCast<TFloat64>::ToString(TFloat64 const& i_rValue, std::string& o_rText)
{
    return FormatGeneral(i_rValue, 17, o_rText);
}
} // namespace ZEL::Detail
