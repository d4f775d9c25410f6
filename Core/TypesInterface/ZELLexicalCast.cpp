#include "Core/TypesInterface/ZELLexicalCast.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdio>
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

bool FormatDouble(double i_Value, char const* i_pFormat, std::string& o_rText)
{
    char buffer[32];
    int const length = std::snprintf(buffer, sizeof(buffer), i_pFormat, i_Value);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer))
    {
        o_rText.clear();
        return false;
    }
    o_rText.assign(buffer, static_cast<std::size_t>(length));
    return true;
}
} // namespace

void TrimBlanksAndTabs(std::string& io_rText)
{
    boost::algorithm::trim_if(io_rText, boost::algorithm::is_any_of(" \t"));
}

bool ILexicalCast<TInt16>::FromString(std::string const& i_rText, TInt16& o_rValue)
{
    return IntegerFromString(i_rText, o_rValue);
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
    return FormatDouble(static_cast<double>(i_rValue), "%.9g", o_rText);
}

bool ILexicalCast<TFloat64>::ToString(TFloat64 const& i_rValue, std::string& o_rText)
{
    return FormatDouble(i_rValue, "%.17g", o_rText);
}
} // namespace ZEL::Detail
