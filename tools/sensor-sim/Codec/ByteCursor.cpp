/*
 * Appends raw bytes and fixed-width text to the writer's growing vector; both methods return the
 * writer, so calls can be chained.
 */
#include "tools/sensor-sim/Codec/ByteCursor.h"

namespace SensorSim
{
VByteWriter& VByteWriter::PutBytes(void const* i_pData, std::size_t i_Count)
{
    std::size_t const Offset = m_Bytes.size();
    m_Bytes.resize(Offset + i_Count);
    // An empty text may have a null data pointer, which memcpy must not be given even for a count
    // of 0.
    if (i_Count != 0)
    {
        std::memcpy(m_Bytes.data() + Offset, i_pData, i_Count);
    }
    return *this;
}

VByteWriter& VByteWriter::PutFixedText(std::string_view i_Text, std::size_t i_Width)
{
    std::size_t const Count = i_Text.size() < i_Width ? i_Text.size() : i_Width;
    PutBytes(i_Text.data(), Count);
    // For the text abc and a width of 5 this adds two NULs; a text that fills the width gets no
    // terminator.
    m_Bytes.resize(m_Bytes.size() + (i_Width - Count), std::byte{0});
    return *this;
}
} // namespace SensorSim
