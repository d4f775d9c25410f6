// Copying values in and out of byte spans as their packed memory images, in argument order:
// the argument list of a call is the byte layout it covers. A bool is one byte, read as
// non-zero. Plain structures given here must be declared without padding (their owners
// static_assert their sizes). Stateless; any thread.
#pragma once

#include "Core/TypesInterface/ZELSpan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ZEL
{
namespace IO
{
namespace Detail
{
template <typename T>
concept CSpanValue = std::is_trivially_copyable_v<T>;

template <typename T>
concept CSpanByte = sizeof(T) == 1 && std::is_trivially_copyable_v<T>;

template <typename TValue>
void CopyOut(unsigned char const* i_pBytes, TValue& o_rValue)
{
    if constexpr (std::is_same_v<TValue, bool>)
    {
        o_rValue = *i_pBytes != 0;
    }
    else
    {
        std::memcpy(&o_rValue, i_pBytes, sizeof(TValue));
    }
}
} // namespace Detail

// Copies each value's bytes out of the span in turn and returns their sum; returns 0 and
// leaves every value untouched when the span holds fewer bytes than that sum.
template <Detail::CSpanByte TByte, Detail::CSpanValue... TValues>
std::size_t ReadSpan(ISpan<TByte> const i_Span, TValues&... o_rValues)
{
    static_assert((!std::is_const_v<TValues> && ...), "cannot read into a const value");
    constexpr std::size_t Total = (std::size_t(0) + ... + sizeof(TValues));
    if (i_Span.size() < Total)
    {
        return 0;
    }
    unsigned char const* pBytes = reinterpret_cast<unsigned char const*>(i_Span.data());
    ((Detail::CopyOut(pBytes, o_rValues), pBytes += sizeof(TValues)), ...);
    return Total;
}

// ReadSpan, then moves the span's start past the bytes read (unchanged when 0 were read).
template <Detail::CSpanByte TByte, Detail::CSpanValue... TValues>
std::size_t ReadSpanAndAdvance(ISpan<TByte>& io_rSpan, TValues&... o_rValues)
{
    std::size_t const Count = ReadSpan(io_rSpan, o_rValues...);
    if (Count != 0)
    {
        io_rSpan = io_rSpan.subspan(Count);
    }
    return Count;
}

// Copies each value's bytes into the span in turn and returns their sum; returns 0 and writes
// nothing when the span is smaller than that sum.
template <Detail::CSpanByte TByte, Detail::CSpanValue... TValues>
std::size_t WriteSpan(ISpan<TByte> const i_Span, TValues const&... i_rValues)
{
    static_assert(!std::is_const_v<TByte>, "cannot write into a span of const bytes");
    constexpr std::size_t Total = (std::size_t(0) + ... + sizeof(TValues));
    if (i_Span.size() < Total)
    {
        return 0;
    }
    unsigned char* pBytes = reinterpret_cast<unsigned char*>(i_Span.data());
    ((std::memcpy(pBytes, &i_rValues, sizeof(TValues)), pBytes += sizeof(TValues)), ...);
    return Total;
}
} // namespace IO
} // namespace ZEL
