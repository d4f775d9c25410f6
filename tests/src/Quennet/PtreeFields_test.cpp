// Typed request field readers: whole-text conversion, defaults kept on failure, and the log lines.
#include "src/Quennet/PtreeFields.h"
#include "src/Quennet/JsonText.h"

#include "ZmqTestSupport.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace IMU
{
    namespace
    {
        // The trees come from the real JSON parser, so the readers meet numbers and literals in
        // the form a request has them. EXPECT is used because a gtest ASSERT cannot stand in a
        // function that returns a value.
        boost::property_tree::ptree Request(std::string const& i_rJson)
        {
            boost::property_tree::ptree Tree;
            JsonParseError Error;
            EXPECT_TRUE(ParseJsonText(i_rJson, Tree, Error)) << Error.m_Description;
            return Tree;
        }

        class PtreeFieldsTest : public ::testing::Test
        {
        protected:
            std::vector<std::string> Errors() { return m_pLog->Texts("Quennet", ZEL::ILogCategorised::Error); }
            // The recorder is installed while the fixture is constructed, before the test body
            // runs, so it sees every line the readers log there.
            std::shared_ptr<ZmqTest::LogRecorder> m_pLog = ZmqTest::LogRecorder::Install();
        };

        TEST_F(PtreeFieldsTest, NumbersConvertFromStringsAndJsonNumbersAlike)
        {
            // The tree keeps every value as text, so "12" and 12 look the same to a reader. Blanks
            // around a number are accepted, and e is the largest value 64 unsigned bits can hold.
            boost::property_tree::ptree const Tree =
                Request(R"({"a": "12", "b": 12, "c": " 7 ", "d": "-3", "e": "18446744073709551615", "f": "2.5e1"})");
            std::uint32_t U = 0;
            EXPECT_TRUE(GetFromPtree(Tree, "a", U));
            EXPECT_EQ(U, 12u);
            // Set back to 0, or the check for b would pass on the value left by a.
            U = 0;
            EXPECT_TRUE(GetFromPtree(Tree, "b", U));
            EXPECT_EQ(U, 12u);
            EXPECT_TRUE(GetFromPtree(Tree, "c", U));
            EXPECT_EQ(U, 7u);
            std::int32_t I = 0;
            EXPECT_TRUE(GetFromPtree(Tree, "d", I));
            EXPECT_EQ(I, -3);
            std::uint64_t U64 = 0;
            EXPECT_TRUE(GetFromPtree(Tree, "e", U64));
            EXPECT_EQ(U64, 18446744073709551615ull);
            float F = 0.0f;
            EXPECT_TRUE(GetFromPtree(Tree, "f", F));
            EXPECT_EQ(F, 25.0f);
            EXPECT_TRUE(Errors().empty());
        }

        TEST_F(PtreeFieldsTest, ValuesThatDoNotConvertWholeKeepTheDefaultAndAreLogged)
        {
            boost::property_tree::ptree const Tree = Request(
                R"({"digits": "12ab", "negative": "-1", "big": "4294967296", "fraction": "1.5", "empty": "",
                    "object": {"x": "1"}, "nan": "nan", "word": "yes", "b": "2"})");
            // Each key fails for its own reason: text left over after the number, a sign on an
            // unsigned type, 4294967296 being one more than 32 bits hold, a fraction for an
            // integer, no text at all, and an object, whose node has children but no text of its
            // own. The target keeps its 77 each time, so callers can set a default first and read
            // over it.
            for (char const* pKey : {"digits", "negative", "big", "fraction", "empty", "object"})
            {
                std::uint32_t Value = 77;
                EXPECT_FALSE(GetFromPtree(Tree, pKey, Value)) << pKey;
                EXPECT_EQ(Value, 77u) << pKey;
            }
            std::uint64_t Wide = 77;
            EXPECT_FALSE(GetFromPtree(Tree, "negative", Wide)); // not wrapped to the largest value
            EXPECT_EQ(Wide, 77u);
            float F = 1.0f;
            EXPECT_FALSE(GetFromPtree(Tree, "nan", F));
            bool B = true;
            // Beside the words true and false only 1 and 0 read as a bool; "yes" and "2" are
            // refused rather than taken as true.
            EXPECT_FALSE(GetFromPtree(Tree, "word", B));
            EXPECT_FALSE(GetFromPtree(Tree, "b", B));
            EXPECT_TRUE(B);
            std::vector<std::string> const Logged = Errors();
            // Six keys in the loop, then negative again as 64 bits, nan, word and b make ten. The
            // key negative is logged twice because no FieldLogScope is open here.
            ASSERT_EQ(Logged.size(), 10u);
            // The key and the value, not the request.
            EXPECT_EQ(Logged[0], "Value for key 'digits' could not be translated to type '" +
                                     std::string(typeid(std::uint32_t).name()) + "': '12ab'");
        }

        // A missing plain value may simply be optional, so only the returned false tells of it. A
        // missing list or sub-tree also gets an error line, each with its own wording.
        TEST_F(PtreeFieldsTest, MissingKeysAreQuietForValuesAndLoggedForListsAndSubTrees)
        {
            boost::property_tree::ptree const Tree = Request(R"({"x": "1"})");
            std::string Text = "default";
            std::uint32_t U = 5;
            bool B = true;
            EXPECT_FALSE(GetFromPtree(Tree, "missing", Text));
            EXPECT_FALSE(GetFromPtree(Tree, "missing", U));
            EXPECT_FALSE(GetFromPtree(Tree, "missing", B));
            EXPECT_EQ(Text, "default");
            EXPECT_TRUE(Errors().empty());
            std::vector<double> List;
            boost::property_tree::ptree Sub;
            EXPECT_FALSE(GetFromPtree(Tree, "list", List));
            EXPECT_FALSE(GetSubPtree(Tree, "sensors", Sub));
            std::vector<std::string> const Logged = Errors();
            ASSERT_EQ(Logged.size(), 2u);
            EXPECT_EQ(Logged[0], "Could not locate key 'list'");
            EXPECT_EQ(Logged[1], "Could not locate sub-tree 'sensors'");
        }

        // A value from a request is logged escaped and cut; within one request each key's problem is logged once,
        // so many elements cannot multiply the lines, and the scope's end says how many were left out.
        TEST_F(PtreeFieldsTest, FieldLinesOfOneRequestAreFitForTheLogAndOncePerKey)
        {
            // The part before the x's is 29 bytes long, with the line break and the escape byte
            // counting one each, so the whole value has 3029 bytes.
            std::string const Forged = "1\nInfo:Quennet -> forged \x1b[2J" + std::string(3000, 'x');
            boost::property_tree::ptree Tree;
            Tree.put("serial_number", Forged);
            boost::property_tree::ptree Element;
            Element.put("initial_battery", "bad");
            boost::property_tree::ptree List;
            for (int Index = 0; Index < 100; ++Index)
            {
                // An empty name is how the tree marks a list element, as the parser does for a
                // JSON array.
                List.push_back({"", Element});
            }
            std::uint32_t Serial = 0;
            {
                // The scope gets a block of its own because its end writes the summary line, which
                // must come before the read that follows the block.
                FieldLogScope const Scope;
                EXPECT_FALSE(GetFromPtree(Tree, "serial_number", Serial));
                // The first element logs its line and the other 99 are only counted. The second
                // lookup of recordings below adds one more, which gives the 100 in the summary.
                for (auto const& rElement : List)
                {
                    std::int32_t Battery = 0;
                    EXPECT_FALSE(GetFromPtree(rElement.second, "initial_battery", Battery));
                }
                boost::property_tree::ptree Sub;
                EXPECT_FALSE(GetSubPtree(Tree, "recordings", Sub));
                EXPECT_FALSE(GetSubPtree(Tree, "recordings", Sub));
            }
            EXPECT_FALSE(GetFromPtree(Tree, "serial_number", Serial)); // outside any scope: logged again
            std::vector<std::string> const Logged = Errors();
            std::string const Type = typeid(std::uint32_t).name();
            // The cut is made at 1024 bytes of the original value, not of the escaped text: 29
            // bytes of the start and 995 x's remain. Escaping then makes the shown text a little
            // longer, as the line break takes two characters and the escape byte four. The number
            // in brackets is the full length before the cut.
            std::string const Shown = "1\\nInfo:Quennet -> forged \\x1b[2J" + std::string(1024 - 29, 'x') +
                                      " ... (3029 bytes)";
            // The first four lines belong to the scope, its summary last. The fifth repeats the
            // first in full, since what was already logged is remembered only as long as the scope
            // lives.
            EXPECT_EQ(Logged, (std::vector<std::string>{
                                  "Value for key 'serial_number' could not be translated to type '" + Type + "': '" +
                                      Shown + "'",
                                  "Value for key 'initial_battery' could not be translated to type '" +
                                      std::string(typeid(std::int32_t).name()) + "': 'bad'",
                                  "Could not locate sub-tree 'recordings'",
                                  "100 more field messages of this request not logged",
                                  "Value for key 'serial_number' could not be translated to type '" + Type + "': '" +
                                      Shown + "'"}));
        }

        TEST_F(PtreeFieldsTest, BoolsTextsListsAndSubTrees)
        {
            boost::property_tree::ptree const Tree = Request(
                R"({"t": "true", "f": false, "one": 1, "zero": "0", "s": "any text", "l": [1, "2.5", 3],
                    "bad": [1, "x", 3], "sensors": [{"serial_number": "4"}]})");
            // The expected values alternate from this false on, so a read that reported success
            // without storing anything would fail the next check.
            bool B = false;
            EXPECT_TRUE(GetFromPtree(Tree, "t", B) && B);
            EXPECT_TRUE(GetFromPtree(Tree, "f", B) && !B);
            EXPECT_TRUE(GetFromPtree(Tree, "one", B) && B);
            EXPECT_TRUE(GetFromPtree(Tree, "zero", B) && !B);
            std::string Text;
            EXPECT_TRUE(GetFromPtree(Tree, "s", Text));
            EXPECT_EQ(Text, "any text");
            std::vector<double> List;
            EXPECT_TRUE(GetFromPtree(Tree, "l", List));
            EXPECT_EQ(List, (std::vector<double>{1.0, 2.5, 3.0}));
            std::vector<double> Partial;
            // Unlike a single value, a list is changed even when the read fails: elements are
            // added until one does not convert, and the 3 after it is not read. A caller must
            // check the result before using the list.
            EXPECT_FALSE(GetFromPtree(Tree, "bad", Partial));
            EXPECT_EQ(Partial, (std::vector<double>{1.0})); // the values before the bad one stay
            // Only a list reads as one: a text of numbers or an object of them does not.
            boost::property_tree::ptree const Others =
                Request(R"({"text": "1002,1006", "number": 1005, "object": {"a": 1, "b": 2}, "empty": []})");
            // The first two are nodes with a text of their own and the third has named children; a
            // list has neither.
            for (char const* pKey : {"text", "number", "object"})
            {
                std::vector<double> NotAList;
                EXPECT_FALSE(GetFromPtree(Others, pKey, NotAList)) << pKey;
                EXPECT_TRUE(NotAList.empty()) << pKey;
                boost::property_tree::ptree Sub;
                // GetSubPtree hands out any node that exists, even one that holds only a text, so
                // a caller that wants a list has to ask IsList as well.
                ASSERT_TRUE(GetSubPtree(Others, pKey, Sub));
                EXPECT_FALSE(IsList(Sub)) << pKey;
            }
            std::vector<double> Empty;
            // An empty list is a success with no elements, which a caller can tell from a missing
            // key by the result.
            EXPECT_TRUE(GetFromPtree(Others, "empty", Empty));
            EXPECT_TRUE(Empty.empty());
            EXPECT_TRUE(IsList(Others.get_child("empty")));
            EXPECT_TRUE(IsList(Tree.get_child("sensors")));
            boost::property_tree::ptree Sensors;
            ASSERT_TRUE(GetSubPtree(Tree, "sensors", Sensors));
            ASSERT_EQ(Sensors.size(), 1u);
            std::uint32_t Serial = 0;
            // List elements have no name to look up, so they are reached by position and each one
            // is then read like a request of its own.
            EXPECT_TRUE(GetFromPtree(Sensors.front().second, "serial_number", Serial));
            EXPECT_EQ(Serial, 4u);
        }
    }
}
