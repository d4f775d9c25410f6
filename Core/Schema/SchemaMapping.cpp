/*
 * Two versions of a type are compared by walking both trees together. At each level the pair of
 * types is checked first, then enumerations go to MapEnum, named tuples are matched member by
 * member, and other types with sub-schemas are matched by position. Names are never compared
 * directly across versions: ConvertNames first carries them along the rename histories, one of
 * which must be the beginning of the other. Findings collect in the caller's warning and error
 * lists, and an error ends the descent into that branch only, so its siblings are still described.
 */
#include "Core/Schema/SchemaMapping.h"

#include "Core/DebugServices/Assert.h"

#include <algorithm>
#include <utility>

namespace ZEL
{
namespace IO
{
namespace
{
using EType = ISchema::EType;

// The source types whose values can feed a target of i_Target, in order of preference.
std::vector<EType> LegalSourceTypes(EType i_Target)
{
    // An integer target accepts only integer types whose whole range it can hold, plus bool:
    // EInt16 takes EUInt8, but EInt8 does not, since 255 would not fit. Floats convert both ways,
    // so EFloat64 into EFloat32 can lose precision. A type not listed, ERef among them, has no
    // legal source, not even itself, so references must be expanded before a comparison.
    switch (i_Target)
    {
    case ISchema::EBool: return {ISchema::EBool};
    case ISchema::EInt8: return {ISchema::EInt8, ISchema::EBool};
    case ISchema::EInt16: return {ISchema::EInt16, ISchema::EInt8, ISchema::EUInt8, ISchema::EBool};
    case ISchema::EInt32:
        return {ISchema::EInt32, ISchema::EInt16, ISchema::EUInt16, ISchema::EInt8, ISchema::EUInt8, ISchema::EBool};
    case ISchema::EInt64:
        return {ISchema::EInt64,  ISchema::EInt32, ISchema::EUInt32, ISchema::EInt16,
                ISchema::EUInt16, ISchema::EInt8,  ISchema::EUInt8,  ISchema::EBool};
    case ISchema::EUInt8: return {ISchema::EUInt8, ISchema::EBool};
    case ISchema::EUInt16: return {ISchema::EUInt16, ISchema::EUInt8, ISchema::EBool};
    case ISchema::EUInt32: return {ISchema::EUInt32, ISchema::EUInt16, ISchema::EUInt8, ISchema::EBool};
    case ISchema::EUInt64:
        return {ISchema::EUInt64, ISchema::EUInt32, ISchema::EUInt16, ISchema::EUInt8, ISchema::EBool};
    case ISchema::EFloat32: return {ISchema::EFloat32, ISchema::EFloat64};
    case ISchema::EFloat64: return {ISchema::EFloat64, ISchema::EFloat32};
    case ISchema::EString:
    case ISchema::EArray:
    case ISchema::EList:
    case ISchema::ETuple:
    case ISchema::ENamedTuple: return {i_Target};
    case ISchema::EEnum8:
    case ISchema::EEnum16:
    case ISchema::EEnum32: return {ISchema::EEnum8, ISchema::EEnum16, ISchema::EEnum32};
    default: return {};
    }
}

bool IsLegalSourceType(EType i_Source, EType i_Target)
{
    std::vector<EType> const Legal = LegalSourceTypes(i_Target);
    return std::find(Legal.begin(), Legal.end(), i_Source) != Legal.end();
}

// For each member of i_rFrom whose name exists on i_rTo's side: (its name, the index of i_rTo's member of
// the converted name or -1). False when the histories disagree.
bool MapMembers(ISchema const& i_rFrom, ISchema const& i_rTo, std::vector<std::pair<std::string, int>>& o_rResult)
{
    std::vector<std::string> Names;
    for (ISchema::TSubSchema const& rSub : i_rFrom.m_SubSchemas)
    {
        Names.push_back(rSub.first);
    }
    if (!Detail::ConvertNames(i_rFrom, i_rTo, Names))
    {
        return false;
    }
    o_rResult.clear();
    for (std::size_t i = 0; i < Names.size(); ++i)
    {
        // An empty name means the history itself records that the member does not exist on the
        // other side, so it is left out and causes no warning; -1 is kept for a name that should
        // be there but is not. With members a and b and a newer target history of (a, c), (b, ""),
        // where the target holds only c, the result is just (a, 0).
        if (Names[i].empty())
        {
            continue;
        }
        int Index = -1;
        for (std::size_t c = 0; c < i_rTo.m_SubSchemas.size(); ++c)
        {
            if (i_rTo.m_SubSchemas[c].first == Names[i])
            {
                Index = static_cast<int>(c);
                break;
            }
        }
        o_rResult.emplace_back(i_rFrom.m_SubSchemas[i].first, Index);
    }
    return true;
}

void DescribeNamedTuple(ISchema const& i_rSource, ISchema const& i_rTarget, std::vector<std::string>& io_rWarnings,
                        std::vector<std::string>& io_rErrors, std::string const& i_rPath)
{
    std::vector<std::pair<std::string, int>> SourceMembers;
    std::vector<std::pair<std::string, int>> TargetMembers;
    // Both directions are needed: the first finds source members missing from the target, the
    // second finds target members missing from the source and gives the source index used for the
    // order check and the descent.
    if (!MapMembers(i_rSource, i_rTarget, SourceMembers) || !MapMembers(i_rTarget, i_rSource, TargetMembers))
    {
        io_rErrors.push_back(i_rPath + ": Schema history has been modified");
        return;
    }
    for (auto const& [Name, Index] : SourceMembers)
    {
        if (Index == -1)
        {
            io_rWarnings.push_back(i_rPath + "." + Name + " member was removed.");
        }
    }
    bool bReordered = false;
    int Previous = -1;
    for (auto const& [Name, Index] : TargetMembers)
    {
        if (Index == -1)
        {
            io_rWarnings.push_back(i_rPath + "." + Name + " member was added.");
            continue;
        }
        // Source indices taken in target order must rise. With 0, 2, 1 the last step falls and
        // gives the warning, once per tuple; added members are passed over and do not disturb the
        // order.
        if (!bReordered && Index < Previous)
        {
            io_rWarnings.push_back(i_rPath + ": members were re-ordered");
            bReordered = true;
        }
        Previous = Index;
    }
    for (std::size_t c = 0; c < i_rTarget.m_SubSchemas.size(); ++c)
    {
        auto const Found = std::find_if(TargetMembers.begin(), TargetMembers.end(), [&](auto const& i_rEntry) {
            return i_rEntry.first == i_rTarget.m_SubSchemas[c].first;
        });
        // Members without a counterpart have nothing to compare with. For the rest the path uses
        // the source's member name, and an unnamed member adds nothing to it.
        if (Found == TargetMembers.end() || Found->second < 0)
        {
            continue;
        }
        ISchema::TSubSchema const& rSourceMember = i_rSource.m_SubSchemas[static_cast<std::size_t>(Found->second)];
        std::string const Path = rSourceMember.first.empty() ? i_rPath : i_rPath + "." + rSourceMember.first;
        DescribeSchemaMapping(rSourceMember.second, i_rTarget.m_SubSchemas[c].second, io_rWarnings, io_rErrors, Path);
    }
}
} // namespace

namespace Detail
{
bool IsEnumType(ISchema::EType i_Type)
{
    // Relies on the three enumeration types being consecutive in EType.
    return i_Type >= ISchema::EEnum8 && i_Type <= ISchema::EEnum32;
}

bool ConvertNames(ISchema const& i_rFrom, ISchema const& i_rTo, std::vector<std::string>& io_rNames)
{
    // The shorter history must match the start of the longer one entry by entry; the entries
    // beyond it are the changes that separate the two versions. Equal histories leave every name
    // as it is.
    std::size_t const Common = std::min(i_rFrom.m_History.size(), i_rTo.m_History.size());
    if (!std::equal(i_rFrom.m_History.begin(), i_rFrom.m_History.begin() + static_cast<std::ptrdiff_t>(Common),
                    i_rTo.m_History.begin()))
    {
        return false;
    }
    auto Replace = [&io_rNames](std::string const& i_rFind, std::string const& i_rWith) {
        std::replace(io_rNames.begin(), io_rNames.end(), i_rFind, i_rWith);
    };
    if (i_rFrom.m_History.size() > Common)
    {
        // The source is newer, so its extra entries are undone from the last to the first. With
        // (a, b), (b, c) the name c becomes b and then a; in the opposite order it would stop at
        // b. Undoing an addition, whose old name is empty, empties the name.
        for (std::size_t i = i_rFrom.m_History.size(); i-- > Common;)
        {
            ISchema::THistoryEntry const Entry = i_rFrom.m_History[i];
            // A removal has no new name to look for. Replacing the empty string here would give
            // names already found to be absent the name of the removed member.
            if (!Entry.second.empty())
            {
                Replace(Entry.second, Entry.first);
            }
        }
    }
    else
    {
        // The target is newer, so its extra entries are applied oldest first, and a removal
        // empties the name. Additions are passed over, or names emptied by an earlier removal
        // would take the added name.
        for (std::size_t i = Common; i < i_rTo.m_History.size(); ++i)
        {
            ISchema::THistoryEntry const Entry = i_rTo.m_History[i];
            if (!Entry.first.empty())
            {
                Replace(Entry.first, Entry.second);
            }
        }
    }
    return true;
}
} // namespace Detail

bool MapEnum(ISchema const& i_rSourceSchema, ISchema const& i_rTargetSchema, TEnumMapping& o_rMapping,
             TEnumRemoved& io_rRemoved, std::vector<std::string>& io_rErrors)
{
    // The check only warns and the work goes on. The mapping is cleared next, but the removed set
    // is not: values are added to what the caller passes in.
    ASSERT_WARN(i_rSourceSchema.m_Type >= ISchema::EEnum8 && i_rSourceSchema.m_Type <= ISchema::EEnum32 && i_rTargetSchema.m_Type >= ISchema::EEnum8 && i_rTargetSchema.m_Type <= ISchema::EEnum32);
    o_rMapping.clear();
    std::vector<std::string> Names;
    for (ISchema::TEnumValue const& rValue : i_rSourceSchema.m_EnumValues)
    {
        Names.push_back(rValue.first);
    }
    if (!Detail::ConvertNames(i_rSourceSchema, i_rTargetSchema, Names))
    {
        io_rErrors.push_back("Mismatch in enum history");
        return false;
    }
    std::size_t const ErrorsBefore = io_rErrors.size();
    // Several names may share one number, so names are grouped by value and the first one the
    // target knows decides. With Red = 1 and Crimson = 1 in the source and only Crimson = 4 in the
    // target, 1 maps to 4 and the missing Red is no error.
    std::map<TInt32, std::vector<std::string>> Grouped;
    for (std::size_t i = 0; i < Names.size(); ++i)
    {
        TInt32 const Value = i_rSourceSchema.m_EnumValues[i].second;
        if (Names[i].empty())
        {
            io_rRemoved.insert(Value);
        }
        else
        {
            Grouped[Value].push_back(Names[i]);
        }
    }
    ISchema::EType const Target = i_rTargetSchema.m_Type;
    for (auto const& [Value, rNames] : Grouped)
    {
        bool const bTooLarge = (Value > 65535 && (Target == ISchema::EEnum8 || Target == ISchema::EEnum16)) ||
                               (Value > 255 && Target == ISchema::EEnum8);
        for (std::string const& rName : bTooLarge ? rNames : std::vector<std::string>{})
        {
            io_rErrors.push_back("Enum value " + rName + " too large for enum storage type");
        }
    }
    for (auto const& [Value, rNames] : Grouped)
    {
        bool bMapped = false;
        for (std::string const& rName : rNames)
        {
            auto const Found = std::find_if(i_rTargetSchema.m_EnumValues.begin(), i_rTargetSchema.m_EnumValues.end(),
                                            [&rName](ISchema::TEnumValue const& i_rValue) { return i_rValue.first == rName; });
            if (Found != i_rTargetSchema.m_EnumValues.end())
            {
                o_rMapping[Value] = Found->second;
                bMapped = true;
                break;
            }
        }
        // Each name of the value is reported, but only when none of them was found.
        for (std::string const& rName : bMapped ? std::vector<std::string>{} : rNames)
        {
            io_rErrors.push_back("Enum value " + rName + " could not be mapped");
        }
    }
    // VReaderMappedEnum passes values through when the mapping is empty and fails on a value
    // missing from one that is not. So 1 to 1 with 2 to 2 is cleared, while 1 to 1 with 2 to 5
    // keeps both entries, the unchanged one included.
    bool const bChanges = std::any_of(o_rMapping.begin(), o_rMapping.end(),
                                      [](auto const& i_rEntry) { return i_rEntry.first != i_rEntry.second; });
    if (!bChanges)
    {
        o_rMapping.clear();
    }
    // The caller's list may already hold errors, so only growth counts as failure.
    return io_rErrors.size() == ErrorsBefore;
}

void DescribeSchemaMapping(ISchema const& i_rSource, ISchema const& i_rTarget, std::vector<std::string>& io_rWarnings,
                           std::vector<std::string>& io_rErrors, std::string const& i_Path)
{
    // A member b of type T at path A, itself of type S, is reported as A<S>.b<T>.
    std::string const P = i_rSource.m_TypeName.empty() ? i_Path : i_Path + "<" + i_rSource.m_TypeName + ">";
    std::string const S = Enum::ValueToName(i_rSource.m_Type, "");
    std::string const T = Enum::ValueToName(i_rTarget.m_Type, "");
    if (!IsLegalSourceType(i_rSource.m_Type, i_rTarget.m_Type))
    {
        io_rErrors.push_back(P + ": Type changed from " + S + " to " + T + ".");
        return;
    }
    // Handled before the test for differing types, because enumerations of different widths are
    // legal sources for each other and still need their values compared. The messages are
    // collected locally so that each gets the path in front.
    if (Detail::IsEnumType(i_rSource.m_Type) && Detail::IsEnumType(i_rTarget.m_Type))
    {
        TEnumMapping Mapping;
        TEnumRemoved Removed;
        std::vector<std::string> Messages;
        if (!MapEnum(i_rSource, i_rTarget, Mapping, Removed, Messages))
        {
            for (std::string const& rMessage : Messages)
            {
                io_rErrors.push_back(P + ": " + rMessage);
            }
        }
        else if (i_rSource.m_EnumValues != i_rTarget.m_EnumValues)
        {
            io_rWarnings.push_back(P + ": Enum was modified");
        }
        return;
    }
    // Only bool, integer and float pairs get here, since strings and types with sub-schemas accept
    // nothing but their own type. There is nothing below to compare.
    if (i_rSource.m_Type != i_rTarget.m_Type)
    {
        io_rWarnings.push_back(P + ": Type changed from " + S + " to " + T + ".");
        return;
    }
    std::size_t const SourceSubs = i_rSource.m_SubSchemas.size();
    std::size_t const TargetSubs = i_rTarget.m_SubSchemas.size();
    if (i_rSource.m_Type == ISchema::EArray && i_rSource.m_Count != i_rTarget.m_Count)
    {
        io_rErrors.push_back(P + ": Array length changed from " + std::to_string(i_rSource.m_Count) + " to " +
                             std::to_string(i_rTarget.m_Count) + ".");
        return;
    }
    if (i_rSource.m_Type == ISchema::ETuple && SourceSubs != TargetSubs)
    {
        io_rErrors.push_back(P + ": Tuple size changed from " + std::to_string(SourceSubs) + " to " +
                             std::to_string(TargetSubs) + ".");
        return;
    }
    if (i_rSource.m_Type == ISchema::ENamedTuple)
    {
        DescribeNamedTuple(i_rSource, i_rTarget, io_rWarnings, io_rErrors, P);
        return;
    }
    // Equal counts make the shared index in the loop below valid for both sides. Scalars and
    // strings without sub-schemas pass through it with nothing added.
    if (SourceSubs != TargetSubs)
    {
        io_rErrors.push_back(P + ": Sub-schema count changed from " + std::to_string(SourceSubs) + " to " +
                             std::to_string(TargetSubs) + ".");
        return;
    }
    for (std::size_t i = 0; i < SourceSubs; ++i)
    {
        DescribeSchemaMapping(i_rSource.m_SubSchemas[i].second, i_rTarget.m_SubSchemas[i].second, io_rWarnings,
                              io_rErrors, P + "[" + std::to_string(i) + "]");
    }
}
} // namespace IO
} // namespace ZEL
