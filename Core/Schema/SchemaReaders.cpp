/*
 * These readers consume data from a stream in schema order, and all but the enumeration reader
 * store nothing. Fixed-size data is skipped by byte count, while arrays, containers and tuples
 * call their element or member readers in turn. Each value must be consumed exactly, since the
 * next reader starts where the last one stopped; a failure therefore ends the read at once.
 */
#include "Core/Schema/SchemaReaders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ZEL
{
namespace IO
{
IResult VReaderResultCombiner::RegisterResult(IResult i_Result)
{
    // Two flags are enough for the summary: one Ok and one OkButNoEffect give OkButPartial, and
    // OkButNoEffect alone stays so, as does a combiner with nothing registered. A failure sets
    // neither flag and is handed back for the caller to return.
    if (i_Result == Result::Ok || i_Result == Result::OkButPartial)
    {
        m_bApplied = true;
    }
    if (i_Result == Result::OkButPartial || i_Result == Result::OkButNoEffect)
    {
        m_bPartial = true;
    }
    return i_Result;
}

IResult VReaderResultCombiner::Result() const
{
    if (!m_bApplied)
    {
        return Result::OkButNoEffect;
    }
    return m_bPartial ? Result::OkButPartial : Result::Ok;
}

IResult SkipStreamBytes(IInputStream& io_rStream, TUInt64 i_Count)
{
    // Skipping is done by reading into a scratch buffer, so the stream needs no seek. 10000 bytes
    // take reads of 4096, 4096 and 1808; a count of 0 reads nothing and succeeds.
    std::array<char, 4096> Buffer;
    while (i_Count > 0)
    {
        std::size_t const Step = static_cast<std::size_t>(std::min<TUInt64>(i_Count, Buffer.size()));
        if (!io_rStream.Read(Buffer.data(), Step))
        {
            return Result::Failed;
        }
        i_Count -= Step;
    }
    return Result::Ok;
}

IResult VReaderSkipBytes::Read(IInputStream& io_rStream, void* /*o_pTarget*/)
{
    return SkipStreamBytes(io_rStream, m_Count);
}

IResult VReaderSkipContiguousVector::Read(IInputStream& io_rStream, void* /*o_pTarget*/)
{
    TUInt32 Count = 0;
    if (!io_rStream.Read(&Count, sizeof(Count)))
    {
        return Result::Failed;
    }
    // Widened before the multiplication: 2147483648 elements of 4 bytes would wrap to 0 in 32 bits
    // and leave the stream at the wrong place.
    return SkipStreamBytes(io_rStream, static_cast<TUInt64>(Count) * m_ElementSize);
}

IResult VReaderSkipArray::Read(IInputStream& io_rStream, void* o_pTarget)
{
    VReaderResultCombiner Combiner;
    // The count comes from the reader, not from the stream, unlike in VReaderSkipContainer, which
    // first reads a 32-bit count.
    for (TUInt32 i = 0; i < m_Count; ++i)
    {
        if (IResult const Result = Combiner.RegisterResult(m_pElement->Read(io_rStream, o_pTarget)); !Result)
        {
            return Result;
        }
    }
    return Combiner.Result();
}

IResult VReaderSkipContainer::Read(IInputStream& io_rStream, void* o_pTarget)
{
    TUInt32 Count = 0;
    if (!io_rStream.Read(&Count, sizeof(Count)))
    {
        return Result::Failed;
    }
    for (TUInt32 i = 0; i < Count; ++i)
    {
        if (!m_pElement->Read(io_rStream, o_pTarget))
        {
            return Result::Failed;
        }
    }
    return Result::Ok;
}

IResult VReaderSkipTuple::Read(IInputStream& io_rStream, void* o_pTarget)
{
    VReaderResultCombiner Combiner;
    for (TReaderPtr const& pMember : m_Members)
    {
        if (IResult const Result = Combiner.RegisterResult(pMember->Read(io_rStream, o_pTarget)); !Result)
        {
            return Result;
        }
    }
    return Combiner.Result();
}

unsigned EnumBytes(ISchema::EType i_Type)
{
    switch (i_Type)
    {
    case ISchema::EEnum8: return 1;
    case ISchema::EEnum16: return 2;
    case ISchema::EEnum32: return 4;
    default: return 0;
    }
}

bool ReadEnumValue(IInputStream& io_rStream, unsigned i_Bytes, TInt32& o_rValue)
{
    if (i_Bytes == 1 || i_Bytes == 2)
    {
        // Narrow values are read as unsigned, so a byte of 200 gives 200 and not -56. A width
        // other than 1, 2 or 4, such as the 0 EnumBytes returns for other types, fails without
        // reading.
        TUInt16 Value = 0; // little-endian: one byte fills the low byte
        if (!io_rStream.Read(&Value, i_Bytes))
        {
            return false;
        }
        o_rValue = Value;
        return true;
    }
    return i_Bytes == 4 && io_rStream.Read(&o_rValue, 4);
}

VReaderMappedEnum::VReaderMappedEnum(TInt64 i_TargetOffset, unsigned i_SourceBytes, unsigned i_TargetBytes,
                                     TEnumMapping i_Mapping, TEnumRemoved i_Removed)
    : IReaderCollapsable(i_TargetOffset, 0),
      m_SourceBytes(i_SourceBytes),
      m_TargetBytes(i_TargetBytes),
      m_Mapping(std::move(i_Mapping)),
      m_Removed(std::move(i_Removed))
{
}

IResult VReaderMappedEnum::Read(IInputStream& io_rStream, void* o_pTarget)
{
    TInt32 Value = 0;
    if (!ReadEnumValue(io_rStream, m_SourceBytes, Value))
    {
        return Result::Failed;
    }
    // Tested after the bytes are consumed, so the stream stays in step while the target keeps the
    // value it had.
    if (m_Removed.count(Value) != 0)
    {
        return Result::OkButNoEffect;
    }
    // With 1 to 1 and 2 to 5, a stored 2 is written as 5 and a stored 7 fails. An empty mapping
    // writes the number as read.
    if (!m_Mapping.empty())
    {
        auto const Found = m_Mapping.find(Value);
        if (Found == m_Mapping.end())
        {
            return Result::Failed;
        }
        Value = Found->second;
    }
    // The low bytes of the value: the target's width (little-endian).
    std::memcpy(o_pTarget, &Value, std::min<std::size_t>(m_TargetBytes, sizeof(Value)));
    return Result::Ok;
}
} // namespace IO
} // namespace ZEL
