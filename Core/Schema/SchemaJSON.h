// The JSON text of a schema (ZEL::ISchema) in four forms, with no spaces or line breaks. Any thread.
#pragma once

#include "Core/Schema/ZELSchema.h"

#include <string>

namespace ZEL
{
namespace IO
{
enum EJSONMode
{
    EJSONValues = 0,          // the fields' values only, in an array
    EJSONNamed = 1,           // an object with the fields' names
    EJSONNamedNonDefault = 2, // an object leaving out every field whose text equals a default schema's
    EJSONCounts = 3,          // as EJSONValues, every list written as [element count]
};

// The schema's text in EJSONNamedNonDefault ("{}" for a default schema).
std::string ToString(ISchema const& i_rSchema);

// Appends the schema's text in i_Mode; returns true. Type and role names are written as "Unspecified"
// when the value has none.
bool WriteJSON(std::string& io_rText, ISchema const& i_rSchema, EJSONMode i_Mode);
// Append one JSON string (Detail::AppendJSONString without the short backspace and form-feed escapes).
bool WriteJSON(std::string& io_rText, std::string const& i_rString, EJSONMode i_Mode);
bool WriteJSONString(std::string& io_rText, char const* i_pString, EJSONMode i_Mode);
} // namespace IO
} // namespace ZEL
