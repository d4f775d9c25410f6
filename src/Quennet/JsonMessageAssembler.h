// Gathers the frames of one incoming message: the first frame is its topic,
// the others are appended in order into its JSON text, and a text over the
// size bound is refused. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace IMU
{
    class JsonMessageAssembler
    {
    public:
        // Largest JSON text accepted in one message: the largest real request
        // is a few tens of kilobytes.
        static constexpr std::size_t s_MaxTextBytes = std::size_t{1} << 20;
        // Longest topic kept; a longer one equals no topic the service uses.
        static constexpr std::size_t s_MaxTopicBytes = 255;

        // Starts a new message; memory held for a large one is given back.
        void Reset();
        // Adds the message's next frame (the first one being the topic).
        void AddFrame(void const* i_pData, std::size_t i_Size);

        // True when the message's first frame is exactly the topic.
        bool HasTopic(std::string_view i_Topic) const;
        // The first frame, cut to s_MaxTopicBytes.
        std::string const& Topic() const { return m_Topic; }
        // True once the JSON frames together exceed s_MaxTextBytes; the text
        // is then empty and stays so until Reset.
        bool Oversized() const { return m_bOversized; }
        // Bytes of the JSON frames received, the refused ones included.
        std::size_t ReceivedBytes() const { return m_ReceivedBytes; }
        std::string const& Text() const { return m_Text; }

    private:
        std::string m_Topic;
        std::size_t m_TopicBytes = 0;
        std::string m_Text;
        std::size_t m_FrameCount = 0;
        std::size_t m_ReceivedBytes = 0;
        bool m_bOversized = false;
    };
}
