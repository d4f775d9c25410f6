// Field declarations of record types, visited by serialisation and text adapters.
// Declarations are compile-time only; adapters are used by one thread for one call.
//
// A record declares its serialised members once, in binary order, by specialising
// ZEL::Introspection for itself:
//
//     template <>
//     struct ZEL::Introspection<MyRecord>
//     {
//         template <typename TAdapter>
//         static void Introspect(TAdapter& io_rAdapter)
//         {
//             io_rAdapter.template SetBase<MyBaseRecord>();   // only when it extends a declared record
//             io_rAdapter.SetName("MyRecord", "What the record is");
//             io_rAdapter.AddMember("Count", &MyRecord::m_Count, "");
//         }
//     };
//
// An adapter provides SetBase<TBase>() (runs TBase's Introspect on itself, so base members
// come first), SetName(char const* name, char const* description) and
// AddMember(char const* name, pointer to data member, char const* description).
#pragma once

#include <type_traits>

namespace ZEL
{
// Undeclared records have no Introspect and are not records to the serialisation.
template <typename TRecord>
struct Introspection
{
};

namespace Detail
{
// Accepts every declaration call; used only to detect that a type is declared.
struct VIntrospectionProbe
{
    template <typename TBase>
    void SetBase();
    void SetName(char const*, char const*);
    template <typename TMember, typename TOwner>
    void AddMember(char const*, TMember TOwner::*, char const*);
};
} // namespace Detail

// True for a type that declares its members through ZEL::Introspection.
template <typename T>
concept CIntrospectable = requires(Detail::VIntrospectionProbe& io_rProbe)
{
    Introspection<std::remove_cv_t<T>>::Introspect(io_rProbe);
};
} // namespace ZEL
