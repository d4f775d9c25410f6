// Writing a JSON string: the one escaping rule of the schema and value texts. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ZEL
{
namespace IO
{
namespace Detail
{
// Appends i_pText (i_Length bytes) to io_rText as a JSON string: a double quote; tab, line feed,
// carriage return, double quote and backslash as \t \n \r \" \\; backspace and form feed as \b and \f
// when i_bShortControlEscapes, else as \u0008 and \u000c; every other byte below 0x20 as \u00XX; every
// other byte (those above 127 included) unchanged; a closing double quote.
void AppendJSONString(std::string& io_rText, char const* i_pText, std::size_t i_Length, bool i_bShortControlEscapes);
} // namespace Detail
} // namespace IO
} // namespace ZEL
