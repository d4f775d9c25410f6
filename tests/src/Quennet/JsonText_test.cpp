// The JSON text's pre-scan (values and depth counted before any tree is
// built), the bound it enforces, the kinds of values it keeps beside the
// tree, and the writer's UTF-8 repair.
#include "src/Quennet/JsonText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace IMU
{
    namespace
    {
        // A text of i_Count values: an object holding an array of i_Count - 2
        // numbers (the object and the array count too).
        std::string TextOfValues(std::size_t i_Count)
        {
            // The object and the array are two values already, so the loop starts at 2: a count of
            // 4 gives {"zmqRequest":[0,0]}. A count below 2 still gives those two values.
            std::string Text = "{\"zmqRequest\":[";
            for (std::size_t Index = 2; Index < i_Count; ++Index)
            {
                Text += Index == 2 ? "0" : ",0";
            }
            return Text + "]}";
        }

        // Every object, array, string, number and literal is one value, and depth is the number of
        // objects and arrays open at once, so a lone string has depth 0. In
        // {"a":["b",{"c":"d","e":[]}]} the values are the outer object, its array, "b", the inner
        // object, "d" and the empty array, which makes 6, and the last array is open inside three
        // others, which makes depth 4.
        TEST(JsonTextScanTest, CountsValuesButNotMemberNames)
        {
            struct Case
            {
                char const* m_pText;
                std::size_t m_Values;
                std::size_t m_Depth;
            };
            for (Case const& rCase : {
                     Case{"", 0, 0},
                     Case{"{}", 1, 1},
                     Case{"[]", 1, 1},
                     Case{"\"text\"", 1, 0},
                     Case{"{\"a\":\"b\"}", 2, 1},
                     Case{"{\"a\":1,\"b\":true,\"c\":null}", 4, 1},
                     Case{" { \"a\" : [ 1 , -2.5e3 , \"x\" ] , \"b\" : { } } ", 6, 2},
                     Case{"[[],[[]],{}]", 5, 3},
                     Case{"{\"a\":[\"b\",{\"c\":\"d\",\"e\":[]}]}", 6, 4},
                     // Brackets, commas, colons and quotes inside strings count nothing.
                     Case{"{\"[{,:\":\"]},\\\"[{\"}", 2, 1},
                     Case{"[\"\\\\\",\"\\\\\"]", 3, 1},
                 })
            {
                // The last case holds two strings of one escaped backslash each. A scan that took
                // the second backslash as escaping the closing quote would run on into the next
                // string and miss a value.
                JsonTextShape const Shape = ScanJsonText(rCase.m_pText);
                EXPECT_EQ(Shape.m_Values, rCase.m_Values) << rCase.m_pText;
                EXPECT_EQ(Shape.m_Depth, rCase.m_Depth) << rCase.m_pText;
                EXPECT_FALSE(Shape.TooManyValues() || Shape.TooDeep()) << rCase.m_pText;
            }
        }

        TEST(JsonTextScanTest, StopsOnePastEitherBound)
        {
            // The scan gives up at the first value past the bound, so the count ends at the bound
            // plus one and not at a million. A count from a refused text therefore says only that
            // there were too many.
            JsonTextShape const Many = ScanJsonText(TextOfValues(1000000));
            EXPECT_TRUE(Many.TooManyValues());
            EXPECT_EQ(Many.m_Values, s_MaxJsonValues + 1);
            std::vector<JsonKind> Kinds;
            EXPECT_EQ(ScanJsonText(TextOfValues(1000000), &Kinds).m_Values, s_MaxJsonValues + 1);
            // The value that breaks the bound is counted but its kind is not stored, so the list
            // of kinds never outgrows the bound.
            EXPECT_EQ(Kinds.size(), s_MaxJsonValues);
            // Each bracket is a value as well as a level. The depth bound is the smaller one and
            // stops the scan first, which is why the value count stays within its own bound. The
            // brackets are never closed, and the scan reports the depth all the same.
            JsonTextShape const Deep = ScanJsonText(std::string(100000, '['));
            EXPECT_TRUE(Deep.TooDeep());
            EXPECT_EQ(Deep.m_Depth, s_MaxJsonDepth + 1);
            EXPECT_FALSE(Deep.TooManyValues());
        }

        TEST(JsonTextParseTest, OnlyARealByteOrderMarkIsSkippedAndTheCountAgrees)
        {
            boost::property_tree::ptree Tree;
            JsonParseError Error;
            std::string const Marked = "\xEF\xBB\xBF{\"zmqRequest\": \"CONNECT\"}";
            // The three bytes of the mark are no value: only the object and its string count.
            EXPECT_EQ(ScanJsonText(Marked).m_Values, 2u);
            ASSERT_TRUE(ParseJsonText(Marked, Tree, Error)) << Error.m_Description;
            EXPECT_EQ(Tree.get<std::string>("zmqRequest"), "CONNECT");
            // The parser alone would skip "\xEF[[" and read the number that follows.
            EXPECT_FALSE(ParseJsonText("\xEF[[   1  ", Tree, Error));
            // Two of the mark's three bytes are not a mark, so the text is refused although a
            // valid object follows.
            EXPECT_FALSE(ParseJsonText("\xEF\xBB{}", Tree, Error));
        }

        // The tree holds [], {} and "" as one empty node, and {"": x} as [x]; the kinds tell them apart, each
        // found at its node by the tree's own readers' rule (the first member of a name).
        TEST(JsonTextParseTest, KeepsTheKindsThatTheTreeLoses)
        {
            using K = JsonKind;
            JsonDocument Document;
            JsonParseError Error;
            ASSERT_TRUE(ParseJsonText("\xEF\xBB\xBF{\"a\":[],\"b\":{},\"c\":\"\",\"d\":[{\"x\":[1],\"x\":\"y\"},{\"\":2}],"
                                      "\"e\":-1.5,\"f\":true,\"g\":null,\"h\":\"1\"}",
                                      Document, Error))
                << Error.m_Description;
            // There is one kind per value, in the order the values begin in the text, a parent
            // before its children; member names get no entry. After the root, a, b and c, the
            // array d takes seven entries: itself, the first object with [1], 1 and "y", then the
            // second object with 2.
            EXPECT_EQ(Document.m_Kinds, (std::vector<K>{K::Object, K::Array, K::Object, K::String, K::Array, K::Object,
                                                        K::Array, K::Number, K::String, K::Object, K::Number,
                                                        K::Number, K::Literal, K::Literal, K::String}));
            JsonValue const Root(Document);
            EXPECT_EQ(Root.Kind(), K::Object);
            // The value refers to the document's own tree and holds no copy, so the document must
            // outlive every JsonValue made from it.
            EXPECT_EQ(&Root.Tree(), &Document.m_Tree);
            struct Case
            {
                char const* m_pName;
                JsonKind m_Kind;
            };
            for (Case const& rCase : {Case{"a", K::Array}, Case{"b", K::Object}, Case{"c", K::String},
                                      Case{"d", K::Array}, Case{"e", K::Number}, Case{"f", K::Literal},
                                      Case{"g", K::Literal}, Case{"h", K::String}})
            {
                std::optional<JsonValue> const Member = Root.Member(rCase.m_pName);
                ASSERT_TRUE(Member) << rCase.m_pName;
                EXPECT_EQ(Member->Kind(), rCase.m_Kind) << rCase.m_pName;
                // The addresses are compared because the contents would prove little: the nodes of
                // a, b and c are equal, and a kind paired with the wrong one of them would go
                // unnoticed.
                EXPECT_EQ(&Member->Tree(), &Document.m_Tree.get_child(rCase.m_pName)) << rCase.m_pName;
            }
            // The name x occurs only inside d; Member looks at direct members and does not search
            // deeper.
            EXPECT_FALSE(Root.Member("x"));
            EXPECT_EQ(Root.Children().size(), 8u);
            std::vector<JsonValue> const Elements = Root.Member("d")->Children();
            ASSERT_EQ(Elements.size(), 2u);
            // Of the two members named x the first wins, so the kind is Array and not String.
            std::optional<JsonValue> const X = Elements[0].Member("x");
            ASSERT_TRUE(X);
            EXPECT_EQ(X->Kind(), K::Array);
            EXPECT_EQ(X->Children().at(0).Kind(), K::Number);
            // To reach this kind the reader has to step over the first element and all below it,
            // four entries in all: the object, its array, the number and the string.
            EXPECT_EQ(Elements[1].Kind(), K::Object);
            EXPECT_EQ(Elements[1].Member("")->Kind(), K::Number);
            // In the tree the elements of d have empty names, so a lookup by name alone would find
            // the first one. The kind is what rules it out.
            EXPECT_FALSE(Root.Member("d")->Member("")); // an array has no members
            EXPECT_FALSE(Root.Member("c")->Member(""));

            // A text that does not parse leaves the document as it was.
            EXPECT_FALSE(ParseJsonText("{\"a\":[}", Document, Error));
            // Both sizes are still those of the first parse: tree and kinds change together or not
            // at all.
            EXPECT_EQ(Document.m_Kinds.size(), 15u);
            EXPECT_EQ(Document.m_Tree.size(), 8u);
        }

        TEST(JsonTextParseTest, RefusesMoreValuesThanTheBoundBeforeBuildingTheTree)
        {
            // The bound itself is allowed, in the scan and in the parser; the first count refused
            // is one more.
            EXPECT_EQ(ScanJsonText(TextOfValues(s_MaxJsonValues)).m_Values, s_MaxJsonValues);
            boost::property_tree::ptree Tree;
            JsonParseError Error;
            ASSERT_TRUE(ParseJsonText(TextOfValues(s_MaxJsonValues), Tree, Error)) << Error.m_Description;
            EXPECT_EQ(Tree.get_child("zmqRequest").size(), s_MaxJsonValues - 2);

            boost::property_tree::ptree Untouched;
            // The marker entry shows that a refused text neither clears the caller's tree nor adds
            // to it.
            Untouched.put("kept", "1");
            // A million values would cost the tree about a gigabyte; refused at the scan.
            for (std::size_t const Count : {s_MaxJsonValues + 1, std::size_t{1000000}})
            {
                EXPECT_FALSE(ParseJsonText(TextOfValues(Count), Untouched, Error)) << Count;
                // The message spells the bound out, so this text has to change together with
                // s_MaxJsonValues.
                EXPECT_EQ(Error.m_Message, "more than 16384 values");
                EXPECT_EQ(Untouched.get<std::string>("kept"), "1");
            }
        }

        // Each byte that cannot be part of a valid sequence is replaced on its own, not each
        // broken sequence as a whole. In E2 82 x the lead byte fails because the third byte is
        // missing, then 82 is left as a stray continuation, so two replacements precede the x.
        TEST(JsonTextUtf8Test, InvalidBytesBecomeReplacementCharactersAndValidOnesStay)
        {
            // These three bytes are U+FFFD in UTF-8. They are valid themselves, so repairing a
            // text twice gives the same result as once.
            std::string const R = "\xEF\xBF\xBD";
            struct Case
            {
                std::string m_In;
                std::string m_Out;
            };
            for (Case const& rCase : {
                     Case{"plain ascii", "plain ascii"},
                     Case{"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
                          "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
                     Case{"fw\xFF\xFE", "fw" + R + R},                  // never valid
                     Case{"\x80x", R + "x"},                              // a stray continuation
                     Case{"\xC3", R},                                     // cut at the end
                     Case{"\xE2\x82x", R + R + "x"},                      // cut in the middle
                     Case{"\xC0\xAF", R + R},                             // overlong '/'
                     Case{"\xE0\x80\xAF", R + R + R},                     // overlong, three bytes
                     Case{"\xED\xA0\x80", R + R + R},                     // a surrogate
                     Case{"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
                     Case{"\xF5\x80", R + R},
                     Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                 })
            {
                std::string Text = rCase.m_In;
                RepairUtf8(Text);
                EXPECT_EQ(Text, rCase.m_Out) << rCase.m_In;
            }
        }

        TEST(JsonTextUtf8Test, WrittenTextIsValidUtf8WhateverTheTreeHolds)
        {
            boost::property_tree::ptree Tree;
            Tree.put("zmqResponse", "SENSOR_CONNECTED");
            Tree.put("firmware", "10.2\xFF\xFE");
            Tree.put("name\x80", "Jos\xC3\xA9");
            std::string Text;
            std::string Error;
            // Invalid bytes do not make the write fail; they are replaced in names as well as in
            // values, while the valid two-byte letter in the last value stays. The text is written
            // on one line and ends with a line break.
            ASSERT_TRUE(WriteJsonText(Tree, Text, Error));
            EXPECT_EQ(Text, "{\"zmqResponse\":\"SENSOR_CONNECTED\",\"firmware\":\"10.2\xEF\xBF\xBD\xEF\xBF\xBD\","
                            "\"name\xEF\xBF\xBD\":\"Jos\xC3\xA9\"}\n");
        }
    }
}
