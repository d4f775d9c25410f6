// Gathering one message's frames into its JSON text, and the size bound.
#include "src/Quennet/JsonMessageAssembler.h"

#include <gtest/gtest.h>

#include <string>

namespace IMU
{
    namespace
    {
        void Add(JsonMessageAssembler& io_rAssembler, std::string const& i_rFrame)
        {
            io_rAssembler.AddFrame(i_rFrame.data(), i_rFrame.size());
        }

        TEST(JsonMessageAssemblerTest, TopicIsDroppedAndFramesJoined)
        {
            JsonMessageAssembler Assembler;
            Assembler.Reset();
            Add(Assembler, "IMUZARP");
            EXPECT_EQ(Assembler.Text(), "");
            Add(Assembler, "{\"a\":");
            Add(Assembler, "");
            Add(Assembler, "\"b\"}");
            EXPECT_EQ(Assembler.Text(), "{\"a\":\"b\"}");
            EXPECT_EQ(Assembler.ReceivedBytes(), 9u);
            EXPECT_FALSE(Assembler.Oversized());

            Assembler.Reset();
            Add(Assembler, "IMUZARP");
            Add(Assembler, "{}");
            EXPECT_EQ(Assembler.Text(), "{}");
        }

        TEST(JsonMessageAssemblerTest, TextOverTheBoundIsRefusedUntilReset)
        {
            std::size_t const Bound = JsonMessageAssembler::s_MaxTextBytes;
            EXPECT_EQ(Bound, 16u * 1024 * 1024);
            std::string const Half(Bound / 2, 'x');

            JsonMessageAssembler Assembler;
            Assembler.Reset();
            Add(Assembler, "IMUZARP");
            Add(Assembler, Half);
            Add(Assembler, Half);
            EXPECT_FALSE(Assembler.Oversized());
            EXPECT_EQ(Assembler.Text().size(), Bound);

            Add(Assembler, "y");
            EXPECT_TRUE(Assembler.Oversized());
            EXPECT_EQ(Assembler.Text(), "");
            Add(Assembler, "z");
            EXPECT_TRUE(Assembler.Oversized());
            EXPECT_EQ(Assembler.Text(), "");
            EXPECT_EQ(Assembler.ReceivedBytes(), Bound + 2);

            Assembler.Reset();
            EXPECT_FALSE(Assembler.Oversized());
            Add(Assembler, "IMUZARP");
            Add(Assembler, "{}");
            EXPECT_EQ(Assembler.Text(), "{}");
        }
    }
}
