// A test stream over a byte vector that counts its calls and fails chosen ones.
#pragma once

#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

namespace IOInterfaceTest
{
class VScriptedStream
{
public:
    explicit VScriptedStream(std::vector<unsigned char> i_Input = {}) : m_Input(std::move(i_Input)) {}

    // The call numbers (from 0, reads and writes counted separately) that fail.
    std::set<std::size_t> m_FailingReads;
    std::set<std::size_t> m_FailingWrites;

    bool Read(void* o_pBuffer, std::size_t i_Count)
    {
        std::size_t const Call = m_ReadCalls++;
        if (m_FailingReads.count(Call) != 0 || i_Count > m_Input.size() - m_ReadPosition)
        {
            return false;
        }
        if (i_Count != 0)
        {
            std::memcpy(o_pBuffer, m_Input.data() + m_ReadPosition, i_Count);
        }
        m_ReadPosition += i_Count;
        return true;
    }

    bool Write(void const* i_pBuffer, std::size_t i_Count)
    {
        std::size_t const Call = m_WriteCalls++;
        if (m_FailingWrites.count(Call) != 0)
        {
            return false;
        }
        auto const* pBytes = static_cast<unsigned char const*>(i_pBuffer);
        m_Output.insert(m_Output.end(), pBytes, pBytes + i_Count);
        return true;
    }

    std::vector<unsigned char> m_Input;
    std::size_t m_ReadPosition = 0;
    std::vector<unsigned char> m_Output;
    std::size_t m_ReadCalls = 0;
    std::size_t m_WriteCalls = 0;
};
} // namespace IOInterfaceTest
