// Comparing two versions of a type: which source types may feed which targets, how member and enum
// value names carry across the two rename histories, the enum value mapping, and the warnings (changes a
// reader absorbs) and errors (changes it cannot) between a source and a target schema. Any thread.
#pragma once

#include "Core/Schema/ZELSchema.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ZEL
{
namespace IO
{
using TEnumMapping = std::map<TInt32, TInt32>;
using TEnumRemoved = std::set<TInt32>;

// Appends to io_rWarnings and io_rErrors what changed from i_rSource to i_rTarget, each text starting
// with i_Path (and "<type name>" when the source has one).
void DescribeSchemaMapping(ISchema const& i_rSource, ISchema const& i_rTarget, std::vector<std::string>& io_rWarnings,
                           std::vector<std::string>& io_rErrors, std::string const& i_Path);

// The value mapping from a source enumeration to a target one: o_rMapping (empty when every value keeps
// its number) and the source values that were removed are filled; a message per value that cannot be
// mapped or does not fit the target's storage is appended to io_rErrors. True when no error was added.
// Schemas that are not both enumerations warn and map trivially.
bool MapEnum(ISchema const& i_rSourceSchema, ISchema const& i_rTargetSchema, TEnumMapping& o_rMapping,
             TEnumRemoved& io_rRemoved, std::vector<std::string>& io_rErrors);

namespace Detail
{
// Converts io_rNames, names as i_rFrom knows them, into the names i_rTo uses (an empty name: no such
// member or value on the other side). False, leaving io_rNames, when the histories' common part differs.
bool ConvertNames(ISchema const& i_rFrom, ISchema const& i_rTo, std::vector<std::string>& io_rNames);

bool IsEnumType(ISchema::EType i_Type);
} // namespace Detail
} // namespace IO
} // namespace ZEL
