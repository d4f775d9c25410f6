// ZEL::ISpan: a non-owning pointer-and-count view of contiguous elements; the viewed storage must outlive it.
// A plain value: no synchronisation of its own.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace ZEL
{
template <class T>
class ISpan
{
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using iterator = T*;

    constexpr ISpan() = default;
    constexpr ISpan(T* i_pData, std::size_t i_Count) : m_pData(i_pData), m_Count(i_Count) {}

    // From a contiguous container (its data() and size()), e.g. a std::vector.
    template <class Container>
        requires(!std::is_same_v<std::remove_cvref_t<Container>, ISpan> &&
                 std::is_convertible_v<decltype(std::declval<Container&>().data()), T*> &&
                 std::is_convertible_v<std::remove_pointer_t<decltype(std::declval<Container&>().data())> (*)[], T (*)[]>)
    constexpr ISpan(Container& i_rContainer) : m_pData(i_rContainer.data()), m_Count(i_rContainer.size())
    {
    }

    // From a span whose elements convert (ISpan<std::byte> to ISpan<std::byte const>).
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U (*)[], T (*)[]>)
    constexpr ISpan(ISpan<U> const& i_rOther) : m_pData(i_rOther.data()), m_Count(i_rOther.size())
    {
    }

    constexpr T* data() const { return m_pData; }
    constexpr T* begin() const { return m_pData; }
    constexpr T* end() const { return m_pData + m_Count; }
    constexpr std::size_t size() const { return m_Count; }
    constexpr std::size_t size_bytes() const { return m_Count * sizeof(T); }
    constexpr bool empty() const { return m_Count == 0; }
    constexpr T& operator[](std::size_t i_Index) const { return m_pData[i_Index]; }

    // The elements from i_Offset to the end; i_Offset must not exceed size().
    constexpr ISpan subspan(std::size_t i_Offset) const { return ISpan(m_pData + i_Offset, m_Count - i_Offset); }

private:
    T* m_pData = nullptr;
    std::size_t m_Count = 0;
};

// A span over a container views the container's element type (const for a const container): ISpan(m_Data).
template <class Container>
ISpan(Container&) -> ISpan<std::remove_pointer_t<decltype(std::declval<Container&>().data())>>;
} // namespace ZEL
