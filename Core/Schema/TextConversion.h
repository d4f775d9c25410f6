// Converting values between their binary form under a schema (ZEL::ISchema, little-endian and packed)
// and JSON or plain text, and validating a binary buffer against a schema. Every function reports
// through its boolean result; nothing is logged or thrown. Any thread (on separate buffers).
#pragma once

#include "Core/Schema/ZELSchema.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ZEL
{
namespace IO
{
enum EJSONBinaryMode
{
    EJSONBinaryValues = 0,      // records as arrays of values
    EJSONBinaryNamed = 1,       // named tuples as objects with member names
    EJSONBinaryNamedCounts = 2, // as 1, but every array, list and tuple written as [element count]
};

// Clear o_rOut, parse one value of i_rSchema from the text at io_rpBegin (advanced past what was parsed,
// trailing whitespace included) and append its binary form. False when the value does not parse; o_rOut
// then holds the bytes appended so far and io_rpBegin stands where the last good token ended. Text after
// the value is not examined.
bool JSONToBinary(char const*& io_rpBegin, char const* i_pEnd, ISchema const& i_rSchema,
                  std::vector<unsigned char>& o_rOut);
// The same for plain text: the top-level array, tuple or list without brackets, strings bare or quoted
// (quoted strings take the JSON escapes, as BinaryToPlainText writes them quoted).
bool PlainTextToBinary(char const*& io_rpBegin, char const* i_pEnd, ISchema const& i_rSchema,
                       std::vector<unsigned char>& o_rOut);

// Clear o_rOut and write the value as JSON (no spaces or line breaks). False when the bytes end early or a
// value has no text (an enum value without a name; a Void or Ref schema); o_rOut holds what was written.
// Bytes after the value are not examined.
bool BinaryToJSON(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema, std::string& o_rOut,
                  EJSONBinaryMode i_Mode);
// The same as plain text: the top-level container without brackets; strings, enum names and booleans
// bare, or quoted (strings then escaped as in JSON) when i_bQuoted.
bool BinaryToPlainText(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema, std::string& o_rOut,
                       bool i_bQuoted);

// Whether the buffer holds exactly one well-formed value of the schema (enum values among the schema's).
bool ValidateBinary(void const* i_pData, std::size_t i_Size, ISchema const& i_rSchema);
bool ValidateBinary(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema);
} // namespace IO
} // namespace ZEL
