// Values for the text conversion tests: a builder of binary forms, random values of a schema, and the
// Python literal of a binary value (exact floats, strings as Latin-1 bytes) for the JSON check.
#pragma once

#include "Core/Schema/ZELSchema.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace SchemaTest
{
// Builds a binary value by appending to one byte vector. No padding, tags or alignment are added,
// so the order of the calls is the layout. The appending methods return the object itself, which
// lets calls be chained.
class VValueBytes
{
public:
    // Copies the value's bytes as they lie in memory, so T must be trivially copyable and its
    // width decides how many bytes are added. Name T explicitly when the argument's own type is
    // wider or narrower than the field.
    template <typename T>
    VValueBytes& Put(T i_Value)
    {
        unsigned char Bytes[sizeof(T)];
        std::memcpy(Bytes, &i_Value, sizeof(T));
        m_Bytes.insert(m_Bytes.end(), Bytes, Bytes + sizeof(T));
        return *this;
    }
    // Writes a 32-bit length, then the characters without a terminator: "ab" takes 4 + 2 = 6
    // bytes, and an empty string just the 4 length bytes. VPythonLiteral::Of reads strings back in
    // this form.
    VValueBytes& Text(std::string const& i_rText)
    {
        Put(static_cast<std::uint32_t>(i_rText.size()));
        m_Bytes.insert(m_Bytes.end(), i_rText.begin(), i_rText.end());
        return *this;
    }
    // Adds bytes with no length in front, unlike Text. The argument must not be m_Bytes itself,
    // because a vector cannot insert a range of its own elements.
    VValueBytes& Raw(std::vector<unsigned char> const& i_rBytes)
    {
        m_Bytes.insert(m_Bytes.end(), i_rBytes.begin(), i_rBytes.end());
        return *this;
    }
    std::vector<unsigned char> m_Bytes;
};

// Random values of a schema: integers over their whole range, floats from random bits (finite only
// when i_bFinite; NaNs only as the quiet NaN of either sign, which text keeps), strings of any bytes.
class VRandomValues
{
public:
    // The seed fixes the engine's sequence, so a failing value can be produced again from the same
    // seed, schemas and order of calls.
    VRandomValues(unsigned i_Seed, bool i_bFinite) : m_Random(i_Seed), m_bFinite(i_bFinite) {}

    // Walks the schema depth first and writes each part as it is drawn. All parts share one
    // engine, so an added or removed draw changes the values that follow it.
    void Append(ZEL::ISchema const& i_rSchema, VValueBytes& io_rOut)
    {
        using ZEL::ISchema;
        switch (i_rSchema.m_Type)
        {
        case ISchema::EBool: io_rOut.Put<std::uint8_t>(m_Random() % 2); break;
        case ISchema::EInt8:
        // Signed and unsigned types share a case because the low bits of a draw cover both ranges:
        // the byte 0xFF is 255 or -1 depending on the reader.
        case ISchema::EUInt8: io_rOut.Put<std::uint8_t>(static_cast<std::uint8_t>(m_Random())); break;
        case ISchema::EInt16:
        case ISchema::EUInt16: io_rOut.Put<std::uint16_t>(static_cast<std::uint16_t>(m_Random())); break;
        case ISchema::EInt32:
        case ISchema::EUInt32: io_rOut.Put<std::uint32_t>(static_cast<std::uint32_t>(m_Random())); break;
        case ISchema::EInt64:
        case ISchema::EUInt64: io_rOut.Put<std::uint64_t>(m_Random()); break;
        case ISchema::EFloat32: io_rOut.Put(Real<float, std::uint32_t>()); break;
        case ISchema::EFloat64: io_rOut.Put(Real<double, std::uint64_t>()); break;
        case ISchema::EString:
        {
            // The length is 0 to 11, so empty strings occur too. The blanks are placeholders that
            // the loop overwrites.
            std::string Text(m_Random() % 12, ' ');
            for (char& rChar : Text)
            {
                rChar = static_cast<char>(m_Random());
            }
            io_rOut.Text(Text);
            break;
        }
        case ISchema::EEnum8:
        case ISchema::EEnum16:
        case ISchema::EEnum32:
        {
            // Picks among the declared values only, never an arbitrary number. The list must not
            // be empty, since its size is the divisor.
            std::int32_t const Value = i_rSchema.m_EnumValues[m_Random() % i_rSchema.m_EnumValues.size()].second;
            if (i_rSchema.m_Type == ISchema::EEnum8)
                io_rOut.Put(static_cast<std::uint8_t>(Value));
            else if (i_rSchema.m_Type == ISchema::EEnum16)
                io_rOut.Put(static_cast<std::uint16_t>(Value));
            else
                io_rOut.Put(Value);
            break;
        }
        case ISchema::EArray:
            // An array's length is part of the schema, so no count is written; a reader has to
            // take it from m_Count.
            for (unsigned i = 0; i < i_rSchema.m_Count; ++i)
                Append(i_rSchema.m_SubSchemas[0].second, io_rOut);
            break;
        case ISchema::EList:
        {
            // Lists hold 0 to 3 elements, with the count in front. The low limit also restrains
            // growth when lists are nested: two levels give at most 9 inner elements.
            std::uint32_t const Count = m_Random() % 4;
            io_rOut.Put(Count);
            for (std::uint32_t i = 0; i < Count; ++i)
                Append(i_rSchema.m_SubSchemas[0].second, io_rOut);
            break;
        }
        default:
            // The remaining types are written as their members in declared order, with nothing
            // before or between them.
            for (auto const& rMember : i_rSchema.m_SubSchemas)
                Append(rMember.second, io_rOut);
            break;
        }
    }

private:
    template <typename T, typename TBits>
    T Real()
    {
        T Value;
        // Three of the eight outcomes give ordinary magnitudes, which raw bits would seldom hit;
        // the other five reinterpret random bits and so reach subnormals, huge values, infinities
        // and NaNs.
        switch (m_Random() % 8)
        {
        case 0: Value = static_cast<T>(std::uniform_real_distribution<double>(-2, 2)(m_Random)); break;
        case 1: Value = static_cast<T>(std::uniform_real_distribution<double>(0.0005, 0.002)(m_Random)); break;
        case 2: Value = static_cast<T>(m_Random() % 200000); break;
        default:
        {
            TBits const Bits = static_cast<TBits>(m_Random());
            std::memcpy(&Value, &Bits, sizeof(T));
        }
        }
        if (std::isnan(Value))
        {
            // Replaces whatever NaN the bits formed, dropping its payload, and draws the sign
            // separately.
            Value = std::copysign(std::numeric_limits<T>::quiet_NaN(), m_Random() % 2 ? T(1) : T(-1));
        }
        // Comes after the NaN step and catches those NaNs as well as infinities. 1.5 is exact in
        // both float and double.
        if (m_bFinite && !std::isfinite(Value))
        {
            Value = T(1.5);
        }
        return Value;
    }

    std::mt19937_64 m_Random;
    bool m_bFinite;
};

// The Python literal of a binary value under a schema, as Python's json module must read its JSON text:
// F32(x) and x for floats (exact, in hex), strings as Latin-1 decoded bytes, objects for named tuples when
// i_bNamed. The bytes must be a well-formed, finite value.
class VPythonLiteral
{
public:
    // Keeps a reference to the bytes, so the vector must outlive this object.
    VPythonLiteral(std::vector<unsigned char> const& i_rBytes, bool i_bNamed) : m_rBytes(i_rBytes), m_bNamed(i_bNamed) {}

    // Consumes the bytes from m_Position onwards, recursing in the same order as
    // VRandomValues::Append. A second call continues behind the first value instead of starting
    // again.
    std::string Of(ZEL::ISchema const& i_rSchema)
    {
        using ZEL::ISchema;
        switch (i_rSchema.m_Type)
        {
        case ISchema::EBool: return Get<std::uint8_t>() ? "True" : "False";
        case ISchema::EInt8: return std::to_string(Get<std::int8_t>());
        case ISchema::EInt16: return std::to_string(Get<std::int16_t>());
        case ISchema::EInt32: return std::to_string(Get<std::int32_t>());
        case ISchema::EInt64: return std::to_string(Get<std::int64_t>());
        case ISchema::EUInt8: return std::to_string(Get<std::uint8_t>());
        case ISchema::EUInt16: return std::to_string(Get<std::uint16_t>());
        case ISchema::EUInt32: return std::to_string(Get<std::uint32_t>());
        case ISchema::EUInt64: return std::to_string(Get<std::uint64_t>());
        case ISchema::EFloat32: return "F32(" + Hex(Get<float>()) + ")";
        case ISchema::EFloat64: return Hex(Get<double>());
        case ISchema::EString:
        {
            std::uint32_t const Count = Get<std::uint32_t>();
            std::string Text(m_rBytes.begin() + static_cast<std::ptrdiff_t>(m_Position),
                             m_rBytes.begin() + static_cast<std::ptrdiff_t>(m_Position + Count));
            m_Position += Count;
            return Bytes(Text);
        }
        case ISchema::EEnum8:
        case ISchema::EEnum16:
        case ISchema::EEnum32:
        {
            std::int32_t const Value = i_rSchema.m_Type == ISchema::EEnum8    ? Get<std::uint8_t>()
                                       : i_rSchema.m_Type == ISchema::EEnum16 ? Get<std::uint16_t>()
                                                                                : Get<std::int32_t>();
            // The first declared name with this value wins if several share it.
            for (auto const& rValue : i_rSchema.m_EnumValues)
                if (rValue.second == Value)
                    return Bytes(rValue.first);
            return "None";
        }
        case ISchema::EArray:
        case ISchema::EList:
        {
            // Only a list has its count in the bytes. The comma after the last element is valid
            // Python: two elements give "[1,2,]", none give "[]".
            std::uint32_t const Count = i_rSchema.m_Type == ISchema::EArray ? i_rSchema.m_Count : Get<std::uint32_t>();
            std::string Out = "[";
            for (std::uint32_t i = 0; i < Count; ++i)
                Out += Of(i_rSchema.m_SubSchemas[0].second) + ",";
            return Out + "]";
        }
        default:
        {
            bool const bObject = m_bNamed && i_rSchema.m_Type == ISchema::ENamedTuple;
            std::string Out = bObject ? "{" : "[";
            for (auto const& rMember : i_rSchema.m_SubSchemas)
                Out += (bObject ? Bytes(rMember.first) + ":" : std::string()) + Of(rMember.second) + ",";
            return Out + (bObject ? "}" : "]");
        }
        }
    }

    // A Python text literal of the bytes, read as Latin-1.
    static std::string Bytes(std::string const& i_rText)
    {
        // Escaping every byte as \xNN means quotes, backslashes and line ends need no special
        // case: A' becomes \x41\x27.
        std::string Out = "b'";
        char Hex[8];
        for (unsigned char Byte : i_rText)
        {
            std::snprintf(Hex, sizeof(Hex), "\\x%02x", Byte);
            Out += Hex;
        }
        return Out + "'.decode('latin-1')";
    }

private:
    template <typename T>
    T Get()
    {
        T Value;
        // Values are packed, so a 32-bit field may start at offset 1; memcpy reads it without
        // needing alignment.
        std::memcpy(&Value, m_rBytes.data() + m_Position, sizeof(T));
        m_Position += sizeof(T);
        return Value;
    }
    static std::string Hex(double i_Value)
    {
        char Buffer[64];
        // Hexadecimal floats lose no digits. A float widened to double is exact as well, so both
        // widths can use this.
        std::snprintf(Buffer, sizeof(Buffer), "float.fromhex('%a')", i_Value);
        return Buffer;
    }

    std::vector<unsigned char> const& m_rBytes;
    bool m_bNamed;
    std::size_t m_Position = 0;
};
} // namespace SchemaTest
