// Value kinds of the binary serialisation (ZEL::IO). Compile-time only.
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELTick.h"

#include <array>
#include <bit>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ZEL
{
namespace IO
{
namespace Detail
{
// Raw values go to the stream without byte swapping, so a big-endian build would produce a
// different format.
static_assert(std::endian::native == std::endian::little, "the binary form is the little-endian memory image");
// Size reports sizeof(bool) while Write emits exactly one byte; the two must agree.
static_assert(sizeof(bool) == 1, "a bool is serialised as one byte");

// The primary template answers false and the specialisation below matches any element type and
// length; the other Is-traits work the same way.
template <typename T>
struct VIsStdArray : std::false_type
{
};
template <typename TElement, std::size_t N>
struct VIsStdArray<std::array<TElement, N>> : std::true_type
{
};

template <typename T>
struct VIsStdPair : std::false_type
{
};
template <typename TFirst, typename TSecond>
struct VIsStdPair<std::pair<TFirst, TSecond>> : std::true_type
{
};

template <typename T>
struct VIsStdVector : std::false_type
{
};
template <typename TElement, typename TAllocator>
struct VIsStdVector<std::vector<TElement, TAllocator>> : std::true_type
{
};

template <typename T>
struct VIsTick : std::false_type
{
};
template <TUInt32 Rate>
struct VIsTick<ITick<Rate>> : std::true_type
{
    // Write sends sizeof(T) bytes of the object, so another member in ITick would change the
    // stored form.
    static_assert(sizeof(ITick<Rate>) == 8 && std::is_trivially_copyable_v<ITick<Rate>>,
                  "a tick is serialised as its signed 64-bit count");
};

// Values moved as their raw memory image in one stream call: numbers (but bool, which is
// read as a byte and tested for non-zero), enumerations and ticks.
template <typename T>
concept CRaw = (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T> || VIsTick<T>::value;

template <typename T>
concept CBool = std::is_same_v<T, bool>;

template <typename T>
concept CStdArray = VIsStdArray<T>::value;

// Lets Size multiply instead of visiting elements; an array of bool does not qualify, because CRaw
// leaves bool out.
template <typename T>
concept CRawArray = CStdArray<T> && CRaw<typename T::value_type>;

template <typename T>
concept CStdPair = VIsStdPair<T>::value;

// std::vector<bool> packs its bits and has no data() pointer to elements, which the counted read
// and write need.
template <typename T>
concept CStdVector = VIsStdVector<T>::value && !std::is_same_v<typename T::value_type, bool>;

template <typename T>
concept CStdString = std::is_same_v<T, std::string>;

// The exclusions keep the kinds disjoint: an enumeration that also has an introspection still
// counts as raw.
template <typename T>
concept CRecord =
    CIntrospectable<T> && !CRaw<T> && !CBool<T> && !CStdArray<T> && !CStdPair<T> && !CStdVector<T> && !CStdString<T>;

// Looks only at the outer type: a vector of an unsupported element passes here and is stopped when
// that element is itself written or read.
template <typename T>
concept CSerialisable =
    CRaw<T> || CBool<T> || CStdArray<T> || CStdPair<T> || CStdVector<T> || CStdString<T> || CRecord<T>;
} // namespace Detail
} // namespace IO
} // namespace ZEL
