// Binary serialisation of values to and from a byte stream: little-endian, packed, no tags.
// Numbers, enumerations and ticks as their bytes; bool as one byte; std::array as its elements;
// std::pair as first then second; std::vector and std::string as a u32 count then the elements;
// records declared through ZEL::Introspection member by member, base first.
// TStream is any type with Read(void*, size_t) -> bool and/or Write(void const*, size_t) -> bool,
// called directly (no virtual dispatch). Stateless; a stream is used by one thread at a time.
#pragma once

#include "Core/IOInterface/ZELIOClassAdapters.h"
#include "Core/IOInterface/ZELIOFwd.h"
#include "Core/IOInterface/ZELIOTraits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace ZEL
{
namespace IO
{
namespace Detail
{
// A count read from data grows its container by at most this many bytes per step, so a damaged
// count fails at the end of the data instead of reserving memory the data cannot fill.
inline constexpr std::size_t s_MaxReadStepBytes = std::size_t(1) << 16;

// Resizes without letting an allocation failure escape; false when the container cannot grow.
template <typename TContainer>
bool TryResize(TContainer& io_rContainer, std::size_t i_Size)
{
    try
    {
        io_rContainer.resize(i_Size);
        return true;
    }
    catch (std::bad_alloc const&)
    {
        return false;
    }
    catch (std::length_error const&)
    {
        return false;
    }
}

// Writes a u32 element count followed by the elements; refuses containers of 2^32 or more
// elements (their count does not fit) and writes nothing for them.
template <typename TStream, typename TContainer>
bool WriteCounted(TStream& io_rStream, TContainer const& i_rContainer)
{
    if (i_rContainer.size() > std::numeric_limits<std::uint32_t>::max())
    {
        return false;
    }
    std::uint32_t const Count = static_cast<std::uint32_t>(i_rContainer.size());
    if (!IO::Write(io_rStream, Count))
    {
        return false;
    }
    return Count == 0 || IO::WriteArray(io_rStream, i_rContainer.data(), Count);
}

// Reads a u32 count and that many elements. A failed count read empties the container; a count
// of 0 reads nothing more. The container grows in bounded steps as elements arrive; on failure
// it keeps what was read so far.
template <typename TStream, typename TContainer>
bool ReadCounted(TStream& io_rStream, TContainer& o_rContainer)
{
    using TElement = typename TContainer::value_type;
    std::uint32_t Count = 0;
    if (!IO::Read(io_rStream, Count))
    {
        o_rContainer.clear();
        return false;
    }
    if (!TryResize(o_rContainer, 0))
    {
        return false;
    }
    std::size_t const ElementsPerStep = std::max<std::size_t>(1, s_MaxReadStepBytes / sizeof(TElement));
    std::size_t Done = 0;
    while (Done < Count)
    {
        std::size_t const Step = std::min<std::size_t>(Count - Done, ElementsPerStep);
        if (!TryResize(o_rContainer, Done + Step) || !IO::ReadArray(io_rStream, o_rContainer.data() + Done, Step))
        {
            return false;
        }
        Done += Step;
    }
    return true;
}
} // namespace Detail

// Writes the value in its binary form; true only when every byte was written.
template <typename TStream, typename TValue>
bool Write(TStream& io_rStream, TValue const& i_rValue)
{
    using T = std::remove_cv_t<TValue>;
    static_assert(Detail::CSerialisable<T>, "no binary form for this type");
    if constexpr (Detail::CRaw<T>)
    {
        return io_rStream.Write(&i_rValue, sizeof(T));
    }
    else if constexpr (Detail::CBool<T>)
    {
        std::uint8_t const Byte = i_rValue ? 1 : 0;
        return io_rStream.Write(&Byte, 1);
    }
    else if constexpr (Detail::CStdArray<T>)
    {
        return IO::WriteArray(io_rStream, i_rValue.data(), i_rValue.size());
    }
    else if constexpr (Detail::CStdPair<T>)
    {
        return IO::Write(io_rStream, i_rValue.first) && IO::Write(io_rStream, i_rValue.second);
    }
    else if constexpr (Detail::CStdVector<T> || Detail::CStdString<T>)
    {
        return Detail::WriteCounted(io_rStream, i_rValue);
    }
    else
    {
        Detail::VClassWriteAdapter<TStream, T const> Adapter(io_rStream, i_rValue);
        Introspection<T>::Introspect(Adapter);
        return !Adapter.Failed();
    }
}

// Reads the value in its binary form; false when the stream ran short or a count was refused.
// A failed read can leave the value partly filled.
template <typename TStream, typename TValue>
bool Read(TStream& io_rStream, TValue& o_rValue)
{
    using T = TValue;
    static_assert(!std::is_const_v<T>, "cannot read into a const value");
    static_assert(Detail::CSerialisable<T>, "no binary form for this type");
    if constexpr (Detail::CRaw<T>)
    {
        return io_rStream.Read(&o_rValue, sizeof(T));
    }
    else if constexpr (Detail::CBool<T>)
    {
        std::uint8_t Byte = 0;
        if (!io_rStream.Read(&Byte, 1))
        {
            return false;
        }
        o_rValue = Byte != 0;
        return true;
    }
    else if constexpr (Detail::CStdArray<T>)
    {
        return IO::ReadArray(io_rStream, o_rValue.data(), o_rValue.size());
    }
    else if constexpr (Detail::CStdPair<T>)
    {
        return IO::Read(io_rStream, o_rValue.first) && IO::Read(io_rStream, o_rValue.second);
    }
    else if constexpr (Detail::CStdVector<T> || Detail::CStdString<T>)
    {
        return Detail::ReadCounted(io_rStream, o_rValue);
    }
    else
    {
        Detail::VClassReadAdapter<TStream, T> Adapter(io_rStream, o_rValue);
        Introspection<T>::Introspect(Adapter);
        return !Adapter.Failed();
    }
}

// Writes i_Count elements: numbers, enumerations and ticks in one block, other elements one by
// one (each attempted even after a failure). True only when all were written.
template <typename TStream, typename TElement>
bool WriteArray(TStream& io_rStream, TElement const* i_pElements, std::size_t i_Count)
{
    using T = std::remove_cv_t<TElement>;
    if constexpr (Detail::CRaw<T>)
    {
        if (i_Count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        {
            return false;
        }
        return io_rStream.Write(i_pElements, i_Count * sizeof(T));
    }
    else
    {
        bool bOk = true;
        for (std::size_t Index = 0; Index < i_Count; ++Index)
        {
            bOk &= IO::Write(io_rStream, i_pElements[Index]);
        }
        return bOk;
    }
}

// Reads i_Count elements into existing storage, as WriteArray writes them.
template <typename TStream, typename TElement>
bool ReadArray(TStream& io_rStream, TElement* o_pElements, std::size_t i_Count)
{
    using T = TElement;
    if constexpr (Detail::CRaw<T>)
    {
        if (i_Count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        {
            return false;
        }
        return io_rStream.Read(o_pElements, i_Count * sizeof(T));
    }
    else
    {
        bool bOk = true;
        for (std::size_t Index = 0; Index < i_Count; ++Index)
        {
            bOk &= IO::Read(io_rStream, o_pElements[Index]);
        }
        return bOk;
    }
}

// The number of bytes Write produces for the value.
template <typename TValue>
std::size_t Size(TValue const& i_rValue)
{
    using T = std::remove_cv_t<TValue>;
    static_assert(Detail::CSerialisable<T>, "no binary form for this type");
    if constexpr (Detail::CRaw<T> || Detail::CBool<T>)
    {
        return sizeof(T);
    }
    else if constexpr (Detail::CRawArray<T>)
    {
        return sizeof(typename T::value_type) * i_rValue.size();
    }
    else if constexpr (Detail::CStdPair<T>)
    {
        return IO::Size(i_rValue.first) + IO::Size(i_rValue.second);
    }
    else if constexpr (Detail::CStdString<T>)
    {
        return sizeof(std::uint32_t) + i_rValue.size();
    }
    else if constexpr (Detail::CStdArray<T> || Detail::CStdVector<T>)
    {
        std::size_t Total = Detail::CStdVector<T> ? sizeof(std::uint32_t) : 0;
        for (auto const& rElement : i_rValue)
        {
            Total += IO::Size(rElement);
        }
        return Total;
    }
    else
    {
        Detail::VClassSizeAdapter<T const> Adapter(i_rValue);
        Introspection<T>::Introspect(Adapter);
        return Adapter.Total();
    }
}
} // namespace IO
} // namespace ZEL
