// ZEL::IBitFlags: a set of flags of an enumeration held in its underlying integer. A plain value: no
// synchronisation of its own.
#pragma once

#include <type_traits>

namespace ZEL
{
template <class E>
class IBitFlags
{
    static_assert(std::is_enum_v<E>, "IBitFlags holds flags of an enumeration");

public:
    using TUnderlying = std::underlying_type_t<E>;

    constexpr IBitFlags() = default;
    constexpr IBitFlags(E i_Flag) : m_Bits(static_cast<TUnderlying>(i_Flag)) {}
    constexpr explicit IBitFlags(TUnderlying i_Bits) : m_Bits(i_Bits) {}

    static constexpr IBitFlags CreateFromUnderlyingType(TUnderlying i_Bits) { return IBitFlags(i_Bits); }

    constexpr TUnderlying UnderlyingValue() const { return m_Bits; }

    // True when every bit of i_Flag is set.
    constexpr bool IsSet(E i_Flag) const
    {
        return (Bits() & Bits(static_cast<TUnderlying>(i_Flag))) == Bits(static_cast<TUnderlying>(i_Flag));
    }
    // True when the two sets share at least one bit.
    constexpr bool AnySet(IBitFlags const& i_rOther) const { return (Bits() & i_rOther.Bits()) != 0; }
    constexpr bool Empty() const { return Bits() == 0; }
    constexpr explicit operator bool() const { return !Empty(); }

    constexpr void Clear() { m_Bits = TUnderlying(0); }
    constexpr IBitFlags& AddFlags(IBitFlags const& i_rOther)
    {
        m_Bits = FromBits(Bits() | i_rOther.Bits());
        return *this;
    }

    constexpr IBitFlags operator&(IBitFlags const& i_rOther) const { return IBitFlags(FromBits(Bits() & i_rOther.Bits())); }
    constexpr IBitFlags operator&(E i_Flag) const { return *this & IBitFlags(i_Flag); }
    constexpr IBitFlags operator|(IBitFlags const& i_rOther) const { return IBitFlags(*this).AddFlags(i_rOther); }
    constexpr IBitFlags operator|(E i_Flag) const { return *this | IBitFlags(i_Flag); }
    constexpr IBitFlags& operator|=(IBitFlags const& i_rOther) { return AddFlags(i_rOther); }
    constexpr IBitFlags& operator|=(E i_Flag) { return AddFlags(IBitFlags(i_Flag)); }
    constexpr bool operator==(IBitFlags const& i_rOther) const { return m_Bits == i_rOther.m_Bits; }

    // Calls i_Fn(E) once per set bit, lowest bit first; a mask enumerator is never passed whole.
    template <class Fn>
    constexpr void ForEachFlag(Fn&& i_Fn) const
    {
        for (TUnsignedBits bits = Bits(), bit = 1; bits != 0; bit = static_cast<TUnsignedBits>(bit << 1))
        {
            if ((bits & bit) != 0)
            {
                bits = static_cast<TUnsignedBits>(bits & ~bit);
                i_Fn(static_cast<E>(FromBits(bit)));
            }
        }
    }

private:
    // Bit operations run on the unsigned type, so a set top bit of a signed type behaves like any other.
    using TUnsignedBits = std::make_unsigned_t<TUnderlying>;
    constexpr TUnsignedBits Bits() const { return Bits(m_Bits); }
    static constexpr TUnsignedBits Bits(TUnderlying i_Value) { return static_cast<TUnsignedBits>(i_Value); }
    static constexpr TUnderlying FromBits(TUnsignedBits i_Bits) { return static_cast<TUnderlying>(i_Bits); }

    TUnderlying m_Bits = TUnderlying(0);
};
} // namespace ZEL

// Declares operator|(E, E) -> ZEL::IBitFlags<E> for a flag enumeration. Place it in the namespace that
// encloses E (for an enumeration nested in a class: the class's namespace), so that argument-dependent
// lookup finds it wherever two flags are combined.
#define ZEL_BIT_FLAG_OPERATORS(E)                                                                                      \
    [[maybe_unused]] constexpr ::ZEL::IBitFlags<E> operator|(E i_First, E i_Second)                                    \
    {                                                                                                                  \
        return ::ZEL::IBitFlags<E>(i_First) | i_Second;                                                                \
    }
