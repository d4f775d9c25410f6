// Byte buffers of the text conversion: a read cursor over bytes it does not own, an appender to a
// byte vector it does not own, and an input stream over such a cursor. One thread at a time each.
#pragma once

#include "Core/IOInterface/ZELInputStream.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ZEL
{
namespace IO
{
namespace Detail
{
class VectorReader
{
public:
    VectorReader(void const* i_pData, std::size_t i_Size) : m_pData(static_cast<unsigned char const*>(i_pData)), m_Size(i_Size) {}
    explicit VectorReader(std::vector<unsigned char> const& i_rBytes) : VectorReader(i_rBytes.data(), i_rBytes.size()) {}

    // The T at the position, advancing past it; throws std::runtime_error("Unexpected end of binary
    // data") when it passes the end.
    template <typename T>
    T Get()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T Value;
        if (!Read(&Value, sizeof(T)))
        {
            throw std::runtime_error("Unexpected end of binary data");
        }
        return Value;
    }

    // Advances by i_Count and copies the bytes; false when that passes the end (the position then
    // stands past the end and nothing is copied).
    bool Read(void* o_pBuffer, std::size_t i_Count)
    {
        if (!Advance(i_Count))
        {
            return false;
        }
        if (i_Count != 0)
        {
            std::memcpy(o_pBuffer, m_pData + (m_Position - i_Count), i_Count);
        }
        return true;
    }

    bool ReadBuffers(IInputStream::TReadBuffers const& i_rBuffers)
    {
        for (auto const& [pBuffer, Count] : i_rBuffers)
        {
            if (!Read(pBuffer, Count))
            {
                return false;
            }
        }
        return true;
    }

    // Moves the position by i_Offset; whether it is still within the data (at most at its end).
    bool Offset(std::ptrdiff_t i_Offset)
    {
        if (i_Offset < 0)
        {
            std::size_t const Back = static_cast<std::size_t>(-(i_Offset + 1)) + 1;
            if (Back > m_Position)
            {
                m_Position = 0;
                return false;
            }
            m_Position -= Back;
            return m_Position <= m_Size;
        }
        return Advance(static_cast<std::size_t>(i_Offset));
    }

    bool EndOfData() const { return m_Position > m_Size; }
    unsigned char const* Data() const { return m_pData; }
    std::size_t Size() const { return m_Size; }
    std::size_t Position() const { return m_Position; }

private:
    // Moves forward by i_Count; past the end the position stays one beyond it.
    bool Advance(std::size_t i_Count)
    {
        if (m_Position > m_Size || i_Count > m_Size - m_Position)
        {
            m_Position = m_Size + 1;
            return false;
        }
        m_Position += i_Count;
        return true;
    }

    unsigned char const* m_pData;
    std::size_t m_Size;
    std::size_t m_Position = 0;
};

class VectorWriter
{
public:
    explicit VectorWriter(std::vector<unsigned char>& io_rBytes) : m_rBytes(io_rBytes) {}

    std::size_t Pos() const { return m_rBytes.size(); }

    // Appends sizeof(T) zero bytes and returns their position, for a parser to fill through At.
    template <typename T>
    std::size_t Append()
    {
        std::size_t const Position = m_rBytes.size();
        m_rBytes.resize(Position + sizeof(T));
        return Position;
    }
    void Append(unsigned char i_Byte) { m_rBytes.push_back(i_Byte); }
    // The u32 byte count, then the bytes.
    void Append(std::string const& i_rText)
    {
        Put(static_cast<TUInt32>(i_rText.size()));
        m_rBytes.insert(m_rBytes.end(), i_rText.begin(), i_rText.end());
    }
    // Appends the value's bytes.
    template <typename T>
    void Put(T const& i_rValue)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char const* pBytes = reinterpret_cast<unsigned char const*>(&i_rValue);
        m_rBytes.insert(m_rBytes.end(), pBytes, pBytes + sizeof(T));
    }
    // Stores the value at i_Position (a count filled in after the elements).
    template <typename T>
    void At(std::size_t i_Position, T const& i_rValue)
    {
        std::memcpy(m_rBytes.data() + i_Position, &i_rValue, sizeof(T));
    }

private:
    std::vector<unsigned char>& m_rBytes;
};
} // namespace Detail
} // namespace IO

// An input stream over a reader such as IO::Detail::VectorReader, which it does not own.
template <typename TReader>
class IInputStreamAdapter : public IInputStream
{
public:
    explicit IInputStreamAdapter(TReader& io_rReader) : m_rReader(io_rReader) {}
    bool Read(void* o_pBuffer, std::size_t i_Count) override { return m_rReader.Read(o_pBuffer, i_Count); }
    bool EndOfData() const override { return m_rReader.EndOfData(); }
    bool ReadBuffers(TReadBuffers const& i_rBuffers) override { return m_rReader.ReadBuffers(i_rBuffers); }

private:
    TReader& m_rReader;
};
} // namespace ZEL
