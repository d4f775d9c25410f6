// Little-endian byte writer and bounds-checked reader for the device side of the sensor protocol. Plain values: no
// synchronisation.
#pragma once

#include "Core/TypesInterface/ZELSpan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace SensorSim
{
static_assert(std::endian::native == std::endian::little, "the sensor protocol is little-endian");

// Appends fields packed and little-endian.
class VByteWriter
{
public:
    // An integer, enumeration or floating-point value, in its own width.
    template <class T>
        requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
    VByteWriter& Put(T i_Value)
    {
        return PutBytes(&i_Value, sizeof(T));
    }

    // Out of line: inlined into many small appends, g++ 12 reports false overflows of the vector.
    VByteWriter& PutBytes(void const* i_pData, std::size_t i_Count);

    // A text in a fixed array of i_Width bytes: cut to the width, the rest NUL.
    VByteWriter& PutFixedText(std::string_view i_Text, std::size_t i_Width);

    std::vector<std::byte> const& Bytes() const { return m_Bytes; }
    std::vector<std::byte> Take() { return std::move(m_Bytes); }

private:
    std::vector<std::byte> m_Bytes;
};

// Reads fields packed and little-endian from a span; a read past the end fails and reads nothing.
class VByteReader
{
public:
    explicit VByteReader(ZEL::ISpan<std::byte const> i_Bytes) : m_Bytes(i_Bytes) {}

    template <class T>
        requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
    bool Get(T& o_rValue)
    {
        return GetBytes(&o_rValue, sizeof(T));
    }

    bool GetBytes(void* o_pData, std::size_t i_Count)
    {
        if (Remaining() < i_Count)
        {
            return false;
        }
        std::memcpy(o_pData, m_Bytes.data() + m_Offset, i_Count);
        m_Offset += i_Count;
        return true;
    }

    std::size_t Remaining() const { return m_Bytes.size() - m_Offset; }

    // The bytes not read yet.
    ZEL::ISpan<std::byte const> Rest() const { return m_Bytes.subspan(m_Offset); }

private:
    ZEL::ISpan<std::byte const> m_Bytes;
    std::size_t m_Offset = 0;
};
} // namespace SensorSim
