/*
 * Collects a message frame by frame, with the frame count telling the topic from the text. Reset
 * must come before each new message, as nothing else clears the counters or the oversized flag.
 */
#include "src/Quennet/JsonMessageAssembler.h"

#include <algorithm>

namespace IMU
{
    namespace
    {
        // A text buffer larger than this is released at the next message rather than kept for reuse.
        constexpr std::size_t s_KeptCapacity = std::size_t{64} << 10;
    }

    void JsonMessageAssembler::Reset()
    {
        if (m_Text.capacity() > s_KeptCapacity)
        {
            // Swapping with an empty string frees the buffer, which clear() alone would keep.
            std::string().swap(m_Text);
        }
        m_Text.clear();
        m_Topic.clear();
        m_TopicBytes = 0;
        m_FrameCount = 0;
        m_ReceivedBytes = 0;
        m_bOversized = false;
    }

    void JsonMessageAssembler::AddFrame(void const* i_pData, std::size_t i_Size)
    {
        if (m_FrameCount++ == 0)
        {
            // The full length is kept beside the cut topic, so a 300-byte topic never equals a
            // 255-byte one with the same start.
            m_TopicBytes = i_Size;
            m_Topic.assign(static_cast<char const*>(i_pData), std::min(i_Size, s_MaxTopicBytes));
            return;
        }
        m_ReceivedBytes += i_Size;
        if (m_bOversized || m_ReceivedBytes > s_MaxTextBytes)
        {
            // The flag is sticky, so a later frame cannot start the text afresh from its middle.
            m_bOversized = true;
            std::string().swap(m_Text);
            return;
        }
        m_Text.append(static_cast<char const*>(i_pData), i_Size);
    }

    bool JsonMessageAssembler::HasTopic(std::string_view i_Topic) const
    {
        return m_FrameCount > 0 && m_TopicBytes == i_Topic.size() && m_Topic == i_Topic;
    }
}
