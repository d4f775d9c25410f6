// Record types declared for the serialisation tests, shaped like the system's records.
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <vector>

namespace IOInterfaceTest
{
// A base record: u32 index and a 16 MHz tick (12 bytes).
struct VTimeEntry
{
    TUInt32 m_Index = 0;
    ZEL::ITick<16000000> m_Time;
};

// Extends the base with two doubles: 28 bytes although it takes 32 in memory.
struct VSyncRecord : VTimeEntry
{
    double m_Predicted = 0.0;
    double m_Period = 0.0;
};

// A tick and a signed 16-bit value: 10 bytes.
struct VSample
{
    ZEL::ITick<16000000> m_Time;
    TInt16 m_Value = 0;
};

// u16 tag, u32 size and a counted block of chars.
struct VItemFormat
{
    TUInt16 m_Tag = 0;
    TUInt32 m_EntrySize = 0;
    std::vector<char> m_DataBlock;
};

// u16 type and a counted list of item formats.
struct VFormatInfo
{
    TUInt16 m_Type = 0;
    std::vector<VItemFormat> m_ItemFormats;
};

// Three u32 members, to see a failing middle member.
struct VTriple
{
    TUInt32 m_A = 0;
    TUInt32 m_B = 0;
    TUInt32 m_C = 0;
};

// A bool and an undeclared member that is not serialised.
struct VFlagged
{
    bool m_bOn = false;
    TUInt32 m_NotSerialised = 0;
};
} // namespace IOInterfaceTest

template <>
struct ZEL::Introspection<IOInterfaceTest::VTimeEntry>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("TimeEntry", "A sample index and its time");
        io_rAdapter.AddMember("Index", &IOInterfaceTest::VTimeEntry::m_Index, "");
        io_rAdapter.AddMember("Time", &IOInterfaceTest::VTimeEntry::m_Time, "");
    }
};

template <>
struct ZEL::Introspection<IOInterfaceTest::VSyncRecord>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.template SetBase<IOInterfaceTest::VTimeEntry>();
        io_rAdapter.SetName("SyncRecord", "A time entry with a prediction");
        io_rAdapter.AddMember("Predicted", &IOInterfaceTest::VSyncRecord::m_Predicted, "");
        io_rAdapter.AddMember("Period", &IOInterfaceTest::VSyncRecord::m_Period, "");
    }
};

template <>
struct ZEL::Introspection<IOInterfaceTest::VSample>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("Sample", "");
        io_rAdapter.AddMember("Time", &IOInterfaceTest::VSample::m_Time, "");
        io_rAdapter.AddMember("Value", &IOInterfaceTest::VSample::m_Value, "");
    }
};

template <>
struct ZEL::Introspection<IOInterfaceTest::VItemFormat>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("DataItemFormat", "Represents a type of data field");
        io_rAdapter.AddMember("Tag", &IOInterfaceTest::VItemFormat::m_Tag, "");
        io_rAdapter.AddMember("EntrySize", &IOInterfaceTest::VItemFormat::m_EntrySize, "");
        io_rAdapter.AddMember("DataBlock", &IOInterfaceTest::VItemFormat::m_DataBlock, "");
    }
};

template <>
struct ZEL::Introspection<IOInterfaceTest::VFormatInfo>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("DataFormatInfo", "Represents a data type");
        io_rAdapter.AddMember("Type", &IOInterfaceTest::VFormatInfo::m_Type, "");
        io_rAdapter.AddMember("ItemFormats", &IOInterfaceTest::VFormatInfo::m_ItemFormats, "");
    }
};

template <>
struct ZEL::Introspection<IOInterfaceTest::VTriple>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.AddMember("A", &IOInterfaceTest::VTriple::m_A, "");
        io_rAdapter.AddMember("B", &IOInterfaceTest::VTriple::m_B, "");
        io_rAdapter.AddMember("C", &IOInterfaceTest::VTriple::m_C, "");
    }
};

template <>
struct ZEL::Introspection<IOInterfaceTest::VFlagged>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.AddMember("On", &IOInterfaceTest::VFlagged::m_bOn, "");
    }
};
