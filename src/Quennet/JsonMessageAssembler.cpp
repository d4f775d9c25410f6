#include "src/Quennet/JsonMessageAssembler.h"

namespace IMU
{
    void JsonMessageAssembler::Reset()
    {
        m_Text.clear();
        m_FrameCount = 0;
        m_ReceivedBytes = 0;
        m_bOversized = false;
    }

    void JsonMessageAssembler::AddFrame(void const* i_pData, std::size_t i_Size)
    {
        if (m_FrameCount++ == 0)
        {
            return;
        }
        m_ReceivedBytes += i_Size;
        if (m_bOversized || m_ReceivedBytes > s_MaxTextBytes)
        {
            m_bOversized = true;
            std::string().swap(m_Text);
            return;
        }
        m_Text.append(static_cast<char const*>(i_pData), i_Size);
    }
}
