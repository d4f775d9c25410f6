// Building reader trees from schemas: a reader for data of the target's own schema, one for data written
// under another version (members renamed, added or removed, enum values mapped), and skip readers that
// consume a value of a schema and store nothing. Expand references (ExpandSchema) first. Any thread.
#pragma once

#include "Core/Schema/ZELReader.h"
#include "Core/Schema/ZELSchema.h"

namespace ZEL
{
namespace IO
{
// A reader of data in i_rSchema's form into the type i_rInfo describes. Empty when the info's sub-info
// count differs from the schema's sub-schemas (warned), or when any reader of the tree cannot be built.
TReaderPtr MakeReader(ISchema const& i_rSchema, IReaderInfo const& i_rInfo);

// A reader of data written under i_rSourceSchema into the type i_rTargetSchema and i_rInfo describe.
// Source members the target lacks are skipped; enumerations are mapped by name across the histories.
// Empty when the info does not fit the target (warned), the histories disagree, an enumeration cannot be
// mapped, the sub-schema counts differ, or a factory builds nothing.
TReaderPtr MakeReader(ISchema const& i_rTargetSchema, IReaderInfo const& i_rInfo, ISchema const& i_rSourceSchema);

// A reader that consumes one value of i_rSchema. Empty for an Array or List without its element schema.
TReaderPtr MakeSkipReader(ISchema const& i_rSchema);
} // namespace IO
} // namespace ZEL
