// The readers built from schemas alone: skip readers that consume a value and store nothing, the mapped
// enum reader that translates values between two versions of an enumeration, and the combiner of the
// results of several readers. Built once; each used by one thread at a time.
#pragma once

#include "Core/Schema/SchemaMapping.h"
#include "Core/Schema/ZELReader.h"

#include <vector>

namespace ZEL
{
namespace IO
{
// Combines element results: Ok when every one applied, OkButNoEffect when none did (also for none at all),
// OkButPartial for a mix.
class VReaderResultCombiner
{
public:
    // Records i_Result and returns it.
    IResult RegisterResult(IResult i_Result);
    IResult Result() const;

private:
    bool m_bApplied = false;
    bool m_bPartial = false;
};

// Consumes i_Count bytes, in bounded pieces: Ok, or Failed when the stream cannot supply them.
IResult SkipStreamBytes(IInputStream& io_rStream, TUInt64 i_Count);

// Consumes n bytes; may be merged into a block read (collapsed size n, target offset 0).
class VReaderSkipBytes : public IReaderCollapsable
{
public:
    explicit VReaderSkipBytes(TUInt32 i_Count) : VReaderSkipBytes(0, i_Count, i_Count) {}
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override;

protected:
    VReaderSkipBytes(TInt64 i_TargetOffset, TUInt32 i_CollapsedSize, TUInt32 i_Count)
        : IReaderCollapsable(i_TargetOffset, i_CollapsedSize), m_Count(i_Count)
    {
    }

private:
    TUInt32 m_Count;
};

// As VReaderSkipBytes, but never merged (a member the target does not have).
class VReaderSkipBytesNoCollapse : public VReaderSkipBytes
{
public:
    explicit VReaderSkipBytesNoCollapse(TUInt32 i_Count) : VReaderSkipBytes(-1, 0, i_Count) {}
};

// A u32 count c, then c elements of i_ElementSize bytes (counted in 64 bits, skipped in bounded pieces).
class VReaderSkipContiguousVector : public IReaderCollapsable
{
public:
    explicit VReaderSkipContiguousVector(TUInt32 i_ElementSize) : IReaderCollapsable(-1, 0), m_ElementSize(i_ElementSize) {}
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override;

private:
    TUInt32 m_ElementSize;
};

// The element reader i_Count times; the first failure is returned at once.
class VReaderSkipArray : public IReaderCollapsable
{
public:
    VReaderSkipArray(TReaderPtr i_pElement, TUInt32 i_Count)
        : IReaderCollapsable(-1, 0), m_pElement(std::move(i_pElement)), m_Count(i_Count)
    {
    }
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override;

private:
    TReaderPtr m_pElement;
    TUInt32 m_Count;
};

// A u32 count c, then the element reader c times: Ok, or Failed.
class VReaderSkipContainer : public IReaderCollapsable
{
public:
    explicit VReaderSkipContainer(TReaderPtr i_pElement) : IReaderCollapsable(-1, 0), m_pElement(std::move(i_pElement)) {}
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override;

private:
    TReaderPtr m_pElement;
};

// Each member reader in order; the first failure is returned at once.
class VReaderSkipTuple : public IReaderCollapsable
{
public:
    explicit VReaderSkipTuple(std::vector<TReaderPtr> i_Members)
        : IReaderCollapsable(-1, 0), m_Members(std::move(i_Members))
    {
    }
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override;

private:
    std::vector<TReaderPtr> m_Members;
};

// Reads a source enum value of i_SourceBytes (1 and 2 unsigned, 4 signed) and stores it, mapped, in
// i_TargetBytes at the target. A removed value gives OkButNoEffect and stores nothing; with a mapping, a
// value missing from it fails.
class VReaderMappedEnum : public IReaderCollapsable
{
public:
    VReaderMappedEnum(TInt64 i_TargetOffset, unsigned i_SourceBytes, unsigned i_TargetBytes, TEnumMapping i_Mapping,
                      TEnumRemoved i_Removed);
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override;

private:
    unsigned m_SourceBytes;
    unsigned m_TargetBytes;
    TEnumMapping m_Mapping;
    TEnumRemoved m_Removed;
};

// Reads an enum value of its type's width (Enum8 and Enum16 unsigned, Enum32 signed); false when the
// stream runs short or the type is not an enumeration.
bool ReadEnumValue(IInputStream& io_rStream, unsigned i_Bytes, TInt32& o_rValue);
// The bytes of an enumeration type's values: 1, 2 or 4; 0 for other types.
unsigned EnumBytes(ISchema::EType i_Type);
} // namespace IO
} // namespace ZEL
