/*
 * Builds a tree of readers by walking a schema, children before parents. One MakeReader reads data
 * laid out as the target schema itself, the other data written under a different source schema,
 * and MakeSkipReader passes over data that has no target. Target readers come from the factory in
 * the matching IReaderInfo, except for enums whose values need mapping. An empty pointer means no
 * reader could be built, and it passes up through every level, so one failing member fails the
 * whole tree.
 */
#include "Core/Schema/MakeReader.h"

#include "Core/DebugServices/Assert.h"
#include "Core/Schema/SchemaMapping.h"
#include "Core/Schema/SchemaReaders.h"

#include <algorithm>
#include <limits>

namespace ZEL
{
namespace IO
{
namespace
{
TReaderPtr Build(IReaderInfo const& i_rInfo, IReaderInfo::IParams const& i_rParams)
{
    return i_rInfo.m_Factory ? i_rInfo.m_Factory(i_rParams) : TReaderPtr();
}

// Gives an empty pointer for a type without a fixed size of its own, which MakeSkipReader takes as
// the sign to go on to its other cases.
TReaderPtr SkipReaderOfSize(ISchema::EType i_Type)
{
    switch (i_Type)
    {
    case ISchema::EVoid: return std::make_shared<VReaderSkipBytes>(0);
    case ISchema::EBool:
    case ISchema::EInt8:
    case ISchema::EUInt8:
    case ISchema::EEnum8: return std::make_shared<VReaderSkipBytes>(1);
    case ISchema::EInt16:
    case ISchema::EUInt16:
    case ISchema::EEnum16: return std::make_shared<VReaderSkipBytes>(2);
    case ISchema::EInt32:
    case ISchema::EUInt32:
    case ISchema::EFloat32:
    case ISchema::EEnum32: return std::make_shared<VReaderSkipBytes>(4);
    case ISchema::EInt64:
    case ISchema::EUInt64:
    case ISchema::EFloat64: return std::make_shared<VReaderSkipBytes>(8);
    default: return TReaderPtr();
    }
}
// Whether every value of the schema takes no bytes (Void, references, tuples and arrays of such).
bool ConsumesNothing(ISchema const& i_rSchema)
{
    switch (i_rSchema.m_Type)
    {
    case ISchema::EVoid:
    case ISchema::ERef: return true;
    case ISchema::EArray:
        return i_rSchema.m_Count == 0 || (!i_rSchema.m_SubSchemas.empty() && ConsumesNothing(i_rSchema.m_SubSchemas[0].second));
    case ISchema::ETuple:
    case ISchema::ENamedTuple:
        return std::all_of(i_rSchema.m_SubSchemas.begin(), i_rSchema.m_SubSchemas.end(),
                           [](ISchema::TSubSchema const& i_rSub) { return ConsumesNothing(i_rSub.second); });
    default: return false;
    }
}
} // namespace

TReaderPtr MakeReader(ISchema const& i_rSchema, IReaderInfo const& i_rInfo)
{
    IReaderInfo::IParams Params;
    Params.m_SourceType = i_rSchema.m_Type;
    Params.m_TargetOffset = i_rInfo.m_TargetOffset;
    std::size_t const SubElementCount = i_rInfo.m_SubInfos.size();
    // Schemas and infos are paired by index below, so their counts must agree before the loop.
    if (i_rSchema.m_SubSchemas.size() != SubElementCount)
    {
        ASSERT_WARN(i_rSchema.m_SubSchemas.size() == SubElementCount);
        return TReaderPtr();
    }
    for (std::size_t i = 0; i < SubElementCount; ++i)
    {
        TReaderPtr pSub = MakeReader(i_rSchema.m_SubSchemas[i].second, i_rInfo.m_SubInfos[i]);
        if (!pSub)
        {
            return TReaderPtr();
        }
        Params.m_SubReaders.push_back(std::move(pSub));
    }
    return Build(i_rInfo, Params);
}

TReaderPtr MakeReader(ISchema const& i_rTargetSchema, IReaderInfo const& i_rInfo, ISchema const& i_rSourceSchema)
{
    IReaderInfo::IParams Params;
    // The factory gets the source's type but the target's offset: the first tells how the data is
    // stored, the second where the value goes.
    Params.m_SourceType = i_rSourceSchema.m_Type;
    Params.m_TargetOffset = i_rInfo.m_TargetOffset;
    std::size_t const TargetSubElementCount = i_rInfo.m_SubInfos.size();
    if (i_rTargetSchema.m_SubSchemas.size() != TargetSubElementCount)
    {
        ASSERT_WARN(i_rTargetSchema.m_SubSchemas.size() == TargetSubElementCount);
        return TReaderPtr();
    }

    // Named tuples match by name, so order and number of members may differ. Sub-readers follow
    // the source order, in which the data arrives. If ConvertNames leaves the names as they are,
    // source (b, a) and target (a, b, c) give a reader for b with target index 1, then one for a
    // with index 0; c gets none.
    if (i_rSourceSchema.m_Type == ISchema::ENamedTuple && i_rTargetSchema.m_Type == ISchema::ENamedTuple)
    {
        std::vector<std::string> Names;
        for (ISchema::TSubSchema const& rMember : i_rSourceSchema.m_SubSchemas)
        {
            Names.push_back(rMember.first);
        }
        if (!Detail::ConvertNames(i_rSourceSchema, i_rTargetSchema, Names))
        {
            return TReaderPtr();
        }
        for (std::size_t i = 0; i < Names.size(); ++i)
        {
            ISchema const& rSourceMember = i_rSourceSchema.m_SubSchemas[i].second;
            // The count is one past the last index and stands for no match. An empty name skips
            // the search, so it cannot match a target member whose name is empty too.
            std::size_t Target = TargetSubElementCount;
            for (std::size_t c = 0; !Names[i].empty() && c < TargetSubElementCount; ++c)
            {
                if (i_rTargetSchema.m_SubSchemas[c].first == Names[i])
                {
                    Target = c;
                    break;
                }
            }
            TReaderPtr pMember;
            if (Target < TargetSubElementCount)
            {
                pMember = MakeReader(i_rTargetSchema.m_SubSchemas[Target].second, i_rInfo.m_SubInfos[Target], rSourceMember);
            }
            else
            {
                // The source member has no target, but its bytes must still be passed to reach the
                // next member. A nonzero collapsed size is put into the no-collapse reader with
                // the same byte count; a size of 0 keeps the skip reader as built.
                pMember = MakeSkipReader(rSourceMember);
                if (pMember && pMember->m_CollapsedSize != 0)
                {
                    pMember = std::make_shared<VReaderSkipBytesNoCollapse>(pMember->m_CollapsedSize);
                }
            }
            if (!pMember)
            {
                return TReaderPtr();
            }
            Params.m_SubReaders.push_back(std::move(pMember));
        }
        return Build(i_rInfo, Params);
    }

    if (Detail::IsEnumType(i_rSourceSchema.m_Type) && Detail::IsEnumType(i_rTargetSchema.m_Type))
    {
        TEnumMapping Mapping;
        TEnumRemoved Removed;
        std::vector<std::string> Messages;
        if (!MapEnum(i_rSourceSchema, i_rTargetSchema, Mapping, Removed, Messages))
        {
            return TReaderPtr();
        }
        // With nothing to map or remove, the factory's reader serves. Otherwise the mapped reader
        // is built directly, without the factory, and takes both byte widths because source and
        // target enums may differ in size.
        if (Mapping.empty() && Removed.empty())
        {
            return Build(i_rInfo, Params);
        }
        return std::make_shared<VReaderMappedEnum>(i_rInfo.m_TargetOffset, EnumBytes(i_rSourceSchema.m_Type),
                                                   EnumBytes(i_rTargetSchema.m_Type), std::move(Mapping),
                                                   std::move(Removed));
    }

    // All other types pair their parts by position, so the counts must match. The two types are
    // not compared here: the factory receives the source type and its result is returned as it is.
    if (i_rSourceSchema.m_SubSchemas.size() != TargetSubElementCount)
    {
        return TReaderPtr();
    }
    for (std::size_t i = 0; i < TargetSubElementCount; ++i)
    {
        TReaderPtr pSub = MakeReader(i_rTargetSchema.m_SubSchemas[i].second, i_rInfo.m_SubInfos[i],
                                     i_rSourceSchema.m_SubSchemas[i].second);
        if (!pSub)
        {
            return TReaderPtr();
        }
        Params.m_SubReaders.push_back(std::move(pSub));
    }
    return Build(i_rInfo, Params);
}

TReaderPtr MakeSkipReader(ISchema const& i_rSchema)
{
    // Children are built before the type is looked at, so a child that cannot be skipped makes its
    // parent fail too, even in an array of count 0.
    std::vector<TReaderPtr> Subs;
    for (ISchema::TSubSchema const& rSub : i_rSchema.m_SubSchemas)
    {
        TReaderPtr pSub = MakeSkipReader(rSub.second);
        if (!pSub)
        {
            return TReaderPtr();
        }
        Subs.push_back(std::move(pSub));
    }
    if (TReaderPtr pFixed = SkipReaderOfSize(i_rSchema.m_Type))
    {
        return pFixed;
    }
    switch (i_rSchema.m_Type)
    {
    case ISchema::EString: return std::make_shared<VReaderSkipContiguousVector>(1);
    case ISchema::EArray:
    {
        if (Subs.empty())
        {
            return TReaderPtr();
        }
        // Multiplied in 64 bits so that a large array cannot wrap round. Three elements of 4 bytes
        // become one skip of 12; 0x40000000 such elements make 2^32 bytes, one more than TUInt32
        // holds, and go to the element-wise array reader.
        TUInt64 const Bytes = static_cast<TUInt64>(i_rSchema.m_Count) * Subs[0]->m_CollapsedSize;
        if (Subs[0]->m_CollapsedSize != 0 && Bytes <= std::numeric_limits<TUInt32>::max())
        {
            return std::make_shared<VReaderSkipBytes>(static_cast<TUInt32>(Bytes));
        }
        return std::make_shared<VReaderSkipArray>(Subs[0], i_rSchema.m_Count);
    }
    case ISchema::EList:
    {
        if (Subs.empty())
        {
            return TReaderPtr();
        }
        // Elements that take no bytes are skipped as a count alone: a damaged count must not run the
        // element reader billions of times.
        if (Subs[0]->m_CollapsedSize != 0 || ConsumesNothing(i_rSchema.m_SubSchemas[0].second))
        {
            return std::make_shared<VReaderSkipContiguousVector>(Subs[0]->m_CollapsedSize);
        }
        return std::make_shared<VReaderSkipContainer>(Subs[0]);
    }
    default: return std::make_shared<VReaderSkipTuple>(std::move(Subs));
    }
}
} // namespace IO
} // namespace ZEL
