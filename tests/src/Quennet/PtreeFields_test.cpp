// Typed request field readers: whole-text conversion, defaults kept on failure, and the log lines.
#include "src/Quennet/PtreeFields.h"
#include "src/Quennet/JsonText.h"

#include "ZmqTestSupport.h"

#include <gtest/gtest.h>


namespace IMU
{
    namespace
    {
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
            std::shared_ptr<ZmqTest::LogRecorder> m_pLog = ZmqTest::LogRecorder::Install();
        };

        TEST_F(PtreeFieldsTest, NumbersConvertFromStringsAndJsonNumbersAlike)
        {
            boost::property_tree::ptree const Tree =
                Request(R"({"a": "12", "b": 12, "c": " 7 ", "d": "-3", "e": "18446744073709551615", "f": "2.5e1"})");
            std::uint32_t U = 0;
            EXPECT_TRUE(GetFromPtree(Tree, "a", U));
            EXPECT_EQ(U, 12u);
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
            EXPECT_FALSE(GetFromPtree(Tree, "word", B));
            EXPECT_FALSE(GetFromPtree(Tree, "b", B));
            EXPECT_TRUE(B);
            std::vector<std::string> const Logged = Errors();
            ASSERT_EQ(Logged.size(), 10u);
            EXPECT_EQ(Logged[0].rfind("Value for key 'digits' could not be translated to type '", 0), 0u) << Logged[0];
            EXPECT_NE(Logged[0].find("' in JSON string '{\"digits\":\"12ab\""), std::string::npos) << Logged[0];
        }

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
            EXPECT_EQ(Logged[0], "Could not locate key 'list' in JSON string '{\"x\":\"1\"}\n'");
            EXPECT_EQ(Logged[1], "Could not locate sub-tree 'sensors' in JSON string '{\"x\":\"1\"}\n'");
        }

        TEST_F(PtreeFieldsTest, BoolsTextsListsAndSubTrees)
        {
            boost::property_tree::ptree const Tree = Request(
                R"({"t": "true", "f": false, "one": 1, "zero": "0", "s": "any text", "l": [1, "2.5", 3],
                    "bad": [1, "x", 3], "sensors": [{"serial_number": "4"}]})");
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
            EXPECT_FALSE(GetFromPtree(Tree, "bad", Partial));
            EXPECT_EQ(Partial, (std::vector<double>{1.0})); // the values before the bad one stay
            boost::property_tree::ptree Sensors;
            ASSERT_TRUE(GetSubPtree(Tree, "sensors", Sensors));
            ASSERT_EQ(Sensors.size(), 1u);
            std::uint32_t Serial = 0;
            EXPECT_TRUE(GetFromPtree(Sensors.front().second, "serial_number", Serial));
            EXPECT_EQ(Serial, 4u);
        }
    }
}
