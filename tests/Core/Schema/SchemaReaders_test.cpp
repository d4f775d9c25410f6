// Readers built from schemas: skip readers, the result combiner, and records read across versions (a
// member renamed and widened, one added, one removed, an enumeration with a value renamed and one
// removed) through the reader infos a record type supplies.
#include "Core/Schema/MakeReader.h"
#include "Core/Schema/SchemaReaders.h"
#include "Core/Schema/VectorBuffers.h"

#include "tests/Core/Schema/SchemaTestSupport.h"
#include "tests/Core/Schema/TestReaderInfos.h"
#include "tests/Core/Schema/ValueGenerator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace SchemaTest;
using ZEL::IO::Detail::VectorReader;
using TBytes = std::vector<unsigned char>;

using VData = VValueBytes;

// A stream over a copy of the bytes that counts its block reads.
class VCountingStream : public ZEL::IInputStreamAdapter<VectorReader>
{
public:
    // The base is constructed before the members, so it receives a reference to a reader that does
    // not exist yet and must not use it before this constructor ends.
    explicit VCountingStream(TBytes i_Bytes)
        : IInputStreamAdapter(m_Reader), m_Bytes(std::move(i_Bytes)), m_Reader(m_Bytes)
    {
    }
    // Notes how many buffers the call covers, then lets the base do the read. Values fetched by
    // other means leave no entry, so m_Blocks shows which members were grouped.
    bool ReadBuffers(TReadBuffers const& i_rBuffers) override
    {
        m_Blocks.push_back(i_rBuffers.size());
        return IInputStreamAdapter::ReadBuffers(i_rBuffers);
    }
    std::size_t Consumed() const { return m_Reader.Position(); }

    std::vector<std::size_t> m_Blocks;

private:
    // Must stay declared before m_Reader, which is initialized from it; members are constructed in
    // declaration order.
    TBytes m_Bytes;
    VectorReader m_Reader;
};

// Runs a reader without a target object, which suits skip readers because they store nothing. The
// position is reported after a failure too, so the caller can check how far a broken read went.
ZEL::IResult Consume(TReaderPtr const& i_pReader, TBytes const& i_rBytes, std::size_t& o_rConsumed)
{
    VCountingStream Stream(i_rBytes);
    ZEL::IResult const Result = i_pReader->Read(Stream, nullptr);
    o_rConsumed = Stream.Consumed();
    return Result;
}

// Each case gives a schema, its bytes, and the expected result and stream position. Skipping has
// to consume exactly one value, or whatever follows a skipped member would be read from the wrong
// place.
TEST(SchemaSkipReaders, ConsumeOneValueOfTheSchema)
{
    ISchema const I16 = Scalar(ISchema::EInt16);
    ISchema const F64 = Scalar(ISchema::EFloat64);
    ISchema const Str = Scalar(ISchema::EString);
    TBytes const Strings = VData().Put<std::uint32_t>(2).Text("ab").Text("").m_Bytes;
    TBytes const Doubles = VData().Put<std::uint32_t>(3).Put(1.0).Put(2.0).Put(3.0).m_Bytes;
    struct VCase
    {
        char const* m_pName;
        ISchema m_Schema;
        TBytes m_Bytes;
        // Nonzero only where the whole value can be skipped as one fixed run of bytes: 10 Int16
        // elements give 20. The lists and tuples here expect 0, even the tuple of scalars whose
        // total is always 3.
        std::uint32_t m_CollapsedSize;
        ZEL::IResult m_Result;
        std::size_t m_Consumed;
    };
    // A string is a 4-byte length and its characters, so the list "ab", "" takes 4 + 6 + 4 = 14
    // bytes. The array case has 21 bytes for 20 consumed, to show the spare byte is left alone. In
    // the failing cases the expected position is one past the data: 27 bytes give 28, 12 give 13
    // and 9 give 10. The empty tuples take no bytes, so even a count of 0xFFFFFFFF succeeds after
    // its 4 bytes, and must not cost a loop that reads.
    std::vector<VCase> const Cases = {
        {"array of 10 Int16 in one skip", ArrayOf(I16, 10), TBytes(21, 0), 20, ZEL::Result::Ok, 20},
        {"list of Float64: a count and one block", ListOf(F64), Doubles, 0, ZEL::Result::Ok, 28},
        {"list of strings: count and bytes each", ListOf(Str), Strings, 0, ZEL::Result::Ok, 14},
        {"array of strings element by element", ArrayOf(Str, 2), VData().Text("x").Text("yz").m_Bytes, 0,
         ZEL::Result::Ok, 11},
        {"empty tuple", Composite(ISchema::ETuple, {}), {}, 0, ZEL::Result::OkButNoEffect, 0},
        {"tuple of scalars", Composite(ISchema::ETuple, {{"", I16}, {"", Scalar(ISchema::EEnum8)}}), TBytes(3, 0), 0,
         ZEL::Result::Ok, 3},
        {"enumerations by their width", Composite(ISchema::ETuple, {{"", Scalar(ISchema::EEnum16)}, {"", Scalar(ISchema::EEnum32)}}),
         TBytes(6, 0), 0, ZEL::Result::Ok, 6},
        {"list cut short", ListOf(F64), TBytes(Doubles.begin(), Doubles.end() - 1), 0, ZEL::Result::Failed, 28},
        {"damaged count of doubles", ListOf(F64), VData().Put<std::uint32_t>(0xFFFFFFFF).Put(1.0).m_Bytes, 0,
         ZEL::Result::Failed, 13},
        {"damaged count of strings", ListOf(Str), VData().Put<std::uint32_t>(0xFFFFFFFF).Text("a").m_Bytes, 0,
         ZEL::Result::Failed, 10},
        {"huge count of empty tuples: the count alone", ListOf(Composite(ISchema::ETuple, {})),
         VData().Put<std::uint32_t>(0xFFFFFFFF).m_Bytes, 0, ZEL::Result::Ok, 4},
    };
    for (VCase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_pName);
        TReaderPtr const pReader = ZEL::IO::MakeSkipReader(rCase.m_Schema);
        ASSERT_TRUE(pReader);
        EXPECT_EQ(pReader->m_CollapsedSize, rCase.m_CollapsedSize);
        std::size_t Consumed = 0;
        EXPECT_EQ(Consume(pReader, rCase.m_Bytes, Consumed), rCase.m_Result);
        EXPECT_EQ(Consumed, rCase.m_Consumed);
    }
    EXPECT_FALSE(ZEL::IO::MakeSkipReader(Scalar(ISchema::EList)));  // no element
    EXPECT_FALSE(ZEL::IO::MakeSkipReader(Scalar(ISchema::EArray)));
    EXPECT_FALSE(ZEL::IO::MakeSkipReader(Composite(ISchema::ETuple, {{"", Scalar(ISchema::EList)}})));
}

// The combined result tells whether all, some or none of the parts had an effect: Ok with
// OkButNoEffect becomes OkButPartial, and no parts at all count as OkButNoEffect. A single partial
// part stays partial.
TEST(SchemaSkipReaders, ResultsCombine)
{
    using R = ZEL::IResult;
    struct VCase
    {
        std::vector<R> m_Results;
        R m_Combined;
    };
    std::vector<VCase> const Cases = {
        {{}, ZEL::Result::OkButNoEffect},
        {{ZEL::Result::OkButNoEffect, ZEL::Result::OkButNoEffect}, ZEL::Result::OkButNoEffect},
        {{ZEL::Result::Ok, ZEL::Result::OkButNoEffect}, ZEL::Result::OkButPartial},
        {{ZEL::Result::Ok, ZEL::Result::Ok}, ZEL::Result::Ok},
        {{ZEL::Result::OkButPartial}, ZEL::Result::OkButPartial},
    };
    for (VCase const& rCase : Cases)
    {
        ZEL::IO::VReaderResultCombiner Combiner;
        for (R Result : rCase.m_Results)
        {
            // RegisterResult hands its argument back, so a caller can register a result and test
            // it in one expression.
            EXPECT_EQ(Combiner.RegisterResult(Result), Result);
        }
        EXPECT_EQ(Combiner.Result(), rCase.m_Combined);
    }
}

// The current version of a record, in memory.
struct VRecord
{
    // The initial values of m_Mood, m_Untouched and m_Added are markers: a test that finds them
    // unchanged after a read knows that nothing was stored there. m_Untouched sits between two
    // members that are read, so a write that is too wide or a block that spans the gap would show.
    std::int32_t m_Alpha = 0;
    std::int16_t m_B = 0;
    float m_F = 0;
    std::string m_Name;
    std::uint16_t m_Mood = 0xAAAA;
    std::uint16_t m_Untouched = 0x5555; // not in the schema: no reader may write it
    std::uint16_t m_Guard = 0;
    double m_Added = 42.0;
    std::vector<std::uint16_t> m_List;
};

// Measures the distance in bytes on a real object, so the reader infos follow the struct when its
// members are moved or retyped.
template <typename TMember>
std::int64_t OffsetOf(TMember VRecord::*i_pMember)
{
    static VRecord const s_Record;
    return reinterpret_cast<char const*>(&(s_Record.*i_pMember)) - reinterpret_cast<char const*>(&s_Record);
}

// The history pairs an old name with a new one: Glad became Happy, Bored was removed (empty new
// name) and Sleepy was added (empty old name). Without the first two entries the older values Glad
// and Bored would have no counterpart here.
ISchema MoodV2()
{
    return EnumOf(ISchema::EEnum16, {{"Calm", 0}, {"Happy", 7}, {"Angry", 2}, {"Sleepy", 9}},
                  {{"Glad", "Happy"}, {"Bored", ""}, {"", "Sleepy"}});
}

// The history links this version to RecordV1: a is now alpha, added is new, gone was dropped.
// Member order is the order of the values in the data, and RecordInfoV2 has to list its infos in
// the same order.
ISchema RecordV2()
{
    return Named({{"alpha", Scalar(ISchema::EInt32)},
                  {"b", Scalar(ISchema::EInt16)},
                  {"f", Scalar(ISchema::EFloat32)},
                  {"name", Scalar(ISchema::EString)},
                  {"mood", MoodV2()},
                  {"guard", Scalar(ISchema::EUInt16)},
                  {"added", Scalar(ISchema::EFloat64)},
                  {"list", ListOf(Scalar(ISchema::EUInt16))}},
                 {{"a", "alpha"}, {"", "added"}, {"gone", ""}}, "Rec");
}

// The older version: a is Int8, gone is still there, added is not, mood is an Enum8 with Glad and Bored.
ISchema RecordV1()
{
    // Tests below change members by index: 3 is name and 5 is mood. Inserting a member before them
    // would silently aim those changes at another one.
    return Named({{"a", Scalar(ISchema::EInt8)},
                  {"b", Scalar(ISchema::EInt16)},
                  {"f", Scalar(ISchema::EFloat32)},
                  {"name", Scalar(ISchema::EString)},
                  {"gone", Scalar(ISchema::EInt32)},
                  {"mood", EnumOf(ISchema::EEnum8, {{"Calm", 0}, {"Glad", 1}, {"Angry", 2}, {"Bored", 3}})},
                  {"guard", Scalar(ISchema::EUInt16)},
                  {"list", ListOf(Scalar(ISchema::EUInt16))}},
                 {}, "Rec");
}

// One info for each member of RecordV2, in the same order, telling where the value goes in VRecord
// and which type is stored. m_Untouched has no info, so no reader has a reason to write it. The
// offset 0 inside the list info is relative to a single element, not to the record.
IReaderInfo RecordInfoV2()
{
    return RecordInfo(0, {NumberInfo<std::int32_t>(OffsetOf(&VRecord::m_Alpha), ISchema::EInt32),
                          NumberInfo<std::int16_t>(OffsetOf(&VRecord::m_B), ISchema::EInt16),
                          NumberInfo<float>(OffsetOf(&VRecord::m_F), ISchema::EFloat32),
                          StringInfo(OffsetOf(&VRecord::m_Name)),
                          EnumInfo<std::uint16_t>(OffsetOf(&VRecord::m_Mood)),
                          NumberInfo<std::uint16_t>(OffsetOf(&VRecord::m_Guard), ISchema::EUInt16),
                          NumberInfo<double>(OffsetOf(&VRecord::m_Added), ISchema::EFloat64),
                          ListInfo<std::uint16_t>(OffsetOf(&VRecord::m_List),
                                                  NumberInfo<std::uint16_t>(0, ISchema::EUInt16))});
}

// The values follow RecordV1 member by member, with 77 standing for the dropped gone. With "hi" as
// the name the record takes 1 + 2 + 4 + 6 + 4 + 1 + 2 + 4 + 6 = 30 bytes.
TBytes RecordV1Bytes(std::int8_t i_A, std::uint8_t i_Mood)
{
    return VData()
        .Put(i_A)
        .Put<std::int16_t>(300)
        .Put(1.5f)
        .Text("hi")
        .Put<std::int32_t>(77)
        .Put(i_Mood)
        .Put<std::uint16_t>(0xBEEF)
        .Put<std::uint32_t>(3)
        .Put<std::uint16_t>(1)
        .Put<std::uint16_t>(2)
        .Put<std::uint16_t>(3)
        .m_Bytes;
}

// With no source schema given, the data is taken to have the layout of RecordV2 itself.
// Neighbouring numbers are fetched in one ReadBuffers call, while name, mood and the list are read
// separately and so end a block.
TEST(SchemaMappedReaders, ReadTheOwnVersionInBlocks)
{
    TReaderPtr const pReader = ZEL::IO::MakeReader(RecordV2(), RecordInfoV2());
    ASSERT_TRUE(pReader);
    TBytes const Bytes = VData()
                             .Put<std::int32_t>(-70000)
                             .Put<std::int16_t>(-2)
                             .Put(0.25f)
                             .Text("name")
                             .Put<std::uint16_t>(9)
                             .Put<std::uint16_t>(11)
                             .Put(2.5)
                             .Put<std::uint32_t>(1)
                             .Put<std::uint16_t>(8)
                             .m_Bytes;
    VCountingStream Stream(Bytes);
    VRecord Record;
    EXPECT_EQ(pReader->Read(Stream, &Record), ZEL::Result::Ok);
    EXPECT_EQ(Stream.Consumed(), Bytes.size());
    EXPECT_EQ(Stream.m_Blocks, (std::vector<std::size_t>{3, 2})); // alpha b f, then guard added
    EXPECT_EQ(Record.m_Alpha, -70000);
    EXPECT_EQ(Record.m_B, -2);
    EXPECT_EQ(Record.m_F, 0.25f);
    EXPECT_EQ(Record.m_Name, "name");
    EXPECT_EQ(Record.m_Mood, 9);
    EXPECT_EQ(Record.m_Untouched, 0x5555);
    EXPECT_EQ(Record.m_Guard, 11);
    EXPECT_EQ(Record.m_Added, 2.5);
    EXPECT_EQ(Record.m_List, std::vector<std::uint16_t>{8});
}

// The source schema describes the bytes and RecordV2 the object. Alpha has to be widened from 1
// byte to 4, so it cannot join b and f in a block as it does for the own version; guard is alone
// because added is not in the data.
TEST(SchemaMappedReaders, ReadAnOlderVersionIntoTheNewLayout)
{
    TReaderPtr const pReader = ZEL::IO::MakeReader(RecordV2(), RecordInfoV2(), RecordV1());
    ASSERT_TRUE(pReader);

    // Mood goes by name, not by number: 1 is Glad in the old schema, the history turns Glad into
    // Happy, and Happy is 7 in the new one.
    TBytes const Bytes = RecordV1Bytes(-5, 1); // Glad, now Happy = 7
    VCountingStream Stream(Bytes);
    VRecord Record;
    EXPECT_EQ(pReader->Read(Stream, &Record), ZEL::Result::Ok);
    EXPECT_EQ(Stream.Consumed(), Bytes.size());
    EXPECT_EQ(Stream.m_Blocks, (std::vector<std::size_t>{2, 1})); // b f, then guard
    EXPECT_EQ(Record.m_Alpha, -5);
    EXPECT_EQ(Record.m_B, 300);
    EXPECT_EQ(Record.m_F, 1.5f);
    EXPECT_EQ(Record.m_Name, "hi");
    EXPECT_EQ(Record.m_Mood, 7);
    EXPECT_EQ(Record.m_Untouched, 0x5555);
    EXPECT_EQ(Record.m_Guard, 0xBEEF);
    EXPECT_EQ(Record.m_Added, 42.0); // not in the data
    EXPECT_EQ(Record.m_List, (std::vector<std::uint16_t>{1, 2, 3}));

    // A value removed since (Bored) is read and stores nothing.
    VCountingStream Removed(RecordV1Bytes(1, 3));
    VRecord Second;
    // The number 3 is Bored, which the history maps to nothing. The read goes on, so guard behind
    // it is still filled, and only the partial result tells the caller that something was dropped.
    EXPECT_EQ(pReader->Read(Removed, &Second), ZEL::Result::OkButPartial);
    EXPECT_EQ(Second.m_Mood, 0xAAAA);
    EXPECT_EQ(Second.m_Guard, 0xBEEF);

    // A value the mapping does not know fails the read.
    VCountingStream Unknown(RecordV1Bytes(1, 200));
    EXPECT_FALSE(pReader->Read(Unknown, &Second));

    // Cut short anywhere: fails, never reads past the data.
    for (std::size_t Size = 0; Size < Bytes.size(); ++Size)
    {
        VCountingStream Short(TBytes(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Size)));
        VRecord Partial;
        EXPECT_FALSE(pReader->Read(Short, &Partial)) << Size;
    }
}

// Mismatches between versions have to surface when the reader is made, as a null pointer, before
// any data is touched.
TEST(SchemaMappedReaders, NoReaderWhereTheVersionsCannotMeet)
{
    ISchema DivergedV1 = RecordV1();
    // Now both versions claim to have renamed a, one to alpha and one to beta, so neither history
    // continues the other.
    DivergedV1.m_History = {{"a", "beta"}};
    EXPECT_FALSE(ZEL::IO::MakeReader(RecordV2(), RecordInfoV2(), DivergedV1));

    ISchema BadEnum = RecordV1();
    // Furious is neither a value of the new enumeration nor mentioned in its history, so there is
    // nothing to map 4 to.
    BadEnum.m_SubSchemas[5].second.m_EnumValues.push_back({"Furious", 4});
    EXPECT_FALSE(ZEL::IO::MakeReader(RecordV2(), RecordInfoV2(), BadEnum));

    ISchema Narrowed = RecordV1();
    Narrowed.m_SubSchemas[3].second = Scalar(ISchema::EInt8); // name is no string any more
    EXPECT_FALSE(ZEL::IO::MakeReader(RecordV2(), RecordInfoV2(), Narrowed));

    // Infos that do not fit the schema: warned, no reader (and no index past the infos).
    IReaderInfo Short = RecordInfoV2();
    // Leaves 7 infos for 8 members. The two calls pass through different checks, one for each way
    // of making a reader, which is why two different messages are expected in this order.
    Short.m_SubInfos.pop_back();
    VWarnings Warnings;
    EXPECT_FALSE(ZEL::IO::MakeReader(RecordV2(), Short));
    EXPECT_FALSE(ZEL::IO::MakeReader(RecordV2(), Short, RecordV1()));
    EXPECT_EQ(Warnings.Messages(), (std::vector<std::string>{"i_rSchema.m_SubSchemas.size() == SubElementCount",
                                                             "i_rTargetSchema.m_SubSchemas.size() == TargetSubElementCount"}));

    // A list whose source has no element schema.
    IReaderInfo const List = ListInfo<std::uint16_t>(0, NumberInfo<std::uint16_t>(0, ISchema::EUInt16));
    EXPECT_FALSE(ZEL::IO::MakeReader(ListOf(Scalar(ISchema::EUInt16)), List, Scalar(ISchema::EList)));
}

// The width in the data comes from the source schema and the width in memory from the target's
// info. Here they differ, 2 bytes against 1, and mixing them up would either leave the stream in
// the wrong place or overwrite m_Next.
TEST(SchemaMappedReaders, EnumerationsKeepTheirWidths)
{
    // Target Enum8 only adds a value: the type's own reader, the source's width read.
    struct VTarget
    {
        std::uint8_t m_Value = 0xEE;
        std::uint8_t m_Next = 0x77;
    } Target;
    ISchema const Source = EnumOf(ISchema::EEnum16, {{"A", 1}, {"B", 2}});
    ISchema const Added = EnumOf(ISchema::EEnum8, {{"A", 1}, {"B", 2}, {"C", 3}});
    TReaderPtr const pSame = ZEL::IO::MakeReader(Added, EnumInfo<std::uint8_t>(0), Source);
    ASSERT_TRUE(pSame);
    // The last byte, 0x99, belongs to no value. It must stay unread, and must not turn up in
    // m_Next.
    TBytes const Bytes = VData().Put<std::uint16_t>(2).Put<std::uint8_t>(0x99).m_Bytes;
    VCountingStream Stream(Bytes);
    EXPECT_EQ(pSame->Read(Stream, &Target), ZEL::Result::Ok);
    EXPECT_EQ(Stream.Consumed(), 2u);
    EXPECT_EQ(Target.m_Value, 2);
    EXPECT_EQ(Target.m_Next, 0x77);

    // Renumbered: the mapped reader, reading 2 bytes and storing 1.
    ISchema const Renumbered = EnumOf(ISchema::EEnum8, {{"A", 10}, {"B", 20}});
    TReaderPtr const pMapped = ZEL::IO::MakeReader(Renumbered, EnumInfo<std::uint8_t>(0), Source);
    ASSERT_TRUE(pMapped);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZEL::IO::VReaderMappedEnum>(pMapped));
    VCountingStream Again(Bytes);
    EXPECT_EQ(pMapped->Read(Again, &Target), ZEL::Result::Ok);
    EXPECT_EQ(Again.Consumed(), 2u);
    EXPECT_EQ(Target.m_Value, 20);
    EXPECT_EQ(Target.m_Next, 0x77);
}
}
