// Text and binary conversion of values: the forms written for each mode, the parsing of both text forms,
// floating point written with the fewest digits that read back, validation, round trips over random
// values of a handful of schemas, and every JSON text checked by Python's json module.
#include "Core/Schema/SchemaJSON.h"
#include "Core/Schema/TextConversion.h"

#include "tests/Core/Schema/SchemaTestSupport.h"
#include "tests/Core/Schema/ValueGenerator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <unistd.h>

namespace
{
using namespace SchemaTest;
using TBytes = std::vector<unsigned char>;
using ZEL::IO::EJSONBinaryNamed;
using ZEL::IO::EJSONBinaryNamedCounts;
using ZEL::IO::EJSONBinaryValues;

// The text starts as "stale" to show that BinaryToJSON replaces what the string held. WriteJSON
// for schemas appends instead.
std::string ToJSON(TBytes const& i_rBytes, ISchema const& i_rSchema, ZEL::IO::EJSONBinaryMode i_Mode)
{
    std::string Text = "stale";
    EXPECT_TRUE(ZEL::IO::BinaryToJSON(i_rBytes, i_rSchema, Text, i_Mode));
    return Text;
}

std::string ToPlain(TBytes const& i_rBytes, ISchema const& i_rSchema, bool i_bQuoted)
{
    std::string Text = "stale";
    EXPECT_TRUE(ZEL::IO::BinaryToPlainText(i_rBytes, i_rSchema, Text, i_bQuoted));
    return Text;
}

// Parses the whole text; false when it does not parse or text is left over.
bool Parse(std::string const& i_rText, ISchema const& i_rSchema, bool i_bPlain, TBytes& o_rBytes)
{
    // Both parsers take p by reference and move it past what they used. They succeed even when
    // text follows, so the comparison with pEnd is what makes leftover text a failure.
    char const* p = i_rText.data();
    char const* const pEnd = p + i_rText.size();
    bool const bParsed = i_bPlain ? ZEL::IO::PlainTextToBinary(p, pEnd, i_rSchema, o_rBytes)
                                  : ZEL::IO::JSONToBinary(p, pEnd, i_rSchema, o_rBytes);
    return bParsed && p == pEnd;
}

ISchema PointRecord()
{
    return Named({{"x", Scalar(ISchema::EInt32)}, {"y", Scalar(ISchema::EString)}});
}

TEST(TextConversion, FormsOfARecord)
{
    // Values lie one after the other with no names between them: 4 bytes for the 5, a 4-byte count
    // of 3, then the three characters, 11 bytes in all.
    TBytes const Bytes = VValueBytes().Put<std::int32_t>(5).Text("a\"b").m_Bytes;
    ISchema const Schema = PointRecord();
    EXPECT_EQ(ToJSON(Bytes, Schema, EJSONBinaryValues), R"([5,"a\"b"])");
    EXPECT_EQ(ToJSON(Bytes, Schema, EJSONBinaryNamed), R"({"x":5,"y":"a\"b"})");
    // Counts mode shortens containers inside the record, not the record itself, so with two plain
    // members it equals the named form.
    EXPECT_EQ(ToJSON(Bytes, Schema, EJSONBinaryNamedCounts), R"({"x":5,"y":"a\"b"})");
    // Without quotes the string is written raw, its double quote included. Such text cannot be
    // relied on to read back, which is why the quoted form is the one parsed further down.
    EXPECT_EQ(ToPlain(Bytes, Schema, false), "5,a\"b");
    EXPECT_EQ(ToPlain(Bytes, Schema, true), R"(5,"a\"b")");
    // The parser needs no mode: it takes members by position or by name, with spaces around any
    // token.
    for (char const* pText : {R"([5,"a\"b"])", R"( { "x" : 5 , "y" : "a\"b" } )"})
    {
        TBytes Back;
        EXPECT_TRUE(Parse(pText, Schema, false, Back)) << pText;
        EXPECT_EQ(Back, Bytes);
    }
    TBytes Wrong;
    EXPECT_FALSE(Parse(R"({"y":5,"x":"a"})", Schema, false, Wrong)); // keys must follow the members
    TBytes Plain;
    EXPECT_TRUE(Parse(R"(5,"a\"b")", Schema, true, Plain));
    EXPECT_EQ(Plain, Bytes);
}

TEST(TextConversion, ListsWithAndWithoutBrackets)
{
    ISchema const List = ListOf(Scalar(ISchema::EUInt16));
    // A list is a 4-byte count followed by its elements, here 3 and then three values of two bytes
    // each.
    TBytes const Bytes = VValueBytes().Put<std::uint32_t>(3).Put<std::uint16_t>(1).Put<std::uint16_t>(20).Put<std::uint16_t>(300).m_Bytes;
    EXPECT_EQ(ToPlain(Bytes, List, false), "1,20,300");
    TBytes Back;
    ASSERT_TRUE(Parse("1, 20 ,300", List, true, Back));
    EXPECT_EQ(Back, Bytes);
    EXPECT_FALSE(Parse("1,20,", List, true, Back)); // a comma without a value

    // An outermost list goes without brackets in plain text. Inside a tuple it needs them, or its
    // last value could not be told from the field that follows.
    ISchema const Nested = Composite(ISchema::ETuple, {{"", List}, {"", Scalar(ISchema::EBool)}});
    TBytes const NestedBytes = VValueBytes().Raw(Bytes).Put<std::uint8_t>(1).m_Bytes;
    EXPECT_EQ(ToPlain(NestedBytes, Nested, false), "[1,20,300],true");
    EXPECT_EQ(ToJSON(NestedBytes, Nested, EJSONBinaryValues), "[[1,20,300],true]");

    // A list field whose text does not start with "[" is an empty list, and nothing is consumed.
    ISchema const Record = Named({{"l", List}, {"b", Scalar(ISchema::EBool)}});
    // In "[,true]" the parser stands at the comma when it wants the list, so it stores a count of
    // 0 and leaves the comma to separate the two members. A written "[]" gives the same bytes.
    TBytes const EmptyThenTrue = VValueBytes().Put<std::uint32_t>(0).Put<std::uint8_t>(1).m_Bytes;
    for (char const* pText : {"[,true]", R"({"l":,"b":TRUE})", R"({"l":[],"b":1})"})
    {
        TBytes Parsed;
        EXPECT_TRUE(Parse(pText, Record, false, Parsed)) << pText;
        EXPECT_EQ(Parsed, EmptyThenTrue) << pText;
    }
}

TEST(TextConversion, ScalarsParseWithinTheirRanges)
{
    struct VCase
    {
        ISchema::EType m_Type;
        char const* m_pText;
        bool m_bParses;
        TBytes m_Bytes;
    };
    // The numbers sit on the edges of their types: 127 and -128 fit an Int8, 128 does not, and
    // 18446744073709551616 is one more than a UInt64 can hold. A minus sign is refused for
    // unsigned types, not wrapped round. Expected bytes are lowest first, so 12 in an Int32 is 12,
    // 0, 0, 0.
    std::vector<VCase> const Cases = {
        {ISchema::EInt8, "127", true, {0x7F}},
        {ISchema::EInt8, "-128", true, {0x80}},
        {ISchema::EInt8, "128", false, {}},
        {ISchema::EUInt8, "255", true, {0xFF}},
        {ISchema::EUInt8, "256", false, {}},
        {ISchema::EUInt8, "-1", false, {}},
        {ISchema::EInt16, "-32769", false, {}},
        {ISchema::EUInt16, "65535", true, {0xFF, 0xFF}},
        {ISchema::EInt32, "+12", true, {12, 0, 0, 0}},
        {ISchema::EUInt64, "18446744073709551616", false, {}},
        {ISchema::EBool, "TRUE", true, {1}},
        {ISchema::EBool, "1", true, {1}},
        {ISchema::EBool, "False", true, {0}},
        {ISchema::EBool, "0", true, {0}},
        {ISchema::EBool, "yes", false, {}},
        {ISchema::EFloat32, "0.5", true, VValueBytes().Put(0.5f).m_Bytes},
        {ISchema::EFloat32, "-inf", true, VValueBytes().Put(-std::numeric_limits<float>::infinity()).m_Bytes},
        {ISchema::EFloat64, "1e-3", true, VValueBytes().Put(0.001).m_Bytes},
        {ISchema::EFloat64, "+.25", true, VValueBytes().Put(0.25).m_Bytes},
        {ISchema::EFloat64, "x", false, {}},
        {ISchema::EVoid, "0", false, {}},
        {ISchema::ERef, "0", false, {}},
    };
    for (VCase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_pText);
        // For a single scalar both text forms must agree, in what they accept as well as in the
        // bytes.
        for (bool bPlain : {false, true})
        {
            TBytes Bytes;
            EXPECT_EQ(Parse(rCase.m_pText, Scalar(rCase.m_Type), bPlain, Bytes), rCase.m_bParses);
            // The output is compared after a success alone; what it holds after a failure is left
            // open.
            if (rCase.m_bParses)
            {
                EXPECT_EQ(Bytes, rCase.m_Bytes);
            }
        }
    }
    // Whitespace around tokens is taken; the begin pointer stops after it; text after is not examined.
    std::string const Text = " \t\n 42 \r\v\f xyz";
    char const* p = Text.data();
    TBytes Bytes;
    // Called directly because the helper Parse would report the leftover "xyz" as a failure.
    ASSERT_TRUE(ZEL::IO::JSONToBinary(p, Text.data() + Text.size(), Scalar(ISchema::EUInt8), Bytes));
    // Building a string from p runs to the terminating null of Text, so it shows all that was left
    // unread.
    EXPECT_EQ(std::string(p), "xyz");
}

TEST(TextConversion, RealsWithTheFewestDigitsThatReadBack)
{
    // m_bFloat32 picks the stored width, and the width decides how many digits are needed:
    // 0.123456789 comes back from 0.12345679 as a Float32 but needs all nine digits as a Float64.
    struct VCase
    {
        double m_Value;
        bool m_bFloat32;
        char const* m_pText;
    };
    double const Inf = std::numeric_limits<double>::infinity();
    // Sizes from 0.001 up to but not including 100000 are written plainly, as is zero; other
    // finite values get an exponent of at least two digits without a plus sign. Thus 99999.5 stays
    // as it is, 100000 becomes 1.0e05 and 0.000999 becomes 9.99e-04. Finite values show at least
    // one digit after the point.
    std::vector<VCase> const Cases = {
        {0.1, true, "0.1"},
        {1.0e-4, true, "1.0e-04"},
        {123456.0, true, "1.23456e05"},
        {0.123456789, true, "0.12345679"},
        {0.123456789, false, "0.123456789"},
        {1.0, false, "1.0"},
        {0.0, false, "0.0"},
        {-0.0, true, "-0.0"},
        {100000.0, false, "1.0e05"},
        {99999.5, false, "99999.5"},
        {0.001, false, "0.001"},
        {0.000999, false, "9.99e-04"},
        {-2.5e-10, false, "-2.5e-10"},
        {1e300, false, "1.0e300"},
        {5e-324, false, "5.0e-324"},
        {0.30000000000000004, false, "0.30000000000000004"},
        {3.4028234663852886e38, true, "3.4028235e38"},
        {Inf, false, "inf"},
        {-Inf, true, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), false, "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), true, "-nan"},
    };
    for (VCase const& rCase : Cases)
    {
        SCOPED_TRACE(rCase.m_pText);
        ISchema const Schema = Scalar(rCase.m_bFloat32 ? ISchema::EFloat32 : ISchema::EFloat64);
        TBytes const Bytes = rCase.m_bFloat32 ? VValueBytes().Put(static_cast<float>(rCase.m_Value)).m_Bytes
                                              : VValueBytes().Put(rCase.m_Value).m_Bytes;
        EXPECT_EQ(ToJSON(Bytes, Schema, EJSONBinaryValues), rCase.m_pText);
        TBytes Back;
        ASSERT_TRUE(Parse(rCase.m_pText, Schema, false, Back));
        // Compares bytes, since comparing values would take -0.0 for 0.0 and would fail for nan,
        // which equals nothing.
        EXPECT_EQ(Back, Bytes);
    }
}

TEST(TextConversion, StringsEscapedAndReadBack)
{
    ISchema const Str = Scalar(ISchema::EString);
    // One string of all 256 byte values in order, the null byte included, so every escape and
    // every byte passed through occurs once.
    std::string const Every = [] {
        std::string Text;
        for (int i = 0; i < 256; ++i)
        {
            Text.push_back(static_cast<char>(i));
        }
        return Text;
    }();
    TBytes const Bytes = VValueBytes().Text(Every).m_Bytes;
    std::string const Json = ToJSON(Bytes, Str, EJSONBinaryValues);
    EXPECT_EQ(Json.substr(0, 61), R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b)");
    EXPECT_NE(Json.find(R"(\f\r\u000e)"), std::string::npos);
    EXPECT_NE(Json.find(R"( !\"#)"), std::string::npos);
    EXPECT_NE(Json.find(R"([\\])"), std::string::npos);
    // Unquoted plain text holds the bytes as they are, with no escapes.
    EXPECT_EQ(ToPlain(Bytes, Str, false), Every);
    for (bool bPlain : {false, true})
    {
        TBytes Back;
        // The plain form has to be the quoted one here, because a bare string would end at the
        // first comma or double quote among the 256 bytes.
        ASSERT_TRUE(Parse(bPlain ? ToPlain(Bytes, Str, true) : Json, Str, bPlain, Back));
        EXPECT_EQ(Back, Bytes);
    }
    struct VCase
    {
        char const* m_pText;
        char const* m_pValue; // null: fails
    };
    std::vector<VCase> const Cases = {
        {R"("a\/b")", "a/b"},   {R"("\u0041\u007f")", "A\x7f"}, {R"("\u0080")", nullptr},
        {R"("\x")", nullptr},    {R"("\u00")", nullptr},           {R"("open)", nullptr},
        {"\"tab\there\"", "tab\there"},
    };
    for (VCase const& rCase : Cases)
    {
        TBytes Back;
        bool const bParsed = Parse(rCase.m_pText, Str, false, Back);
        EXPECT_EQ(bParsed, rCase.m_pValue != nullptr) << rCase.m_pText;
        if (bParsed && rCase.m_pValue)
        {
            EXPECT_EQ(Back, VValueBytes().Text(rCase.m_pValue).m_Bytes);
        }
    }
    // Plain text: a bare string runs to the next comma or double quote, trailing spaces included.
    TBytes Bare;
    char const* pText = "ab c ,d";
    char const* p = pText;
    // The end is given as 7 characters, the whole of pText. The string takes "ab c " and stops,
    // leaving the comma for whoever parses the next field.
    ASSERT_TRUE(ZEL::IO::PlainTextToBinary(p, pText + 7, Str, Bare));
    EXPECT_EQ(Bare, VValueBytes().Text("ab c ").m_Bytes);
    EXPECT_STREQ(p, ",d");
}

TEST(TextConversion, EnumerationsByName)
{
    // 40000 is beyond the signed 16-bit range, so the two stored bytes must be read as unsigned to
    // find the name Blue.
    ISchema const Colour = EnumOf(ISchema::EEnum16, {{"Red", 1}, {"Blue", 40000}});
    TBytes const Blue = VValueBytes().Put<std::uint16_t>(40000).m_Bytes;
    EXPECT_EQ(ToJSON(Blue, Colour, EJSONBinaryNamed), R"("Blue")");
    EXPECT_EQ(ToPlain(Blue, Colour, false), "Blue");
    EXPECT_EQ(ToPlain(Blue, Colour, true), R"("Blue")");
    TBytes Back;
    ASSERT_TRUE(Parse(R"("Blue")", Colour, false, Back));
    EXPECT_EQ(Back, Blue);
    // Names match by exact case, unlike true and false, which are also taken in capitals.
    EXPECT_FALSE(Parse(R"("blue")", Colour, false, Back));
    std::string Text;
    // 2 lies between the two known values but has no name. There is nothing to write for it, and
    // validation refuses it too.
    EXPECT_FALSE(ZEL::IO::BinaryToJSON(VValueBytes().Put<std::uint16_t>(2).m_Bytes, Colour, Text, EJSONBinaryValues));
    EXPECT_FALSE(ZEL::IO::ValidateBinary(VValueBytes().Put<std::uint16_t>(2).m_Bytes, Colour));
    EXPECT_TRUE(ZEL::IO::ValidateBinary(Blue, Colour));
}

TEST(TextConversion, CountsModePassesContainersOver)
{
    // The containers stand before a plain member, so its value comes out right when each of them
    // was passed over by its exact length.
    ISchema const Record = Named({{"list", ListOf(Scalar(ISchema::EUInt16))},
                                  {"array", ArrayOf(Scalar(ISchema::EString), 2)},
                                  {"tuple", Composite(ISchema::ETuple, {{"", Scalar(ISchema::EBool)}})},
                                  {"after", Scalar(ISchema::EInt8)}});
    VValueBytes Bytes;
    Bytes.Put<std::uint32_t>(1000);
    for (int i = 0; i < 1000; ++i)
    {
        Bytes.Put<std::uint16_t>(static_cast<std::uint16_t>(i));
    }
    Bytes.Text("a").Text("bc").Put<std::uint8_t>(1).Put<std::int8_t>(-7);
    // The list takes 4 + 2000 bytes, and the two strings have different lengths that must be read
    // to get past the array. One byte too many or too few and -7 would not appear.
    EXPECT_EQ(ToJSON(Bytes.m_Bytes, Record, EJSONBinaryNamedCounts), R"({"list":[1000],"array":[2],"tuple":[1],"after":-7})");
    // The first 1000 bytes hold the count and 996 of the 2000 bytes that follow it. The count
    // alone could be written, yet the call must fail because the elements are not all there.
    TBytes Short(Bytes.m_Bytes.begin(), Bytes.m_Bytes.begin() + 1000);
    std::string Text;
    EXPECT_FALSE(ZEL::IO::BinaryToJSON(Short, Record, Text, EJSONBinaryNamedCounts));
}

TEST(TextConversion, MalformedBuffersAndSchemas)
{
    std::string Text;
    ISchema const NoElement = Scalar(ISchema::EList);
    // A count of 1 with a byte after it, so the failures below come from the missing element
    // schema and not from missing data.
    TBytes const Count = VValueBytes().Put<std::uint32_t>(1).Put<std::uint8_t>(0).m_Bytes;
    EXPECT_FALSE(ZEL::IO::BinaryToJSON(Count, NoElement, Text, EJSONBinaryValues));
    EXPECT_FALSE(ZEL::IO::BinaryToJSON(Count, NoElement, Text, EJSONBinaryNamedCounts));
    EXPECT_FALSE(ZEL::IO::ValidateBinary(Count, NoElement));
    TBytes Parsed;
    EXPECT_FALSE(Parse("[1]", NoElement, false, Parsed));
    // Void has no values, so even an empty buffer is not one.
    EXPECT_FALSE(ZEL::IO::ValidateBinary(TBytes{}, Scalar(ISchema::EVoid)));

    // A string count beyond the data, and a huge count of empty elements.
    EXPECT_FALSE(ZEL::IO::BinaryToJSON(VValueBytes().Put<std::uint32_t>(0xFFFFFFFF).m_Bytes, Scalar(ISchema::EString),
                                       Text, EJSONBinaryValues));
    ISchema const Empties = ListOf(Composite(ISchema::ETuple, {}));
    TBytes const Huge = VValueBytes().Put<std::uint32_t>(0xFFFFFFFF).m_Bytes;
    // Empty tuples take no bytes, so a count of 4294967295 needs no data after it and is valid.
    // Written as text, each element would take at least two characters, over 8 GB in all, so the
    // writer refuses what the validation below accepts.
    EXPECT_FALSE(ZEL::IO::BinaryToJSON(Huge, Empties, Text, EJSONBinaryValues));
    EXPECT_TRUE(ZEL::IO::ValidateBinary(Huge, Empties));
    // A small count of the same empty elements is written normally.
    EXPECT_EQ(ToJSON(VValueBytes().Put<std::uint32_t>(2).m_Bytes, Empties, EJSONBinaryValues), "[[],[]]");
}

// A handful of schemas covering every type.
std::vector<ISchema> RoundTripSchemas()
{
    std::vector<ISchema::TSubSchema> Scalars;
    // Runs over the enumerators from EBool to EString by number, so they must follow one another
    // without gaps that are no scalar type.
    for (int Type = ISchema::EBool; Type <= ISchema::EString; ++Type)
    {
        Scalars.push_back({"m" + std::to_string(Type), Scalar(static_cast<ISchema::EType>(Type))});
    }
    // The enumerations use the ends of their storage: 0 and 255 in one byte, 65535 in two, and in
    // four bytes a negative number, which is kept with its sign.
    ISchema const Enum8 = EnumOf(ISchema::EEnum8, {{"Zero", 0}, {"Max", 255}});
    ISchema const Enum16 = EnumOf(ISchema::EEnum16, {{"A", 7}, {"B", 65535}});
    ISchema const Enum32 = EnumOf(ISchema::EEnum32, {{"Neg", -5}, {"Big", 1 << 30}});
    ISchema const Point = Named({{"x", Scalar(ISchema::EFloat32)}, {"label", Scalar(ISchema::EString)}});
    return {
        Named(Scalars),
        Named({{"e8", Enum8}, {"e16", Enum16}, {"e32", Enum32}, {"arr", ArrayOf(Scalar(ISchema::EInt16), 3)}}),
        Named({{"points", ListOf(Point)},
               {"tuple", Composite(ISchema::ETuple, {{"", Scalar(ISchema::EBool)}, {"", ListOf(Scalar(ISchema::EString))}})},
               {"grid", ArrayOf(ListOf(Enum32), 2)},
               {"empty", Composite(ISchema::ETuple, {})}}),
        Named({{"nested", Named({{"deep", Named({{"v", Scalar(ISchema::EFloat64)}, {"s", Scalar(ISchema::EString)}})}})},
               {"strings", ArrayOf(Scalar(ISchema::EString), 2)}}),
    };
}

TEST(TextConversion, RandomValuesRoundTrip)
{
    std::vector<ISchema> const Schemas = RoundTripSchemas();
    // The fixed seed gives the same values on every run, so a failing schema and round can be
    // repeated.
    VRandomValues Random(22, false);
    for (std::size_t s = 0; s < Schemas.size(); ++s)
    {
        for (int Round = 0; Round < 300; ++Round)
        {
            SCOPED_TRACE("schema " + std::to_string(s) + " round " + std::to_string(Round));
            VValueBytes Value;
            Random.Append(Schemas[s], Value);
            TBytes const& rBytes = Value.m_Bytes;
            ASSERT_TRUE(ZEL::IO::ValidateBinary(rBytes, Schemas[s]));
            // A value must use up the buffer exactly. One byte more or one byte less makes it
            // invalid. Each of these schemas gives at least one byte, so size() - 1 cannot wrap
            // round.
            TBytes Longer = rBytes;
            Longer.push_back(0);
            EXPECT_FALSE(ZEL::IO::ValidateBinary(Longer, Schemas[s]));
            EXPECT_FALSE(ZEL::IO::ValidateBinary(rBytes.data(), rBytes.size() - 1, Schemas[s]));

            // Counts mode is left out because it drops the contents of containers and cannot be
            // read back.
            for (auto Mode : {EJSONBinaryValues, EJSONBinaryNamed})
            {
                TBytes Back;
                std::string const Text = ToJSON(rBytes, Schemas[s], Mode);
                ASSERT_TRUE(Parse(Text, Schemas[s], false, Back)) << Text;
                ASSERT_EQ(Back, rBytes) << Text;
            }
            TBytes Back;
            // Quoted, so that commas and quotes inside random strings do not end them early.
            std::string const Plain = ToPlain(rBytes, Schemas[s], true);
            ASSERT_TRUE(Parse(Plain, Schemas[s], true, Back)) << Plain;
            ASSERT_EQ(Back, rBytes) << Plain;
        }
    }
}

// Every JSON text written (values in each JSON mode, schemas in each mode) parses with Python's json
// module and gives the same values.
TEST(TextConversion, PythonReadsTheJSONTexts)
{
    // Reads lines in pairs, the JSON text and then a Python expression for the same value.
    // Decoding as latin-1 turns each byte into one character, so bytes above 127 survive. Types
    // are compared as well, because True == 1 in Python, and so is the order of the keys. A
    // Float32 is compared after packing it to four bytes, as its short text names a slightly
    // different double.
    std::string const Script = R"PY(
import json, struct, sys
def F32(x): return ('f32', struct.pack('<f', x))
def same(a, b):
    if isinstance(b, tuple): return isinstance(a, float) and struct.pack('<f', a) == b[1]
    if isinstance(b, float): return isinstance(a, float) and (a == b or (a != a and b != b))
    if isinstance(b, bool) or isinstance(a, bool): return a is b
    if isinstance(b, list): return isinstance(a, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(b, dict): return isinstance(a, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in b)
    return a == b and type(a) == type(b)
lines = open(sys.argv[1], 'rb').read().split(b'\n')
bad = 0
for text, expected in zip(lines[0::2], lines[1::2]):
    try:
        ok = same(json.loads(text.decode('latin-1')), eval(expected.decode()))
    except Exception as e:
        ok = False
    if not ok:
        bad += 1
        print('mismatch:', text[:200], expected[:200])
print('checked', len(lines) // 2)
sys.exit(1 if bad else 0)
)PY";
    std::string const Dir = ::testing::TempDir();
    // The process id keeps runs at the same time from overwriting each other's files.
    std::string const ScriptPath = Dir + "json_check_" + std::to_string(::getpid()) + ".py";
    std::string const CasesPath = Dir + "json_cases_" + std::to_string(::getpid()) + ".txt";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(ScriptPath) << Script;
    std::ofstream Cases(CasesPath, std::ios::binary);

    std::vector<ISchema> const Schemas = RoundTripSchemas();
    VRandomValues Random(7, true);
    for (ISchema const& rSchema : Schemas)
    {
        for (int Round = 0; Round < 50; ++Round)
        {
            VValueBytes Value;
            Random.Append(rSchema, Value);
            for (auto Mode : {EJSONBinaryValues, EJSONBinaryNamed})
            {
                // Each case is two lines. That works because line breaks within strings are
                // escaped and so cannot split a text. The named form has to give a dict and the
                // values form a list, so the literal is told which one it is.
                Cases << ToJSON(Value.m_Bytes, rSchema, Mode) << '\n'
                      << VPythonLiteral(Value.m_Bytes, Mode == EJSONBinaryNamed).Of(rSchema) << '\n';
            }
        }
    }
    // Counts mode: the lists become their counts.
    TBytes const Counted = VValueBytes().Put<std::uint32_t>(2).Put<std::uint16_t>(1).Put<std::uint16_t>(2).m_Bytes;
    Cases << ToJSON(Counted, Named({{"l", ListOf(Scalar(ISchema::EUInt16))}}), EJSONBinaryNamedCounts) << "\n{'l':[2]}\n";

    // Schemas in each mode, with every byte in their texts.
    ISchema Odd = Named({{"a", EnumOf(ISchema::EEnum8, {{"x\x01\"\\\xff", -1}})}}, {{"\t", "\x7f"}}, "T\b\f");
    Odd.m_Docs = {"\r\n\x1f\x80"};
    Odd.m_Count = 3;
    for (ISchema const& rSchema : {Odd, Schemas[2], ISchema()})
    {
        // The Python value of a schema's text; i_bNonDefault leaves out the fields a default schema has.
        auto Literal = [](ISchema const& i_rSchema, auto const& i_rSelf, bool i_bNamed, bool i_bCounts,
                          bool i_bNonDefault) -> std::string {
            auto Text = [](std::string const& i_rText) { return VPythonLiteral::Bytes(i_rText); };
            auto List = [&](auto const& i_rList, auto i_Element) {
                // Returns before any element is visited, so in counts mode the sub-schemas are not
                // descended into.
                if (i_bCounts)
                    return "[" + std::to_string(i_rList.size()) + "]";
                std::string Out = "[";
                // A comma follows every element, the last one too, which Python allows in a list.
                for (auto const& rElement : i_rList)
                    Out += i_Element(rElement) + ",";
                return Out + "]";
            };
            // Values, Names and Defaults are matched by index, and their order is also the order
            // in which the fields are written. A new field needs an entry in all three at the same
            // place.
            std::vector<std::string> const Values = {
                Text(ZEL::Enum::ValueToName(i_rSchema.m_Type, "Unspecified")),
                Text(ZEL::Enum::ValueToName(i_rSchema.m_Role, "Unspecified")),
                std::to_string(i_rSchema.m_Detail),
                std::to_string(i_rSchema.m_Count),
                Text(i_rSchema.m_TypeName),
                List(i_rSchema.m_EnumValues, [&](auto const& e) { return "[" + Text(e.first) + "," + std::to_string(e.second) + "]"; }),
                List(i_rSchema.m_SubSchemas, [&](auto const& e) { return "[" + Text(e.first) + "," + i_rSelf(e.second, i_rSelf, i_bNamed, i_bCounts, i_bNonDefault) + "]"; }),
                List(i_rSchema.m_Docs, [&](auto const& e) { return Text(e); }),
                List(i_rSchema.m_History, [&](auto const& e) { return "[" + Text(e.first) + "," + Text(e.second) + "]"; }),
            };
            char const* const Names[] = {"Type", "Role", "Detail", "Count", "TypeName", "EnumValues", "SubSchemas", "Docs", "History"};
            std::vector<std::string> const Defaults = {Text("Void"), Text("Value"), "0", "0", Text(""), "[]", "[]", "[]", "[]"};
            std::string Out = i_bNamed ? "{" : "[";
            for (std::size_t i = 0; i < Values.size(); ++i)
                if (!i_bNonDefault || Values[i] != Defaults[i])
                    Out += (i_bNamed ? "'" + std::string(Names[i]) + "':" : std::string()) + Values[i] + ",";
            return Out + (i_bNamed ? "}" : "]");
        };
        for (auto Mode : {ZEL::IO::EJSONValues, ZEL::IO::EJSONNamed, ZEL::IO::EJSONNamedNonDefault, ZEL::IO::EJSONCounts})
        {
            std::string Text;
            ZEL::IO::WriteJSON(Text, rSchema, Mode);
            bool const bNamed = Mode == ZEL::IO::EJSONNamed || Mode == ZEL::IO::EJSONNamedNonDefault;
            Cases << Text << '\n'
                  << Literal(rSchema, Literal, bNamed, Mode == ZEL::IO::EJSONCounts, Mode == ZEL::IO::EJSONNamedNonDefault)
                  << '\n';
        }
    }
    // Flushes the cases to disk; without it Python could find the last ones missing.
    Cases.close();

    // Error output is joined to the normal output, so a Python failure shows in the test message.
    std::string const Command = "/usr/bin/python3 " + ScriptPath + " " + CasesPath + " 2>&1";
    std::FILE* pPipe = ::popen(Command.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string Output;
    char Buffer[512];
    // Reads until the script closes its output, before pclose waits for it to end.
    while (std::fgets(Buffer, sizeof(Buffer), pPipe) != nullptr)
    {
        Output += Buffer;
    }
    int const Status = ::pclose(pPipe);
    // The script exits with 1 after any mismatch, which makes the status non-zero.
    EXPECT_EQ(Status, 0) << Output;
    // 4 schemas with 50 rounds in 2 modes give 400 cases, the counts case 1, and 3 schemas in 4
    // modes 12: 413. The number guards against cases lost before the comparison, and has to change
    // with the schemas, rounds or modes.
    EXPECT_NE(Output.find("checked 413"), std::string::npos) << Output;
    std::remove(ScriptPath.c_str());
    std::remove(CasesPath.c_str());
}
}
