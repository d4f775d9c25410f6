// Gathering one message's frames into its JSON text, and the size bound.
#include "src/Quennet/JsonMessageAssembler.h"

#include <gtest/gtest.h>

#include <string>

namespace IMU
{
    namespace
    {
        // The length is passed beside the pointer, so a frame with a zero byte inside, such as the
        // eight-byte topic tried below, arrives whole.
        void Add(JsonMessageAssembler& io_rAssembler, std::string const& i_rFrame)
        {
            io_rAssembler.AddFrame(i_rFrame.data(), i_rFrame.size());
        }

        // The first frame after Reset is the topic and adds nothing to the text. Later frames are
        // appended as they are, so a JSON text may be split at any byte and an empty frame changes
        // nothing.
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
            // Only the frames after the topic count: 5 bytes, then 0, then 4.
            EXPECT_EQ(Assembler.ReceivedBytes(), 9u);
            EXPECT_FALSE(Assembler.Oversized());

            // The same object takes the next message: after Reset the next frame is a topic again
            // and the old text is gone.
            Assembler.Reset();
            Add(Assembler, "IMUZARP");
            Add(Assembler, "{}");
            EXPECT_EQ(Assembler.Text(), "{}");
        }

        TEST(JsonMessageAssemblerTest, TheTopicMustMatchWhole)
        {
            JsonMessageAssembler Assembler;
            Assembler.Reset();
            EXPECT_FALSE(Assembler.HasTopic("")); // no frame yet
            struct Case
            {
                std::string m_Topic;
                bool m_bMatches;
            };
            std::string const Long(JsonMessageAssembler::s_MaxTopicBytes, 'T');
            for (Case const& rCase : {Case{"IMUZARP", true}, Case{"IMUZARPX", false}, Case{"IMUZAR", false},
                                      Case{"", false}, Case{std::string("IMUZARP\0", 8), false}})
            {
                Assembler.Reset();
                Add(Assembler, rCase.m_Topic);
                Add(Assembler, "{}");
                EXPECT_EQ(Assembler.HasTopic("IMUZARP"), rCase.m_bMatches) << rCase.m_Topic;
                EXPECT_EQ(Assembler.Topic(), rCase.m_Topic);
            }
            // A topic is kept up to its bound; a longer one matches no topic, even one equal to its start.
            Assembler.Reset();
            Add(Assembler, Long);
            EXPECT_TRUE(Assembler.HasTopic(Long));
            Assembler.Reset();
            Add(Assembler, Long + "T");
            // The kept part equals Long byte for byte, so HasTopic cannot answer from the kept
            // bytes alone; that the topic was longer has to be remembered too.
            EXPECT_EQ(Assembler.Topic(), Long);
            EXPECT_FALSE(Assembler.HasTopic(Long));
        }

        TEST(JsonMessageAssemblerTest, TextOverTheBoundIsRefusedUntilReset)
        {
            std::size_t const Bound = JsonMessageAssembler::s_MaxTextBytes;
            EXPECT_EQ(Bound, 1024u * 1024);
            std::string const Half(Bound / 2, 'x');

            JsonMessageAssembler Assembler;
            Assembler.Reset();
            Add(Assembler, "IMUZARP");
            Add(Assembler, Half);
            Add(Assembler, Half);
            // The bound is inclusive: two halves of 524288 bytes fill it exactly and are still
            // accepted.
            EXPECT_FALSE(Assembler.Oversized());
            EXPECT_EQ(Assembler.Text().size(), Bound);

            // One byte more discards the whole text, not just the excess, so no cut JSON is ever
            // handed on.
            Add(Assembler, "y");
            EXPECT_TRUE(Assembler.Oversized());
            EXPECT_EQ(Assembler.Text(), "");
            Add(Assembler, "z");
            EXPECT_TRUE(Assembler.Oversized());
            EXPECT_EQ(Assembler.Text(), "");
            // Refused bytes are still counted, here the "y" and the "z", so the count tells how
            // large the message really was.
            EXPECT_EQ(Assembler.ReceivedBytes(), Bound + 2);

            Assembler.Reset();
            EXPECT_FALSE(Assembler.Oversized());
            Add(Assembler, "IMUZARP");
            Add(Assembler, "{}");
            EXPECT_EQ(Assembler.Text(), "{}");
        }
    }
}
