// ZEL::ITypedId: an integer identifier made distinct by a tag type; 0 is the invalid and default value.
// A plain value: no synchronisation of its own.
#pragma once

#include <concepts>
#include <type_traits>

namespace ZEL
{
// The invalid-value policy of every id of the system: T(0).
struct IInvalidIdValueZero
{
    template <class T>
    static constexpr T Value()
    {
        return T(0);
    }
};

// Tags of the framework's ids (empty types; declared here once for every user).
struct IKestrixUsbConnectionIdTag;
struct IKestrixTransferIdTag;
struct IKestrixJobIdTag;

template <std::integral Value, class Tag, class InvalidPolicy = IInvalidIdValueZero>
class ITypedId
{
public:
    using TValue = Value;
    using TTag = Tag;

    constexpr ITypedId() = default;
    constexpr explicit ITypedId(Value i_Value) : m_Value(i_Value) {}

    constexpr bool operator==(ITypedId const& i_rOther) const { return m_Value == i_rOther.m_Value; }
    constexpr bool operator!=(ITypedId const& i_rOther) const { return m_Value != i_rOther.m_Value; }
    // Orders as unsigned integers (ids are keys of sorted containers).
    constexpr bool operator<(ITypedId const& i_rOther) const { return Unsigned(m_Value) < Unsigned(i_rOther.m_Value); }

    // Adds one; the largest value wraps to 0, the invalid value.
    constexpr ITypedId& operator++()
    {
        m_Value = static_cast<Value>(static_cast<TUnsigned>(Unsigned(m_Value) + 1u));
        return *this;
    }

    constexpr void Clear() { m_Value = InvalidPolicy::template Value<Value>(); }
    constexpr bool IsValid() const { return m_Value != InvalidPolicy::template Value<Value>(); }
    constexpr Value Get() const { return m_Value; }
    constexpr operator Value() const { return m_Value; }

private:
    using TUnsigned = std::make_unsigned_t<Value>;
    static constexpr TUnsigned Unsigned(Value i_Value) { return static_cast<TUnsigned>(i_Value); }

    Value m_Value = InvalidPolicy::template Value<Value>();
};

// Writes the id as an unsigned decimal number (also for 8-bit ids, never as a character).
template <class Stream, class Value, class Tag>
Stream& operator<<(Stream& o_rStream, ITypedId<Value, Tag, IInvalidIdValueZero> const& i_rId)
{
    using TWide = std::conditional_t<(sizeof(Value) <= sizeof(unsigned int)), unsigned int, unsigned long long>;
    o_rStream << static_cast<TWide>(static_cast<std::make_unsigned_t<Value>>(i_rId.Get()));
    return o_rStream;
}
} // namespace ZEL
