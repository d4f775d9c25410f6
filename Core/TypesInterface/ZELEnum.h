// Constant name tables of enumerations and the ZEL::Enum look-ups over them. Constant data: any thread.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ZEL
{
namespace Detail
{
// The table of one enumeration, in this layout order: name, description, the N values in declaration
// order, their N names, their N descriptions (empty where none), N. A value-only table leaves the names empty.
template <class E, TSize N>
struct IEnumTable
{
    std::string_view m_Name;
    std::string_view m_Description;
    std::array<E, N> m_Values;
    std::array<std::string_view, N> m_Names;
    std::array<std::string_view, N> m_Descriptions;
    TUInt64 m_Count = N;
};

// Specialised once per enumeration that carries a table. A specialisation either derives from
// IEnumFromTable<E> and defines `static constexpr IEnumTable<E, N> s_Table`, or (size only) defines Size().
template <class E>
struct IEnum;

template <class E>
struct IEnumFromTable
{
    // The name of the first value equal to i_Value, or empty when no value matches or it has no name.
    static constexpr std::optional<std::string_view> FindNameFromValue(E i_Value)
    {
        auto const& rTable = IEnum<E>::s_Table;
        for (TSize i = 0; i < rTable.m_Values.size(); ++i)
        {
            if (rTable.m_Values[i] == i_Value)
            {
                if (rTable.m_Names[i].empty())
                    return std::nullopt;
                return rTable.m_Names[i];
            }
        }
        return std::nullopt;
    }
    static constexpr auto Values() { return IEnum<E>::s_Table.m_Values; }
    static constexpr TUInt64 Size() { return IEnum<E>::s_Table.m_Count; }
};
} // namespace Detail

namespace Enum
{
// When i_Value has a name, assigns it to o_rName and returns true; otherwise returns false and leaves o_rName.
template <class E>
bool ValueToName(E i_Value, std::string& o_rName)
{
    std::optional<std::string_view> const name = Detail::IEnum<E>::FindNameFromValue(i_Value);
    if (!name)
        return false;
    o_rName.assign(name->data(), name->size());
    return true;
}

// The value's name, or i_pFallback when it has none.
template <class E>
std::string ValueToName(E i_Value, char const* i_pFallback)
{
    std::string name;
    if (!ValueToName(i_Value, name))
        name = i_pFallback != nullptr ? i_pFallback : "";
    return name;
}

// All values in declaration order.
template <class E>
constexpr auto Values()
{
    return Detail::IEnum<E>::Values();
}

template <class E>
constexpr TUInt64 Size()
{
    return Detail::IEnum<E>::Size();
}
} // namespace Enum
} // namespace ZEL
