// Gathers the frames of one incoming message into its JSON text: the first
// frame (the topic) is dropped, the others are appended in order, and a text
// over the size bound is refused. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

namespace IMU
{
    class JsonMessageAssembler
    {
    public:
        // Largest JSON text accepted in one message.
        static constexpr std::size_t s_MaxTextBytes = std::size_t{16} << 20;

        // Starts a new message.
        void Reset();
        // Adds the message's next frame (the first one being the topic).
        void AddFrame(void const* i_pData, std::size_t i_Size);

        // True once the JSON frames together exceed s_MaxTextBytes; the text
        // is then empty and stays so until Reset.
        bool Oversized() const { return m_bOversized; }
        // Bytes of the JSON frames received, the refused ones included.
        std::size_t ReceivedBytes() const { return m_ReceivedBytes; }
        std::string const& Text() const { return m_Text; }

    private:
        std::string m_Text;
        std::size_t m_FrameCount = 0;
        std::size_t m_ReceivedBytes = 0;
        bool m_bOversized = false;
    };
}
