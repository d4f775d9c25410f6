// Schemas: their JSON text in each mode, compression into definitions and expansion (a type that holds
// itself included), and the comparison of two versions of a type.
#include "Core/Schema/SchemaCompression.h"
#include "Core/Schema/SchemaJSON.h"
#include "Core/Schema/SchemaMapping.h"

#include "Core/IOInterface/ZELIO.h"
#include "Core/IOInterface/ZELSimpleStream.h"
#include "tests/Core/Schema/SchemaTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace SchemaTest;
using ZEL::IO::EJSONCounts;
using ZEL::IO::EJSONNamed;
using ZEL::IO::EJSONNamedNonDefault;
using ZEL::IO::EJSONValues;
using TTexts = std::vector<std::string>;

// Works for a writer that appends: the text starts as "x", which is cut off again before the
// comparison. If WriteJSON replaced the text instead, the cut would take the first bracket of the
// JSON and the comparisons below would fail.
std::string Json(ISchema const& i_rSchema, ZEL::IO::EJSONMode i_Mode)
{
    std::string Text = "x";
    EXPECT_TRUE(ZEL::IO::WriteJSON(Text, i_rSchema, i_Mode));
    return Text.substr(1);
}

TEST(SchemaJSON, EachModeOfADefaultAndASmallSchema)
{
    ISchema const Default;
    // ToString leaves out each field that still has its default value, so nothing remains of a
    // default schema. The two modes below write all nine fields, with or without their names, in
    // the same order.
    EXPECT_EQ(ZEL::IO::ToString(Default), "{}");
    EXPECT_EQ(Json(Default, EJSONValues), R"(["Void","Value",0,0,"",[],[],[],[]])");
    EXPECT_EQ(Json(Default, EJSONNamed),
              R"({"Type":"Void","Role":"Value","Detail":0,"Count":0,"TypeName":"","EnumValues":[],)"
              R"("SubSchemas":[],"Docs":[],"History":[]})");
    EXPECT_EQ(ZEL::IO::ToString(Scalar(ISchema::EUInt32)), R"({"Type":"UInt32"})");

    ISchema Record = Named({{"a", Scalar(ISchema::EInt8)}, {"b", ListOf(Scalar(ISchema::EFloat64))}},
                           {{"x", "a"}, {"", "b"}}, "Rec");
    Record.m_Docs = {"doc"};
    // A role without a name is written as "Unspecified". It differs from the default role Value,
    // so it also shows up in the form that leaves defaults out.
    Record.m_Role = static_cast<ISchema::ERole>(42); // no name
    // Detail, Count and EnumValues are missing because they are at their defaults. The same rule
    // holds at every depth: the sub-schemas inside b show just their type and, for the list, its
    // element.
    EXPECT_EQ(ZEL::IO::ToString(Record),
              R"({"Type":"NamedTuple","Role":"Unspecified","TypeName":"Rec","SubSchemas":[["a",{"Type":"Int8"}],)"
              R"(["b",{"Type":"List","SubSchemas":[["",{"Type":"Float64"}]]}]],"Docs":["doc"],)"
              R"("History":[["x","a"],["","b"]]})");
    // Counts mode keeps the nine positions but puts a one-element array with the size in place of
    // each list: no enum values, two members, one doc, two history entries. An empty list gives
    // [0], not [].
    EXPECT_EQ(Json(Record, EJSONCounts),
              R"(["NamedTuple","Unspecified",0,0,"Rec",[0],[2],[1],[2]])");
    ISchema const Enum = EnumOf(ISchema::EEnum16, {{"Off", 0}, {"On", -3}});
    EXPECT_EQ(ZEL::IO::ToString(Enum), R"({"Type":"Enum16","EnumValues":[["Off",0],["On",-3]]})");
}

TEST(SchemaJSON, StringsAreEscapedAsJSONRequires)
{
    struct VCase
    {
        std::string m_Text;
        char const* m_pJSON;
    };
    std::vector<VCase> const Cases = {
        {"a\tb\"c\\d", R"("a\tb\"c\\d")"},
        {"\n\r", R"("\n\r")"},
        {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
        {std::string("\0z", 2), R"("\u0000z")"},
        {"\x7f\xe9/", "\"\x7f\xe9/\""}, // DEL, bytes above 127 and the slash pass unchanged
    };
    for (VCase const& rCase : Cases)
    {
        std::string Text;
        ZEL::IO::WriteJSON(Text, rCase.m_Text, EJSONNamed);
        EXPECT_EQ(Text, rCase.m_pJSON);
    }
    std::string Text;
    ZEL::IO::WriteJSONString(Text, "q\"", EJSONValues);
    EXPECT_EQ(Text, R"("q\"")");
}

TEST(SchemaSerialisation, RoundTripsThroughTheRecordForm)
{
    ISchema Schema = Named({{"e", EnumOf(ISchema::EEnum8, {{"A", 1}})}, {"l", ListOf(Scalar(ISchema::EString))}},
                           {{"", "e"}}, "T");
    // Set away from zero so that a Detail lost on the way would show.
    Schema.m_Detail = 7;
    std::vector<unsigned char> Bytes;
    auto Out = ZEL::MakeStreamWrapper(Bytes, 0);
    ASSERT_TRUE(ZEL::IO::Write(Out, Schema));
    auto In = ZEL::MakeStreamWrapper(Bytes, 0);
    ISchema Back;
    ASSERT_TRUE(ZEL::IO::Read(In, Back));
    EXPECT_EQ(Back, Schema);
    // Checked by itself, so the result does not hang on the comparison above looking at m_Detail.
    EXPECT_EQ(Back.m_Detail, 7);
    // The type is the first thing in the record form, and it takes the first byte.
    EXPECT_EQ(Bytes[0], ISchema::ENamedTuple);
}

TEST(SchemaCompression, SharedTypesBecomeOneDefinitionAndExpandBack)
{
    ISchema Point = Named({{"x", Scalar(ISchema::EFloat32)}, {"y", Scalar(ISchema::EFloat32)}}, {}, "Point");
    // The role belongs to the place where a type is used. It must stay with the reference, because
    // the definition is stored with the plain role Value and expansion still has to give EInput
    // back.
    Point.m_Role = ISchema::EInput;
    ISchema Line = Named({{"from", Point}, {"to", Point}, {"pts", ListOf(Point)}}, {}, "Line");
    ISchema const Original = Line;

    std::vector<ISchema> Definitions;
    bool bAdded = false;
    // Point is used three times, twice as a member and once inside a list, yet gives one
    // definition; Line itself gives the other.
    EXPECT_EQ(ZEL::IO::CompressSchema(Line, Definitions, bAdded), 2u);
    EXPECT_TRUE(bAdded);
    ASSERT_EQ(Definitions.size(), 2u);
    // Point comes before Line: a definition is added after the ones it refers to.
    EXPECT_EQ(Definitions[0].m_TypeName, "Point");
    EXPECT_EQ(Definitions[0].m_Role, ISchema::EValue);
    EXPECT_EQ(Definitions[1].m_SubSchemas[0].second.m_Type, ISchema::ERef);
    // The list has no type name, so it stays in place inside Line's definition and just its
    // element turns into a reference.
    EXPECT_EQ(Definitions[1].m_SubSchemas[2].second.m_SubSchemas[0].second.m_Type, ISchema::ERef);
    // Compression works in place: the schema passed in ends as a bare reference that keeps the
    // type name and has no members.
    EXPECT_EQ(Line.m_Type, ISchema::ERef);
    EXPECT_TRUE(Line.m_SubSchemas.empty());
    EXPECT_EQ(Line.m_TypeName, "Line");

    ASSERT_TRUE(ZEL::IO::ExpandSchema(Line, Definitions));
    EXPECT_EQ(Line, Original);

    // A reference whose name is not among the definitions makes the expansion fail.
    ISchema Missing = Scalar(ISchema::ERef);
    Missing.m_TypeName = "Nowhere";
    EXPECT_FALSE(ZEL::IO::ExpandSchema(Missing, Definitions));
}

TEST(SchemaCompression, ATypeHoldingItselfFailsToExpand)
{
    ISchema NodeRef = Scalar(ISchema::ERef);
    NodeRef.m_TypeName = "Node";
    ISchema const Node = Named({{"value", Scalar(ISchema::EInt32)}, {"children", ListOf(NodeRef)}}, {}, "Node");
    ISchema LeafRef = NodeRef;
    // Expanding Node leads to children, to its list and to a reference to Node again while Node is
    // still being expanded. Putting the definition in there would nest without end, so the call
    // must give false.
    EXPECT_FALSE(ZEL::IO::ExpandSchema(LeafRef, {Node}));

    // Through another type: A holds B, B holds A.
    ISchema ARef = Scalar(ISchema::ERef);
    ARef.m_TypeName = "A";
    ISchema BRef = ARef;
    BRef.m_TypeName = "B";
    // A leads to B through member b, and B leads back to A through the list in a. Comparing a
    // definition with its direct parent would miss this; all the names on the current path count.
    std::vector<ISchema> const Cycle = {Named({{"b", BRef}}, {}, "A"), Named({{"a", ListOf(ARef)}}, {}, "B")};
    ISchema Start = ARef;
    EXPECT_FALSE(ZEL::IO::ExpandSchema(Start, Cycle));

    // The same definition twice side by side is no cycle.
    ISchema Pair = Composite(ISchema::ETuple, {{"", BRef}, {"", BRef}});
    std::vector<ISchema> const Acyclic = {Named({{"v", Scalar(ISchema::EBool)}}, {}, "B")};
    EXPECT_TRUE(ZEL::IO::ExpandSchema(Pair, Acyclic));
    // The second element is looked at because it needs B after B has already been expanded once. A
    // name must stop counting as open when its expansion ends, or this tuple would be taken for a
    // cycle.
    EXPECT_EQ(Pair.m_SubSchemas[1].second.m_SubSchemas.size(), 1u);
}

// One comparison of m_Source with m_Target and the exact messages expected, in order. In the cases
// below a widening or an added member is a warning, while a narrowing or a lost enum value is an
// error.
struct VMappingCase
{
    char const* m_pName;
    ISchema m_Source;
    ISchema m_Target;
    TTexts m_Warnings;
    TTexts m_Errors;
};

TEST(SchemaMapping, DescribesWhatChangedBetweenVersions)
{
    ISchema const I8 = Scalar(ISchema::EInt8);
    ISchema const I32 = Scalar(ISchema::EInt32);
    ISchema const Str = Scalar(ISchema::EString);
    ISchema const Colour = EnumOf(ISchema::EEnum8, {{"Red", 0}, {"Green", 1}});
    // Version 2 renames a to alpha (and widens it), adds c, removes gone (all three in its history),
    // re-orders, and has lost extra and gained fresh without a history entry.
    ISchema const V1 = Named({{"a", I8}, {"b", Str}, {"gone", I32}, {"extra", I8}}, {}, "Rec");
    // A history entry is a pair of old and new name: an empty old name marks an addition, an empty
    // new name a removal.
    ISchema const V2 = Named({{"c", Str}, {"b", Str}, {"alpha", I32}, {"fresh", Str}},
                             {{"a", "alpha"}, {"", "c"}, {"gone", ""}}, "Rec");
    ISchema BadHistory = V2;
    // The first entry now says that a became beta where V2 says alpha, so the two histories
    // contradict each other at the same position.
    BadHistory.m_History[0].second = "beta";
    ISchema NoElementList = Scalar(ISchema::EList);
    ISchema Ref = Scalar(ISchema::ERef);

    // From V1 to V2, c and gone cause no message since the history accounts for them, while extra
    // and fresh do. Messages about a member's type use its source name: a goes from Int8 to Int32
    // as a warning, and on the way back alpha goes from Int32 to Int8, which is an error.
    std::vector<VMappingCase> const Cases = {
        {"widening", I8, I32, {"p: Type changed from Int8 to Int32."}, {}},
        {"narrowing", I32, I8, {}, {"p: Type changed from Int32 to Int8."}},
        {"a reference is never a source", Ref, Ref, {}, {"p: Type changed from Ref to Ref."}},
        {"same enumeration", Colour, Colour, {}, {}},
        {"enumeration with an added value", Colour,
         EnumOf(ISchema::EEnum8, {{"Red", 0}, {"Green", 1}, {"Blue", 2}}), {"p: Enum was modified"}, {}},
        {"enumeration too small", EnumOf(ISchema::EEnum32, {{"Big", 300}}), EnumOf(ISchema::EEnum8, {{"Big", 300}}),
         {}, {"p: Enum value Big too large for enum storage type"}},
        {"enumeration value lost", Colour, EnumOf(ISchema::EEnum8, {{"Red", 0}}), {},
         {"p: Enum value Green could not be mapped"}},
        {"array length", ArrayOf(I8, 3), ArrayOf(I8, 4), {}, {"p: Array length changed from 3 to 4."}},
        {"tuple size", Composite(ISchema::ETuple, {{"", I8}}), Composite(ISchema::ETuple, {{"", I8}, {"", I8}}), {},
         {"p: Tuple size changed from 1 to 2."}},
        {"list element widened", ListOf(I8), ListOf(I32), {"p[0]: Type changed from Int8 to Int32."}, {}},
        {"list without its element", ListOf(I8), NoElementList, {}, {"p: Sub-schema count changed from 1 to 0."}},
        {"versions of a record", V1, V2,
         {"p<Rec>.extra member was removed.", "p<Rec>: members were re-ordered", "p<Rec>.fresh member was added.",
          "p<Rec>.a: Type changed from Int8 to Int32."},
         {}},
        {"and back", V2, V1,
         {"p<Rec>.fresh member was removed.", "p<Rec>: members were re-ordered", "p<Rec>.extra member was added."},
         {"p<Rec>.alpha: Type changed from Int32 to Int8."}},
        {"histories disagree", V2, BadHistory, {}, {"p<Rec>: Schema history has been modified"}},
    };
    for (VMappingCase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_pName);
        TTexts Warnings;
        TTexts Errors;
        ZEL::IO::DescribeSchemaMapping(rCase.m_Source, rCase.m_Target, Warnings, Errors, "p");
        EXPECT_EQ(Warnings, rCase.m_Warnings);
        EXPECT_EQ(Errors, rCase.m_Errors);
    }
}

TEST(SchemaMapping, EnumValuesMapByNameAcrossHistories)
{
    ISchema const Old = EnumOf(ISchema::EEnum16, {{"Idle", 0}, {"Run", 1}, {"Walk", 2}, {"Jog", 3}});
    // Run renamed Sprint and renumbered 5, Walk removed, Hop added.
    ISchema const New = EnumOf(ISchema::EEnum16, {{"Idle", 0}, {"Sprint", 5}, {"Jog", 3}, {"Hop", 4}},
                               {{"Run", "Sprint"}, {"Walk", ""}, {"", "Hop"}});
    ZEL::IO::TEnumMapping Mapping;
    ZEL::IO::TEnumRemoved Removed;
    TTexts Errors;
    // Idle keeps 0, Run follows its rename to Sprint and goes from 1 to 5, and Jog keeps 3. Walk,
    // with value 2, lands in Removed. Hop has no source value, so it appears in neither result.
    ASSERT_TRUE(ZEL::IO::MapEnum(Old, New, Mapping, Removed, Errors));
    EXPECT_EQ(Mapping, (ZEL::IO::TEnumMapping{{0, 0}, {1, 5}, {3, 3}}));
    EXPECT_EQ(Removed, ZEL::IO::TEnumRemoved{2});
    EXPECT_EQ(Errors, TTexts{});

    ZEL::IO::TEnumMapping Back;
    ZEL::IO::TEnumRemoved BackRemoved;
    // The newer history is now on the source side and is followed backwards: Sprint 5 returns to
    // Run 1, and Hop 4 has no older counterpart and counts as removed.
    ASSERT_TRUE(ZEL::IO::MapEnum(New, Old, Back, BackRemoved, Errors));
    EXPECT_EQ(Back, (ZEL::IO::TEnumMapping{{0, 0}, {3, 3}, {5, 1}}));
    EXPECT_EQ(BackRemoved, ZEL::IO::TEnumRemoved{4});

    // Identity: no mapping needed.
    ZEL::IO::TEnumMapping Same;
    EXPECT_TRUE(ZEL::IO::MapEnum(Old, Old, Same, Removed, Errors));
    // An empty mapping with a true result means that values are stored as read.
    EXPECT_TRUE(Same.empty());

    ISchema Diverged = New;
    Diverged.m_History[0].first = "Running";
    ISchema Older = Old;
    Older.m_History = {{"Run", "Sprint"}};
    // Both histories have a first entry, but one renames Run and the other Running. The calls
    // above succeed because Old has no history at all, which agrees with the start of any other.
    EXPECT_FALSE(ZEL::IO::MapEnum(Older, Diverged, Mapping, Removed, Errors));
    EXPECT_EQ(Errors, TTexts{"Mismatch in enum history"});
}
}
