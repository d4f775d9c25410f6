// In-memory byte stream over a caller-owned byte vector, for building and parsing buffers
// with the ZEL::IO templates. Not thread-safe: one user at a time; the vector must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace SimpleStreamDetail
{
// The stream's optional interface base; this one adds nothing and no virtual function.
struct INullInterface
{
};

template <typename TVector>
concept CByteVector = std::is_same_v<TVector, std::vector<unsigned char>> ||
    std::is_same_v<TVector, std::vector<std::byte>> || std::is_same_v<TVector, std::vector<char>>;

// Reading and positioning. The position never exceeds what a SetPosition accepted, but the
// owner may shrink the vector meanwhile, so every access checks position <= size first.
template <typename TVectorRef, typename TInterface = INullInterface>
class ISimpleInputStreamAdapter : public TInterface
{
public:
    using TVector = std::remove_reference_t<TVectorRef>;
    static_assert(std::is_reference_v<TVectorRef>, "the stream refers to a caller-owned vector");
    static_assert(CByteVector<TVector>, "the vector holds unsigned char, std::byte or char");

    ISimpleInputStreamAdapter(TVector& i_rVector, std::uint64_t i_Position)
        : m_rVector(i_rVector), m_Position(i_Position)
    {
    }
    ISimpleInputStreamAdapter(ISimpleInputStreamAdapter const&) = default;

    // Takes over the other's vector contents (moved into this adapter's vector), position and
    // failure flag; the other is left at position 0 with its flag clear.
    ISimpleInputStreamAdapter& operator=(ISimpleInputStreamAdapter&& io_rOther) noexcept
    {
        if (this != &io_rOther)
        {
            if (&m_rVector != &io_rOther.m_rVector)
            {
                m_rVector = std::move(io_rOther.m_rVector);
            }
            m_Position = io_rOther.m_Position;
            m_bFailed = io_rOther.m_bFailed;
            io_rOther.m_Position = 0;
            io_rOther.m_bFailed = false;
        }
        return *this;
    }

    // Copies i_Count bytes from the position and advances; true only while the failure flag
    // is clear and i_Count bytes remain. Otherwise copies nothing and sets the flag, which
    // stays set until a Write or a successful SetPosition.
    bool Read(void* o_pBuffer, std::size_t i_Count)
    {
        if (m_bFailed || m_Position > m_rVector.size() || i_Count > m_rVector.size() - m_Position)
        {
            m_bFailed = true;
            return false;
        }
        if (i_Count != 0)
        {
            std::memcpy(o_pBuffer, m_rVector.data() + m_Position, i_Count);
            m_Position += i_Count;
        }
        return true;
    }

    // Always true.
    bool GetPosition(std::uint64_t& o_rPosition) const
    {
        o_rPosition = m_Position;
        return true;
    }

    // A position up to the vector's size is taken and clears the flag; beyond it the flag is
    // set, the position kept and the result false.
    bool SetPosition(std::uint64_t i_Position)
    {
        if (i_Position > m_rVector.size())
        {
            m_bFailed = true;
            return false;
        }
        m_Position = i_Position;
        m_bFailed = false;
        return true;
    }

    // Whether a read or a refused position failed since the flag was last cleared.
    bool Failed() const { return m_bFailed; }

protected:
    TVector& m_rVector;
    std::uint64_t m_Position = 0;
    bool m_bFailed = false;
};

// Adds writing: overwrites in place up to the vector's end and appends the rest.
template <typename TVectorRef, typename TInterface = INullInterface>
class ISimpleStreamAdapter : public ISimpleInputStreamAdapter<TVectorRef, TInterface>
{
    using TBase = ISimpleInputStreamAdapter<TVectorRef, TInterface>;

public:
    using TBase::TBase;
    using typename TBase::TVector;

    // Writes i_Count bytes at the position (growing the vector as needed), advances the
    // position and clears the failure flag. False, with vector and position unchanged, when
    // the vector cannot grow or the position lies beyond the vector's end (the owner shrank
    // it); the latter also sets the flag.
    bool Write(void const* i_pBuffer, std::size_t i_Count)
    {
        TVector& rVector = this->m_rVector;
        if (this->m_Position > rVector.size())
        {
            this->m_bFailed = true;
            return false;
        }
        std::size_t const Position = static_cast<std::size_t>(this->m_Position);
        if (i_Count > rVector.max_size() - Position)
        {
            return false;
        }
        if (Position + i_Count > rVector.size())
        {
            try
            {
                rVector.resize(Position + i_Count);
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
        if (i_Count != 0)
        {
            std::memcpy(rVector.data() + Position, i_pBuffer, i_Count);
        }
        this->m_Position += i_Count;
        this->m_bFailed = false;
        return true;
    }
};
} // namespace SimpleStreamDetail

namespace ZEL
{
// A stream over i_rVector starting at i_Position with its failure flag clear.
template <SimpleStreamDetail::CByteVector TVector>
SimpleStreamDetail::ISimpleStreamAdapter<TVector&, SimpleStreamDetail::INullInterface>
MakeStreamWrapper(TVector& i_rVector, std::size_t i_Position)
{
    return {i_rVector, i_Position};
}
} // namespace ZEL
