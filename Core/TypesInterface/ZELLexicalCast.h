// ZEL::LexicalCast: conversions of plain numbers to and from text that report success as a bool and
// never throw for a text that does not convert. No state: any thread.
//
//   std::string Text;
//   ZEL::LexicalCast(0.1, Text);            // "0.10000000000000001"
//   TInt32 Value = 0;
//   ZEL::LexicalCast(" \t42\t ", Value);    // true, Value == 42
//
// Integers are written in decimal; a float with 9 and a double with 17 significant digits, enough to
// read either back unchanged. Texts convert only when the whole text is the number and the number
// fits the type; an unsigned type refuses a minus sign. A failed conversion leaves its target unchanged.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>
#include <string>

namespace ZEL
{
namespace Detail
{
// Removes every leading and trailing blank and tab.
void TrimBlanksAndTabs(std::string& io_rText);

// The conversions of one number type; only the members declared below exist.
template <class T>
struct ILexicalCast;

template <>
struct ILexicalCast<TInt16>
{
    static bool FromString(std::string const& i_rText, TInt16& o_rValue);
};

template <>
struct ILexicalCast<TInt32>
{
    static bool ToString(TInt32 const& i_rValue, std::string& o_rText);
    static bool FromString(std::string const& i_rText, TInt32& o_rValue);
};

template <>
struct ILexicalCast<TUInt32>
{
    static bool ToString(TUInt32 const& i_rValue, std::string& o_rText);
    static bool FromString(std::string const& i_rText, TUInt32& o_rValue);
};

template <>
struct ILexicalCast<TInt64>
{
    static bool FromString(std::string const& i_rText, TInt64& o_rValue);
};

template <>
struct ILexicalCast<TFloat32>
{
    // The longest text of a float ("-1.17549435e-38").
    static constexpr std::size_t MAX_TEXT_SIZE = 15;

    // Writes the "%.9g" text at o_pText (at most MAX_TEXT_SIZE characters, no terminating zero); returns the
    // end of the text.
    static char* ToChars(TFloat32 i_Value, char* o_pText);
    // "%.9g"; always true.
    static bool ToString(TFloat32 const& i_rValue, std::string& o_rText);
};

template <>
struct ILexicalCast<TFloat64>
{
    // "%.17g"; false with an empty text when formatting fails.
    static bool ToString(TFloat64 const& i_rValue, std::string& o_rText);
};
} // namespace Detail

// Replaces the text by the value's text; false when the value could not be formatted.
template <class T>
bool LexicalCast(T const& i_rValue, std::string& o_rText)
{
    return Detail::ILexicalCast<T>::ToString(i_rValue, o_rText);
}

// Converts the text, without its leading and trailing blanks and tabs, into the value; false, with the
// value unchanged, when the text is not a number of the value's type.
template <class T>
bool LexicalCast(std::string i_Text, T& o_rValue)
{
    Detail::TrimBlanksAndTabs(i_Text);
    return Detail::ILexicalCast<T>::FromString(i_Text, o_rValue);
}
} // namespace ZEL
