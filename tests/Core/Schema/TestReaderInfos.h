// Reader infos and factories of the few record types of the reader tests, as a type supplies them: scalar
// members read as stored or widened from a legal source, strings and lists grown as their bytes arrive,
// and records whose neighbouring fixed-size members are read in one block (ReadBuffers).
#pragma once

#include "Core/Schema/SchemaReaders.h"
#include "Core/Schema/ZELReader.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace SchemaTest
{
using ZEL::IInputStream;
using ZEL::IReaderInfo;
using ZEL::IResult;
using ZEL::ISchema;
using ZEL::TReaderPtr;

// Gives the bytes a number takes in the source. Everything not listed counts as 8, non-numbers
// too, so the type must have been checked first, as the factory in NumberInfo does.
inline unsigned NumberBytes(ISchema::EType i_Type)
{
    switch (i_Type)
    {
    case ISchema::EBool:
    case ISchema::EInt8:
    case ISchema::EUInt8: return 1;
    case ISchema::EInt16:
    case ISchema::EUInt16: return 2;
    case ISchema::EInt32:
    case ISchema::EUInt32:
    case ISchema::EFloat32: return 4;
    default: return 8;
    }
}

// A number stored as the target type T, read from a source of the same width (one collapsible block)
// or converted from a narrower or other legal source type.
template <typename T>
class VReadNumber : public ZEL::IReaderCollapsable
{
public:
    // A collapsed size of 0 tells VReadRecord to call Read for this member. With the same type on
    // both sides, the size is that of T and the bytes may go straight into the target: an Int32
    // from an Int32 gives 4, from an Int8 gives 0.
    VReadNumber(std::int64_t i_Offset, ISchema::EType i_Source, bool i_bSame)
        : IReaderCollapsable(i_Offset, i_bSame ? sizeof(T) : 0), m_Source(i_Source)
    {
    }
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override
    {
        unsigned char Bytes[8] = {};
        // The source type decides how much is taken from the stream, not sizeof(T): an Int8 read
        // into an Int32 takes one byte. Any other amount would shift all that follows. The buffer
        // has room for the widest source, 8 bytes.
        if (!io_rStream.Read(Bytes, NumberBytes(m_Source)))
        {
            return ZEL::Result::Failed;
        }
        T Value = Convert(Bytes);
        std::memcpy(o_pTarget, &Value, sizeof(T));
        return ZEL::Result::Ok;
    }

private:
    template <typename S>
    static S As(unsigned char const* i_pBytes)
    {
        // Copied instead of read through a cast pointer, since the byte buffer need not be aligned
        // for S.
        S Value;
        std::memcpy(&Value, i_pBytes, sizeof(S));
        return Value;
    }
    T Convert(unsigned char const* i_pBytes) const
    {
        // The source type also settles the sign: the byte 0xFF gives -1 from an Int8 but 255 from
        // a UInt8, before the cast to T.
        switch (m_Source)
        {
        case ISchema::EBool: return static_cast<T>(i_pBytes[0] != 0);
        case ISchema::EInt8: return static_cast<T>(As<std::int8_t>(i_pBytes));
        case ISchema::EUInt8: return static_cast<T>(As<std::uint8_t>(i_pBytes));
        case ISchema::EInt16: return static_cast<T>(As<std::int16_t>(i_pBytes));
        case ISchema::EUInt16: return static_cast<T>(As<std::uint16_t>(i_pBytes));
        case ISchema::EInt32: return static_cast<T>(As<std::int32_t>(i_pBytes));
        case ISchema::EUInt32: return static_cast<T>(As<std::uint32_t>(i_pBytes));
        case ISchema::EInt64: return static_cast<T>(As<std::int64_t>(i_pBytes));
        case ISchema::EUInt64: return static_cast<T>(As<std::uint64_t>(i_pBytes));
        case ISchema::EFloat32: return static_cast<T>(As<float>(i_pBytes));
        // What remains is Float64, because the factory lets no other type through.
        default: return static_cast<T>(As<double>(i_pBytes));
        }
    }

    ISchema::EType m_Source;
};

template <typename T>
IReaderInfo NumberInfo(std::int64_t i_Offset, ISchema::EType i_Own)
{
    IReaderInfo Info;
    Info.m_TargetOffset = i_Offset;
    Info.m_Factory = [i_Own](IReaderInfo::IParams const& i_rParams) -> TReaderPtr {
        // Relies on the order of the enumeration, where the number types do not go past EFloat64.
        // An empty pointer says that no reader fits the source. Any number type is accepted, a
        // wider one included, so whether a change of type is legal has to be settled elsewhere.
        if (i_rParams.m_SourceType > ISchema::EFloat64 || i_rParams.m_SourceType == ISchema::EVoid)
        {
            return {};
        }
        // Compares types, not widths: a Float32 source for an Int32 target has the same 4 bytes
        // but must still be converted.
        bool const bSame = i_rParams.m_SourceType == i_Own;
        return std::make_shared<VReadNumber<T>>(i_rParams.m_TargetOffset, i_rParams.m_SourceType, bSame);
    };
    return Info;
}

// An enumeration stored in sizeof(E) bytes, from a source enumeration of any width.
template <typename E>
IReaderInfo EnumInfo(std::int64_t i_Offset)
{
    IReaderInfo Info;
    Info.m_TargetOffset = i_Offset;
    Info.m_Factory = [](IReaderInfo::IParams const& i_rParams) -> TReaderPtr {
        // A width of 0 means that the source is no enumeration. Otherwise the source width and
        // sizeof(E) are passed on separately, as they may differ.
        unsigned const Source = ZEL::IO::EnumBytes(i_rParams.m_SourceType);
        if (Source == 0)
        {
            return {};
        }
        // The identity mapping: stored as read, in the target's width.
        return std::make_shared<ZEL::IO::VReaderMappedEnum>(i_rParams.m_TargetOffset, Source, sizeof(E),
                                                            ZEL::IO::TEnumMapping{}, ZEL::IO::TEnumRemoved{});
    };
    return Info;
}

class VReadString : public ZEL::IReaderCollapsable
{
public:
    explicit VReadString(std::int64_t i_Offset) : IReaderCollapsable(i_Offset, 0) {}
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override
    {
        std::uint32_t Count = 0;
        if (!io_rStream.Read(&Count, 4))
        {
            return ZEL::Result::Failed;
        }
        std::string& rText = *static_cast<std::string*>(o_pTarget);
        rText.clear();
        // Grows in steps of at most 4096 bytes, so the memory used follows the data that arrives
        // and not the count that was announced. A count of 5000 takes steps of 4096 and 904; a
        // huge count over little data fails at the first step that is short. After a failure the
        // text holds a partial value.
        while (rText.size() < Count)
        {
            std::size_t const Done = rText.size();
            std::size_t const Step = std::min<std::size_t>(Count - Done, 4096);
            rText.resize(Done + Step);
            if (!io_rStream.Read(rText.data() + Done, Step))
            {
                return ZEL::Result::Failed;
            }
        }
        return ZEL::Result::Ok;
    }
};

inline IReaderInfo StringInfo(std::int64_t i_Offset)
{
    IReaderInfo Info;
    Info.m_TargetOffset = i_Offset;
    Info.m_Factory = [](IReaderInfo::IParams const& i_rParams) -> TReaderPtr {
        if (i_rParams.m_SourceType != ISchema::EString)
        {
            return {};
        }
        return std::make_shared<VReadString>(i_rParams.m_TargetOffset);
    };
    return Info;
}

// A std::vector<T> from a list: the count, then each element through the element reader.
template <typename T>
class VReadList : public ZEL::IReaderCollapsable
{
public:
    VReadList(std::int64_t i_Offset, TReaderPtr i_pElement) : IReaderCollapsable(i_Offset, 0), m_pElement(std::move(i_pElement)) {}
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override
    {
        std::uint32_t Count = 0;
        if (!io_rStream.Read(&Count, 4))
        {
            return ZEL::Result::Failed;
        }
        std::vector<T>& rList = *static_cast<std::vector<T>*>(o_pTarget);
        // Old elements are dropped first, so a target can be read into again.
        rList.clear();
        for (std::uint32_t i = 0; i < Count; ++i)
        {
            // Elements are added one by one with no reservation from the count, for the same
            // reason as in VReadString. The element reader gets the address of the element itself,
            // so its own offset is not applied. T cannot be bool, as std::vector<bool> has no
            // elements to point to.
            rList.emplace_back();
            if (!m_pElement->Read(io_rStream, &rList.back()))
            {
                return ZEL::Result::Failed;
            }
        }
        return ZEL::Result::Ok;
    }

private:
    TReaderPtr m_pElement;
};

template <typename T>
IReaderInfo ListInfo(std::int64_t i_Offset, IReaderInfo i_Element)
{
    IReaderInfo Info;
    Info.m_TargetOffset = i_Offset;
    Info.m_SubInfos = {std::move(i_Element)};
    Info.m_Factory = [](IReaderInfo::IParams const& i_rParams) -> TReaderPtr {
        // The one entry of m_SubInfos must have led to exactly one sub-reader, which is used below
        // without a further look.
        if (i_rParams.m_SourceType != ISchema::EList || i_rParams.m_SubReaders.size() != 1)
        {
            return {};
        }
        return std::make_shared<VReadList<T>>(i_rParams.m_TargetOffset, i_rParams.m_SubReaders[0]);
    };
    return Info;
}

// A record: its members' readers in source order; each run of neighbouring collapsible members that
// fill the target is read with one ReadBuffers call.
class VReadRecord : public ZEL::IReaderCollapsable
{
public:
    VReadRecord(std::int64_t i_Offset, std::vector<TReaderPtr> const& i_rMembers) : IReaderCollapsable(i_Offset, 0)
    {
        // Members of collapsed sizes 4, 0, 4 and 2 become three steps: a block of one, a single
        // reader, a block of two. The order is that of the source; target offsets may jump about,
        // since each piece of a block keeps its own.
        for (TReaderPtr const& pMember : i_rMembers)
        {
            bool const bBlock = pMember->m_CollapsedSize != 0 && pMember->m_TargetOffset >= 0;
            // A block member joins the last step when that step is a block too. In every other
            // case a new step is opened, so a step holds either a block or a reader.
            if (!bBlock || m_Steps.empty() || m_Steps.back().m_pReader)
            {
                m_Steps.push_back({});
            }
            if (bBlock)
            {
                m_Steps.back().m_Block.push_back({pMember->m_TargetOffset, pMember->m_CollapsedSize});
            }
            else
            {
                m_Steps.back().m_pReader = pMember;
            }
        }
    }
    IResult Read(IInputStream& io_rStream, void* o_pTarget) override
    {
        char* pBase = static_cast<char*>(o_pTarget);
        ZEL::IO::VReaderResultCombiner Combiner;
        for (VStep const& rStep : m_Steps)
        {
            if (rStep.m_pReader)
            {
                // A negative offset means that the member has no place in the target. Its reader
                // gets null for an address but is still called, because its bytes come before
                // those of the next member.
                std::int64_t const Offset = rStep.m_pReader->m_TargetOffset;
                // A failed member ends the record at once. Other results go into the combiner,
                // which forms the result of the whole record.
                if (IResult const Result = Combiner.RegisterResult(rStep.m_pReader->Read(io_rStream, Offset < 0 ? nullptr : pBase + Offset)); !Result)
                {
                    return Result;
                }
                continue;
            }
            // The pieces are listed in source order and filled one after the other, each at its
            // own place in the target.
            IInputStream::TReadBuffers Buffers;
            for (auto const& [Offset, Size] : rStep.m_Block)
            {
                Buffers.emplace_back(pBase + Offset, Size);
            }
            if (!io_rStream.ReadBuffers(Buffers))
            {
                return ZEL::Result::Failed;
            }
            // A block counts as one successful read, so that the combined result takes it into
            // account beside the single members.
            Combiner.RegisterResult(ZEL::Result::Ok);
        }
        return Combiner.Result();
    }

private:
    // A null m_pReader marks a block; Read tests just that to tell the two kinds apart.
    struct VStep
    {
        std::vector<std::pair<std::int64_t, std::uint32_t>> m_Block; // neighbouring fixed-size members
        TReaderPtr m_pReader;                                         // or one other member
    };
    std::vector<VStep> m_Steps;
};

inline IReaderInfo RecordInfo(std::int64_t i_Offset, std::vector<IReaderInfo> i_Members)
{
    IReaderInfo Info;
    Info.m_TargetOffset = i_Offset;
    Info.m_SubInfos = std::move(i_Members);
    Info.m_Factory = [](IReaderInfo::IParams const& i_rParams) -> TReaderPtr {
        // Named and unnamed tuples are both taken, as the sub-readers already stand in the order
        // of the source and names play no part here.
        if (i_rParams.m_SourceType != ISchema::ENamedTuple && i_rParams.m_SourceType != ISchema::ETuple)
        {
            return {};
        }
        return std::make_shared<VReadRecord>(i_rParams.m_TargetOffset, i_rParams.m_SubReaders);
    };
    return Info;
}
} // namespace SchemaTest
