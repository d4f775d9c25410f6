// Compression of a schema tree into a table of named definitions referenced by name (ERef), and its
// expansion. Any thread (on separate values).
#pragma once

#include "Core/Schema/ZELSchema.h"

#include <vector>

namespace ZEL
{
namespace IO
{
// Turns every named sub-type of io_rSchema (and io_rSchema itself when named) into a reference, appending
// one definition per type name not yet in io_rDefinitions; returns the number appended. o_rbAdded tells
// whether io_rSchema itself was appended.
unsigned CompressSchema(ISchema& io_rSchema, std::vector<ISchema>& io_rDefinitions, bool& o_rbAdded);

// Replaces each reference by its definition's type, values, sub-schemas and docs (keeping the reference's
// role, detail, count, type name and history), depth first. False, leaving the schema partly expanded,
// at a reference without a definition or one met again while it is being expanded (a type that contains
// itself, directly or through others, cannot be expanded into a tree).
bool ExpandSchema(ISchema& io_rSchema, std::vector<ISchema> const& i_rDefinitions);
} // namespace IO
} // namespace ZEL
