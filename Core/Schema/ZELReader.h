// Readers that take one value in a schema's binary form from a stream into a target's memory layout, and
// the description (reader info) through which a target type builds its own reader. A reader is built once
// and may then be used by one thread at a time per stream.
//
// Offsets: a reader info's m_TargetOffset is where its value lies within the storage of the value that
// contains it (-1: it fills no storage). A reader writes at the pointer it is given; a reader of a
// composite value passes each sub-reader its own storage plus the sub-reader's m_TargetOffset.
#pragma once

#include "Core/IOInterface/ZELInputStream.h"
#include "Core/Schema/ZELSchema.h"
#include "Core/TypesInterface/ZELResult.h"

#include <functional>
#include <memory>
#include <vector>

namespace ZEL
{
class IReader
{
public:
    virtual ~IReader() = default;
    // Reads one value from io_rStream into o_pTarget. Ok; OkButNoEffect when the value was read but
    // nothing stored (a removed enum value, an empty container); OkButPartial for a mix; a failure
    // (Failed when the stream ran short) stops the read.
    virtual IResult Read(IInputStream& io_rStream, void* o_pTarget) = 0;
};

class IReaderCollapsable : public IReader
{
public:
    IReaderCollapsable(TInt64 i_TargetOffset, TUInt32 i_CollapsedSize)
        : m_TargetOffset(i_TargetOffset), m_CollapsedSize(i_CollapsedSize)
    {
    }

    // Where the value goes within its container's storage; -1 when it fills none.
    TInt64 const m_TargetOffset;
    // The source bytes the reader always consumes when it may be merged with its neighbours into one
    // block read; 0 when it may not.
    TUInt32 const m_CollapsedSize;
};

using TReaderPtr = std::shared_ptr<IReaderCollapsable>;

class IReaderInfo
{
public:
    class IParams
    {
    public:
        ISchema::EType m_SourceType = ISchema::EVoid;
        // The readers of the source's sub-schemas, in source order.
        std::vector<TReaderPtr> m_SubReaders;
        TInt64 m_TargetOffset = 0;
    };

    TInt64 m_TargetOffset = 0;
    // Builds the type's reader from the parameters; returns an empty pointer when it cannot (a source type
    // it cannot read, for instance). An empty function builds nothing.
    std::function<TReaderPtr(IParams const&)> m_Factory;
    // One per sub-schema of the target type, in its order.
    std::vector<IReaderInfo> m_SubInfos;
};
} // namespace ZEL
