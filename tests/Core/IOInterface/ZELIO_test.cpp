/*
 * Pins the binary form of numbers, records, pairs, arrays and counted containers by comparing with
 * literal bytes, so an error made alike in reading and writing cannot cancel itself out. Small
 * helpers write a value to a new byte vector or read one from given bytes through the in-memory
 * stream. Tests that need a chosen call to fail, or need to count calls, use the scripted stream
 * instead. The vector tests cover counts that are zero, cut short, corrupt, impossible to allocate
 * or too large to store, where failure has to come back as false and not as an exception.
 */
#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"

#include "ScriptedStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace IOInterfaceTest;
using TBytes = std::vector<unsigned char>;

namespace
{
enum class EOneByte : std::uint8_t
{
    Value = 0x81,
};

// A failed write is recorded but does not stop the test; the bytes written so far are returned, so
// the caller's comparison goes ahead with them.
template <typename TValue>
TBytes Serialised(TValue const& i_rValue)
{
    TBytes Bytes;
    auto Stream = ZEL::MakeStreamWrapper(Bytes, 0);
    EXPECT_TRUE(ZEL::IO::Write(Stream, i_rValue));
    return Bytes;
}

// Takes the bytes by value so that constant tables and literal lists can be passed while the
// stream works on a mutable vector. After a failure o_rValue holds whatever the read left there,
// which several tests inspect.
template <typename TValue>
bool Parse(TBytes i_Bytes, TValue& o_rValue)
{
    auto Stream = ZEL::MakeStreamWrapper(i_Bytes, 0);
    return ZEL::IO::Read(Stream, o_rValue);
}

VSyncRecord MakeSyncRecord()
{
    // 1.0 and -2.0 have exact binary forms, so the tests can compare them with plain equality.
    VSyncRecord Record;
    Record.m_Index = 7;
    Record.m_Time = ZEL::ITick<16000000>(0x0102030405060708);
    Record.m_Predicted = 1.0;
    Record.m_Period = -2.0;
    return Record;
}

// Little-endian packed bytes as the binary form's table gives them.
TBytes const s_SyncRecordBytes = {0x07, 0x00, 0x00, 0x00,                          // index u32
                                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // tick i64
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1.0
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}; // -2.0

VFormatInfo MakeFormatInfo()
{
    VFormatInfo Info;
    Info.m_Type = 0xAFAB;
    // The first item takes 2 + 4 + 4 + 1 = 11 bytes and the second, with its empty block, 10. With
    // 6 bytes for the type and the item count, the table holds 27.
    Info.m_ItemFormats = {VItemFormat{0xAA05, 4, {'x'}}, VItemFormat{0xAA00, 0xFFFFFFFF, {}}};
    return Info;
}

TBytes const s_FormatInfoBytes = {0xAB, 0xAF,                         // type u16
                                  0x02, 0x00, 0x00, 0x00,             // item count
                                  0x05, 0xAA, 0x04, 0x00, 0x00, 0x00, // tag, entry size
                                  0x01, 0x00, 0x00, 0x00, 0x78,       // data block "x"
                                  0x00, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, // tag, dynamic size
                                  0x00, 0x00, 0x00, 0x00};            // empty data block

// Hides the value's type behind two functions, so that values of unrelated types can share one
// list.
struct VFixture
{
    char const* m_pName;
    std::function<TBytes()> m_Write;
    std::function<std::size_t()> m_Size;
    TBytes m_Expected;
};

template <typename TValue>
VFixture Fixture(char const* i_pName, TValue i_Value, TBytes i_Expected)
{
    // Each lambda keeps its own copy of the value, because the parameter is gone by the time the
    // test loop calls them.
    return {i_pName, [i_Value]() { return Serialised(i_Value); }, [i_Value]() { return ZEL::IO::Size(i_Value); },
            std::move(i_Expected)};
}
} // namespace

TEST(ZELIOBinaryForm, WritesPackedLittleEndianBytesAndSizesThem)
{
    // Containers of run-time length start with a u32 count, while std::array has none: three i16
    // take 6 bytes, but a vector of two u16 takes 4 + 2 * 2 = 8.
    std::vector<VFixture> const Fixtures = {
        Fixture("u8", std::uint8_t(0xAB), {0xAB}),
        Fixture("i16", std::int16_t(-2), {0xFE, 0xFF}),
        Fixture("u32", std::uint32_t(0x01020304), {0x04, 0x03, 0x02, 0x01}),
        Fixture("i64", std::int64_t(-2), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        Fixture("float", 1.0f, {0x00, 0x00, 0x80, 0x3F}),
        Fixture("double", 0.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F}),
        Fixture("bool", true, {0x01}),
        Fixture("char", 'a', {0x61}),
        Fixture("enum", EOneByte::Value, {0x81}),
        Fixture("tick", ZEL::ITick<135000000>(-3), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        Fixture("array", std::array<std::int16_t, 3>{1, -1, 2}, {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00}),
        Fixture("pair", std::pair<std::uint32_t, std::uint64_t>{0x01020304, 0x1122334455667788},
                {0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}),
        Fixture("vector", std::vector<std::uint16_t>{1, 0x0203}, {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x02}),
        Fixture("empty vector", std::vector<std::uint32_t>{}, {0x00, 0x00, 0x00, 0x00}),
        Fixture("string", std::string("ab"), {0x02, 0x00, 0x00, 0x00, 0x61, 0x62}),
        Fixture("derived record", MakeSyncRecord(), s_SyncRecordBytes),
        Fixture("sample record", VSample{ZEL::ITick<16000000>(-1), -2},
                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF}),
        Fixture("item format, empty block", VItemFormat{0xAA00, 0xFFFFFFFF, {}},
                {0x00, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}),
        Fixture("nested records", MakeFormatInfo(), s_FormatInfoBytes),
        Fixture("undeclared member", VFlagged{true, 99}, {0x01}),
    };
    for (VFixture const& rFixture : Fixtures)
    {
        SCOPED_TRACE(rFixture.m_pName);
        EXPECT_EQ(rFixture.m_Write(), rFixture.m_Expected);
        // Size is held to the same table as Write, so the two cannot drift apart for these types.
        EXPECT_EQ(rFixture.m_Size(), rFixture.m_Expected.size());
    }
}

TEST(ZELIOBinaryForm, ReadsRecordsFromLiteralBytes)
{
    VSyncRecord Sync;
    ASSERT_TRUE(Parse(s_SyncRecordBytes, Sync));
    EXPECT_EQ(Sync.m_Index, 7u);
    EXPECT_EQ(Sync.m_Time.Tick(), 0x0102030405060708);
    EXPECT_EQ(Sync.m_Predicted, 1.0);
    EXPECT_EQ(Sync.m_Period, -2.0);

    VFormatInfo Info;
    ASSERT_TRUE(Parse(s_FormatInfoBytes, Info));
    EXPECT_EQ(Info.m_Type, 0xAFAB);
    // Stops the test here if the count is wrong, since the lines below index both items.
    ASSERT_EQ(Info.m_ItemFormats.size(), 2u);
    EXPECT_EQ(Info.m_ItemFormats[0].m_Tag, 0xAA05);
    EXPECT_EQ(Info.m_ItemFormats[0].m_EntrySize, 4u);
    EXPECT_EQ(Info.m_ItemFormats[0].m_DataBlock, std::vector<char>{'x'});
    EXPECT_EQ(Info.m_ItemFormats[1].m_EntrySize, 0xFFFFFFFFu);
    EXPECT_TRUE(Info.m_ItemFormats[1].m_DataBlock.empty());

    // Starts with longer text to show that reading replaces the old content and does not append to
    // it.
    std::string Text = "old";
    ASSERT_TRUE(Parse({0x02, 0x00, 0x00, 0x00, 0x61, 0x62}, Text));
    EXPECT_EQ(Text, "ab");
}

TEST(ZELIOBinaryForm, BoolIsReadAsAByteTestedForNonZero)
{
    for (unsigned char const Byte : {0x00, 0x01, 0x02, 0xFF})
    {
        // Starts as the opposite of the expected result, so a read that leaves the value alone
        // fails for each byte.
        bool bValue = Byte == 0;
        ASSERT_TRUE(Parse({Byte}, bValue));
        EXPECT_EQ(bValue, Byte != 0) << int(Byte);
    }
    VFlagged Flagged;
    // The single input byte belongs to m_bOn; this member is not declared to the introspection and
    // must keep its 5.
    Flagged.m_NotSerialised = 5;
    ASSERT_TRUE(Parse({0x80}, Flagged));
    EXPECT_TRUE(Flagged.m_bOn);
    EXPECT_EQ(Flagged.m_NotSerialised, 5u);
}

TEST(ZELIOBinaryForm, TruncatedInputFailsAtEveryLength)
{
    // Stops one short of the full length, which would succeed. A cut at 17 bytes falls exactly
    // after the first item and must still fail, because the count promised two.
    for (std::size_t Length = 0; Length < s_FormatInfoBytes.size(); ++Length)
    {
        VFormatInfo Info;
        EXPECT_FALSE(Parse(TBytes(s_FormatInfoBytes.begin(), s_FormatInfoBytes.begin() + Length), Info)) << Length;
    }
    // Likewise, 12 bytes hold the complete base record, but the derived record still lacks its two
    // doubles.
    for (std::size_t Length = 0; Length < s_SyncRecordBytes.size(); ++Length)
    {
        VSyncRecord Sync;
        EXPECT_FALSE(Parse(TBytes(s_SyncRecordBytes.begin(), s_SyncRecordBytes.begin() + Length), Sync)) << Length;
    }
}

TEST(ZELIOBinaryForm, RecordMembersAfterAFailedOneAreStillAttempted)
{
    VScriptedStream Input({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    // Calls are numbered from 0, so this fails the second read, the one for m_B.
    Input.m_FailingReads = {1};
    // The 99 shows that a failed read leaves the member's earlier value in place.
    VTriple Triple{0, 99, 0};
    EXPECT_FALSE(ZEL::IO::Read(Input, Triple));
    EXPECT_EQ(Triple.m_A, 1u);
    EXPECT_EQ(Triple.m_B, 99u);
    EXPECT_EQ(Triple.m_C, 2u); // the failed call consumed nothing, so the third member reads the next bytes
    EXPECT_EQ(Input.m_ReadCalls, 3u);

    VScriptedStream Output;
    Output.m_FailingWrites = {0};
    EXPECT_FALSE(ZEL::IO::Write(Output, VTriple{1, 2, 3}));
    // The first member is simply missing, with no gap to mark it: 8 bytes instead of 12. Only the
    // false result tells that the output is unusable.
    EXPECT_EQ(Output.m_Output, (TBytes{2, 0, 0, 0, 3, 0, 0, 0}));
}

TEST(ZELIOBinaryForm, PairStopsAtAFailedFirstAndArraysOfRecordsTryEveryElement)
{
    VScriptedStream PairInput({1, 0, 0, 0, 2, 0, 0, 0});
    PairInput.m_FailingReads = {0};
    std::pair<std::uint32_t, std::uint32_t> Pair{0, 0};
    EXPECT_FALSE(ZEL::IO::Read(PairInput, Pair));
    // One call means that the second half was not tried, unlike the members of a record.
    EXPECT_EQ(PairInput.m_ReadCalls, 1u);

    VScriptedStream Output;
    Output.m_FailingWrites = {0};
    std::array<VTriple, 2> const Triples{VTriple{1, 2, 3}, VTriple{4, 5, 6}};
    EXPECT_FALSE(ZEL::IO::Write(Output, Triples));
    // Two records of three members make six calls, so the failure in the first element stopped
    // neither its own members nor the second element.
    EXPECT_EQ(Output.m_WriteCalls, 6u);
}

TEST(ZELIOVectors, EmptyCountReadsNothingMoreAndFailedCountClears)
{
    // The two trailing bytes must stay unread; the count alone takes the single read call.
    VScriptedStream Empty({0, 0, 0, 0, 9, 9});
    std::vector<std::uint16_t> Values{1, 2, 3};
    EXPECT_TRUE(ZEL::IO::Read(Empty, Values));
    EXPECT_TRUE(Values.empty());
    EXPECT_EQ(Empty.m_ReadCalls, 1u);

    // Two bytes cannot fill the 4-byte count. The old elements must go as well, or a caller could
    // take them for data that was read.
    VScriptedStream Short({1, 0});
    Values = {1, 2, 3};
    EXPECT_FALSE(ZEL::IO::Read(Short, Values));
    EXPECT_TRUE(Values.empty());
}

TEST(ZELIOVectors, CorruptCountFailsWithoutReservingForIt)
{
    // The count claims 4294967295 elements, but only 8 bytes follow.
    TBytes const Corrupt = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    // Twice the step leaves room for a container that grows its capacity beyond what was asked
    // for.
    std::size_t const Bound = 2 * ZEL::IO::Detail::s_MaxReadStepBytes;

    std::vector<char> Chars;
    EXPECT_FALSE(Parse(Corrupt, Chars));
    EXPECT_LE(Chars.capacity(), Bound);

    std::string Text;
    EXPECT_FALSE(Parse(Corrupt, Text));
    EXPECT_LE(Text.capacity(), Bound);

    std::vector<std::uint64_t> Numbers;
    EXPECT_FALSE(Parse(Corrupt, Numbers));
    // Capacity counts elements, so it is turned into bytes before the comparison.
    EXPECT_LE(Numbers.capacity() * sizeof(std::uint64_t), Bound);

    VFormatInfo Info; // a corrupt count nested inside a record list
    // One item with tag 0xAA05 and entry size 4, whose data block claims 0x7FFFFFFF chars with
    // nothing after the count.
    TBytes Nested = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0xAA, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_FALSE(Parse(Nested, Info));
    // The item whose block failed stays in the list, which lets the next line look at its
    // capacity.
    ASSERT_EQ(Info.m_ItemFormats.size(), 1u);
    EXPECT_LE(Info.m_ItemFormats[0].m_DataBlock.capacity(), Bound);
}

namespace
{
// Refuses every allocation of more than 8 elements, as a process out of memory would.
template <typename T>
struct VSmallAllocator
{
    using value_type = T;
    // Has to be declared, because the converting constructor below suppresses the implicit default
    // one.
    VSmallAllocator() = default;
    // Allocators must convert between element types, since a container may rebind them; there is
    // no state to carry over.
    template <typename U>
    VSmallAllocator(VSmallAllocator<U> const&)
    {
    }
    [[gnu::noinline]] T* allocate(std::size_t i_Count)
    {
        if (i_Count > 8)
        {
            throw std::bad_alloc();
        }
        return std::allocator<T>().allocate(i_Count);
    }
    void deallocate(T* i_pElements, std::size_t i_Count) { std::allocator<T>().deallocate(i_pElements, i_Count); }
    // Without state, memory from one instance can be released through another, which is what
    // equality promises to the container.
    bool operator==(VSmallAllocator const&) const { return true; }
};
} // namespace

TEST(ZELIOVectors, AllocationFailureIsAFalseResult)
{
    TBytes Bytes = {16, 0, 0, 0};
    // Keeps the count and adds all 16 elements it promises, so the input is complete and only the
    // allocation can fail.
    Bytes.resize(4 + 16, 0x5A);
    std::vector<char, VSmallAllocator<char>> Small;
    EXPECT_FALSE(Parse(Bytes, Small));

    // Eight elements just meet the allocator's limit. The other eight bytes stay unread, which is
    // no error.
    Bytes[0] = 8;
    EXPECT_TRUE(Parse(Bytes, Small));
    EXPECT_EQ(Small.size(), 8u);
}

TEST(ZELIOVectors, LongVectorReadsBackAcrossGrowthSteps)
{
    // At four bytes per element this is about twice the step limit plus 12 bytes, so the data
    // cannot fit into two steps of that size.
    std::vector<std::uint32_t> Values(ZEL::IO::Detail::s_MaxReadStepBytes / 2 + 3);
    for (std::size_t Index = 0; Index < Values.size(); ++Index)
    {
        // The multiplier is odd, so the low 32 bits differ for each index and a lost, repeated or
        // swapped block shows up. Index 2, for example, gives 5308871522 - 4294967296 =
        // 1013904226.
        Values[Index] = static_cast<std::uint32_t>(Index * 2654435761u);
    }
    std::vector<std::uint32_t> Back;
    ASSERT_TRUE(Parse(Serialised(Values), Back));
    EXPECT_EQ(Back, Values);
}

namespace
{
// Claims more elements than a u32 count can carry.
struct VHugeContainer
{
    using value_type = char;
    // One more than the largest u32; cut to 32 bits it would become a count of 0 and pass for an
    // empty container. The shift needs a 64-bit std::size_t.
    std::size_t size() const { return std::size_t(1) << 32; }
    // Null will do only while the size is checked before any element is touched.
    char const* data() const { return nullptr; }
};
} // namespace

TEST(ZELIOVectors, ContainerTooLargeForItsCountIsRefusedUnwritten)
{
    VScriptedStream Output;
    EXPECT_FALSE(ZEL::IO::Detail::WriteCounted(Output, VHugeContainer{}));
    // Not even the count may go out, or the stream would be left with a header and no elements
    // behind it.
    EXPECT_EQ(Output.m_WriteCalls, 0u);
}
