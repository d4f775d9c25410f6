// Adapters that serialise a declared record (ZEL::Introspection) member by member.
// One adapter per value for the duration of one call; one thread.
#pragma once

#include "Core/IOInterface/ZELIOFwd.h"
#include "Core/IOInterface/ZELIntrospection.h"

#include <cstddef>

namespace ZEL
{
namespace IO
{
namespace Detail
{
// Writes each declared member in turn; every member is attempted, a failure is remembered.
template <typename TStream, typename TRecord>
class VClassWriteAdapter
{
public:
    VClassWriteAdapter(TStream& io_rStream, TRecord& i_rObject) : m_rStream(io_rStream), m_rObject(i_rObject) {}

    template <typename TBase>
    void SetBase()
    {
        Introspection<TBase>::Introspect(*this);
    }
    void SetName(char const* /*i_pName*/, char const* /*i_pDescription*/) {}
    template <typename TMember, typename TOwner>
    void AddMember(char const* /*i_pName*/, TMember TOwner::*i_pMember, char const* /*i_pDescription*/)
    {
        m_bFailed |= !IO::Write(m_rStream, m_rObject.*i_pMember);
    }

    bool Failed() const { return m_bFailed; }

private:
    TStream& m_rStream;
    TRecord& m_rObject;
    bool m_bFailed = false;
};

// Reads each declared member in turn into the object; every member is attempted, a failure is
// remembered, and members read before and after a failed one keep what was read.
template <typename TStream, typename TRecord>
class VClassReadAdapter
{
public:
    VClassReadAdapter(TStream& io_rStream, TRecord& o_rObject) : m_rStream(io_rStream), m_rObject(o_rObject) {}

    template <typename TBase>
    void SetBase()
    {
        Introspection<TBase>::Introspect(*this);
    }
    void SetName(char const* /*i_pName*/, char const* /*i_pDescription*/) {}
    template <typename TMember, typename TOwner>
    void AddMember(char const* /*i_pName*/, TMember TOwner::*i_pMember, char const* /*i_pDescription*/)
    {
        m_bFailed |= !IO::Read(m_rStream, m_rObject.*i_pMember);
    }

    bool Failed() const { return m_bFailed; }

private:
    TStream& m_rStream;
    TRecord& m_rObject;
    bool m_bFailed = false;
};

// Sums the serialised sizes of the declared members, the base's first.
template <typename TRecord>
class VClassSizeAdapter
{
public:
    explicit VClassSizeAdapter(TRecord& i_rObject) : m_rObject(i_rObject) {}

    template <typename TBase>
    void SetBase()
    {
        Introspection<TBase>::Introspect(*this);
    }
    void SetName(char const* /*i_pName*/, char const* /*i_pDescription*/) {}
    template <typename TMember, typename TOwner>
    void AddMember(char const* /*i_pName*/, TMember TOwner::*i_pMember, char const* /*i_pDescription*/)
    {
        m_Size += IO::Size(m_rObject.*i_pMember);
    }

    std::size_t Total() const { return m_Size; }

private:
    TRecord& m_rObject;
    std::size_t m_Size = 0;
};
} // namespace Detail
} // namespace IO
} // namespace ZEL
