// The records of the RnK container: header field, data delimiter, item format and data format.
// Each declares its members once (ZEL::Introspection); that declaration is its binary layout for the
// writers and the readers alike. Plain values: any thread.
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <utility>
#include <vector>

namespace RnKIO
{
    // One item of a header block: u16 id, u32 size of the content that follows (6 bytes).
    class VHeaderField
    {
    public:
        // Byte offset of m_Size within the field, where a writer patches the size.
        static constexpr ZEL::TUInt64 SIZE_OFFSET = 2;

        VHeaderField() = default;
        VHeaderField(ZEL::TUInt16 i_ID, ZEL::TUInt32 i_Size) : m_ID(i_ID), m_Size(i_Size) {}

        ZEL::TUInt16 m_ID = 0;
        ZEL::TUInt32 m_Size = 0;
    };

    // The start of a data block: u16 type, i32 skip length (bytes after the delimiter up to the end of
    // its block), u32 value whose meaning depends on the type (10 bytes).
    class VDataDelimiter
    {
    public:
        // Byte offset of m_SkipLength within the delimiter, where a writer patches the length.
        static constexpr ZEL::TUInt64 SKIP_LENGTH_OFFSET = 2;

        VDataDelimiter() = default;
        VDataDelimiter(ZEL::TUInt16 i_Type, ZEL::TInt32 i_SkipLength, ZEL::TUInt32 i_Value)
            : m_Type(i_Type), m_SkipLength(i_SkipLength), m_Value(i_Value)
        {
        }

        ZEL::TUInt16 m_Type = 0;
        ZEL::TInt32 m_SkipLength = 0;
        ZEL::TUInt32 m_Value = 0;
    };

    // One kind of entry of a data format: u16 tag, u32 entry size (DYNAMIC_SIZE when each entry carries
    // its own length), then the data block as a u32 count and its bytes.
    class VDataItemFormat
    {
    public:
        VDataItemFormat() = default;
        VDataItemFormat(ZEL::TUInt16 i_Tag, ZEL::TUInt32 i_EntrySize) : m_Tag(i_Tag), m_EntrySize(i_EntrySize) {}

        ZEL::TUInt16 m_Tag = 0;
        ZEL::TUInt32 m_EntrySize = 0;
        std::vector< char > m_DataBlock;
    };

    // The description of one record of entries: u16 type (equal to the type of the delimiters that open
    // the blocks it describes), then the item formats as a u32 count and the items.
    class VDataFormatInfo
    {
    public:
        VDataFormatInfo() = default;
        VDataFormatInfo(ZEL::TUInt16 i_Type, std::vector< VDataItemFormat > i_ItemFormats)
            : m_Type(i_Type), m_ItemFormats(std::move(i_ItemFormats))
        {
        }

        ZEL::TUInt16 m_Type = 0;
        std::vector< VDataItemFormat > m_ItemFormats;
    };
}

template <>
struct ZEL::Introspection< RnKIO::VHeaderField >
{
    template < typename TAdapter >
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("HeaderField", "The id and content size of an item of an RnK header block");
        io_rAdapter.AddMember("ID", &RnKIO::VHeaderField::m_ID, "");
        io_rAdapter.AddMember("Size", &RnKIO::VHeaderField::m_Size, "");
    }
};

template <>
struct ZEL::Introspection< RnKIO::VDataDelimiter >
{
    template < typename TAdapter >
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("DataDelimiter", "The start of a data block in an RnK file");
        io_rAdapter.AddMember("Type", &RnKIO::VDataDelimiter::m_Type, "");
        io_rAdapter.AddMember("SkipLength", &RnKIO::VDataDelimiter::m_SkipLength, "");
        io_rAdapter.AddMember("Value", &RnKIO::VDataDelimiter::m_Value, "");
    }
};

template <>
struct ZEL::Introspection< RnKIO::VDataItemFormat >
{
    template < typename TAdapter >
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("DataItemFormat", "Represents a type of data field in an RnK file");
        io_rAdapter.AddMember("Tag", &RnKIO::VDataItemFormat::m_Tag, "");
        io_rAdapter.AddMember("EntrySize", &RnKIO::VDataItemFormat::m_EntrySize, "");
        io_rAdapter.AddMember("DataBlock", &RnKIO::VDataItemFormat::m_DataBlock, "");
    }
};

template <>
struct ZEL::Introspection< RnKIO::VDataFormatInfo >
{
    template < typename TAdapter >
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("DataFormatInfo", "Represents a data type in an RnK file");
        io_rAdapter.AddMember("Type", &RnKIO::VDataFormatInfo::m_Type, "");
        io_rAdapter.AddMember("ItemFormats", &RnKIO::VDataFormatInfo::m_ItemFormats, "");
    }
};
