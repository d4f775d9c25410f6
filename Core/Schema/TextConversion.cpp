/*
 * Converts values between a schema-described binary form and text, JSON or plain, and checks
 * binary data against a schema. Writing, parsing and validating each recurse over the ISchema
 * tree: VTextWriter pulls values from a VectorReader and appends text, VTextParser advances the
 * caller's text pointer and appends bytes, and Validate only moves the reader. The bytes hold
 * neither names nor types, so a value can be read only with the schema it was written with, its
 * members in schema order. Data that ends early shows up as false from Offset or as a
 * runtime_error from Get; the entry points turn both into false. After a failure the output keeps
 * whatever was produced up to that point.
 */
#include "Core/Schema/TextConversion.h"

#include "Core/Schema/JSONString.h"
#include "Core/Schema/MakeReader.h"
#include "Core/Schema/VectorBuffers.h"

#include <boost/spirit/include/qi_numeric.hpp>
#include <boost/spirit/include/qi_parse.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace ZEL
{
namespace IO
{
namespace
{
namespace qi = boost::spirit::qi;
using Detail::VectorReader;
using Detail::VectorWriter;

// The text modes: the three JSON forms, plain text and plain text with quoted strings, names and booleans.
enum ETextMode
{
    // The first three numbers must stay equal to those of EJSONBinaryMode, because BinaryToJSON
    // casts one enumeration to the other.
    EValues = 0,
    ENamed = 1,
    // Containers other than named tuples shrink to their element count: a named tuple holding a
    // list of three and the integer 1 gives {"a":[3],"b":1}.
    ECounts = 2,
    EPlain = 3,
    EPlainQuoted = 4,
};

// The fewest bytes a value of the schema takes (0 for Void, references and empty tuples).
TUInt64 MinimumBytes(ISchema const& i_rSchema)
{
    switch (i_rSchema.m_Type)
    {
    case ISchema::EBool:
    case ISchema::EInt8:
    case ISchema::EUInt8:
    case ISchema::EEnum8: return 1;
    case ISchema::EInt16:
    case ISchema::EUInt16:
    case ISchema::EEnum16: return 2;
    case ISchema::EInt32:
    case ISchema::EUInt32:
    case ISchema::EFloat32:
    case ISchema::EEnum32:
    // An empty string or list still takes the four bytes of its u32 count.
    case ISchema::EString:
    case ISchema::EList: return 4;
    case ISchema::EInt64:
    case ISchema::EUInt64:
    case ISchema::EFloat64: return 8;
    case ISchema::EArray:
        // An Array stores no count, so three Int16 take exactly 3 * 2 = 6 bytes, and an Array of
        // empty tuples takes none.
        return i_rSchema.m_SubSchemas.empty() ? 0 : i_rSchema.m_Count * MinimumBytes(i_rSchema.m_SubSchemas[0].second);
    case ISchema::ETuple:
    case ISchema::ENamedTuple:
    {
        TUInt64 Total = 0;
        for (ISchema::TSubSchema const& rSub : i_rSchema.m_SubSchemas)
        {
            Total += MinimumBytes(rSub.second);
        }
        return Total;
    }
    default: return 0;
    }
}

// A list count from the data is believed when its elements take bytes (the data then runs out first).
// Elements of no bytes all read alike: a damaged count would make billions of them, so such a list may
// hold at most 65536 more elements than bytes remain.
bool PlausibleCount(VectorReader const& i_rReader, TUInt32 i_Count, ISchema const& i_rElement)
{
    constexpr TUInt64 EMPTY_ELEMENTS_ALLOWANCE = 65536;
    // The min keeps the unsigned subtraction from wrapping to a huge remainder should the position
    // lie past the end.
    TUInt64 const Left = i_rReader.Size() - std::min(i_rReader.Size(), i_rReader.Position());
    // With 10 bytes left, a list of empty tuples may claim up to 65546 elements. For elements that
    // take bytes any count passes here, since reading them fails as soon as the data is used up.
    return MinimumBytes(i_rElement) != 0 || i_Count <= Left + EMPTY_ELEMENTS_ALLOWANCE;
}

// The enum's value read in its width: Enum8 and Enum16 unsigned, Enum32 signed.
TInt32 GetEnumValue(VectorReader& io_rReader, ISchema::EType i_Type)
{
    switch (i_Type)
    {
    // The byte 0xC8 has to come back as 200, not -56, to match the value listed in m_EnumValues;
    // ParseEnum narrows with the same unsigned types.
    case ISchema::EEnum8: return io_rReader.Get<TUInt8>();
    case ISchema::EEnum16: return io_rReader.Get<TUInt16>();
    default: return io_rReader.Get<TInt32>();
    }
}

// Searches in schema order and returns null for an unlisted value. When two names share a value,
// the first one listed is the one written.
ISchema::TEnumValue const* FindEnumValue(ISchema const& i_rSchema, TInt32 i_Value)
{
    for (ISchema::TEnumValue const& rValue : i_rSchema.m_EnumValues)
    {
        if (rValue.second == i_Value)
        {
            return &rValue;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------- writing

template <typename T>
void AppendInteger(std::string& io_rOut, T i_Value)
{
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion cannot run out of room. to_chars writes no terminating zero, hence the append up
    // to Result.ptr.
    char Buffer[24];
    std::to_chars_result const Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), i_Value);
    io_rOut.append(Buffer, Result.ptr);
}

// The fewest significant digits that read back as the same value: fixed notation for 0 and magnitudes
// from 0.001 to below 100000, otherwise d.ddd, "e", "-" for a negative exponent and at least two exponent
// digits; at least one fraction digit; "nan" and "inf" after a "-" when the sign bit is set.
template <typename T>
void AppendReal(std::string& io_rOut, T i_Value)
{
    // The sign bit is tested rather than i_Value < 0, which is false for -0.0 and for NaN.
    // Negative zero thus comes out as "-0.0", and everything below deals with non-negative values
    // only.
    if (std::signbit(i_Value))
    {
        io_rOut.push_back('-');
        i_Value = -i_Value;
    }
    if (std::isnan(i_Value))
    {
        io_rOut.append("nan");
        return;
    }
    if (std::isinf(i_Value))
    {
        io_rOut.append("inf");
        return;
    }
    // Zero is handled apart because it lies below the 0.001 limit and would otherwise be written
    // with an exponent.
    if (i_Value == 0)
    {
        io_rOut.append("0.0");
        return;
    }
    char Buffer[48];
    // Without a precision argument, to_chars gives the shortest digits that read back as the same
    // T. That is why T must stay float for a Float32: widened to double, 0.1f would need many more
    // digits.
    std::to_chars_result const Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), i_Value, std::chars_format::scientific);
    // Buffer holds d[.ddd]e(+|-)XX: split into the digits and the decimal exponent.
    char const* pE = std::find(Buffer, Result.ptr, 'e');
    std::string Digits(1, Buffer[0]);
    // With a fraction, as in "1.5e+03", the 'e' is at index 3 or later; in "5e+00" it is at index
    // 1 and the single digit is already taken.
    if (pE - Buffer > 2)
    {
        Digits.append(Buffer + 2, static_cast<std::size_t>(pE - (Buffer + 2)));
    }
    int Exponent = 0;
    // from_chars accepts a leading '-' but not a '+', so a plus sign is stepped over: "e+03" gives
    // 3 and "e-02" gives -2.
    std::from_chars(pE + (pE[1] == '+' ? 2 : 1), Result.ptr, Exponent);
    // The limits are cast to T so that they are rounded just as the value was; a float nearest to
    // 0.001 then still counts as in range.
    if (i_Value >= static_cast<T>(0.001) && i_Value < static_cast<T>(100000))
    {
        if (Exponent >= 0)
        {
            // Whole is the number of digits before the point. 1500 has Digits "15" and Exponent 3,
            // so Whole is 4 and two zeros are added: "1500.0". 1234.5 has Digits "12345", which is
            // split after four digits.
            std::size_t const Whole = static_cast<std::size_t>(Exponent) + 1;
            if (Digits.size() <= Whole)
            {
                io_rOut.append(Digits).append(Whole - Digits.size(), '0').append(".0");
            }
            else
            {
                io_rOut.append(Digits, 0, Whole).append(1, '.').append(Digits, Whole, std::string::npos);
            }
        }
        else
        {
            // 0.05 has Digits "5" and Exponent -2, so one zero goes between the point and the
            // digits. The 0.001 limit allows two such zeros at most.
            io_rOut.append("0.").append(static_cast<std::size_t>(-Exponent - 1), '0').append(Digits);
        }
        return;
    }
    // 100000 arrives as Digits "1" and Exponent 5 and becomes "1.0e05"; 0.00000015 becomes
    // "1.5e-07". A positive exponent gets no plus sign.
    io_rOut.push_back(Digits[0]);
    io_rOut.push_back('.');
    io_rOut.append(Digits.size() > 1 ? Digits.substr(1) : std::string("0"));
    io_rOut.push_back('e');
    if (Exponent < 0)
    {
        io_rOut.push_back('-');
        Exponent = -Exponent;
    }
    if (Exponent < 10)
    {
        io_rOut.push_back('0');
    }
    AppendInteger(io_rOut, Exponent);
}

// Writes one value by recursion, consuming exactly the bytes that the schema describes, so that
// the next member starts where the last one ended. Both the reader and the output string belong to
// the caller and must outlive the writer. False means that the value cannot be shown: an unlisted
// enum value, an implausible count or a type without a text form. The text appended before that is
// not taken back.
class VTextWriter
{
public:
    VTextWriter(VectorReader& io_rReader, std::string& o_rOut, ETextMode i_Mode)
        : m_rReader(io_rReader), m_rOut(o_rOut), m_Mode(i_Mode)
    {
    }

    // Throws the reader's runtime error when the bytes end early.
    bool Write(ISchema const& i_rSchema, bool i_bTop)
    {
        switch (i_rSchema.m_Type)
        {
        case ISchema::EBool:
        {
            // Any non-zero byte counts as true, so a bool stored as 2 turns into 1 when its text
            // is parsed again.
            bool const bValue = m_rReader.Get<TUInt8>() != 0;
            Quoted(bValue ? "true" : "false", m_Mode == EPlainQuoted);
            return true;
        }
        case ISchema::EInt8: AppendInteger(m_rOut, m_rReader.Get<std::int8_t>()); return true;
        case ISchema::EInt16: AppendInteger(m_rOut, m_rReader.Get<TInt16>()); return true;
        case ISchema::EInt32: AppendInteger(m_rOut, m_rReader.Get<TInt32>()); return true;
        case ISchema::EInt64: AppendInteger(m_rOut, m_rReader.Get<TInt64>()); return true;
        case ISchema::EUInt8: AppendInteger(m_rOut, m_rReader.Get<TUInt8>()); return true;
        case ISchema::EUInt16: AppendInteger(m_rOut, m_rReader.Get<TUInt16>()); return true;
        case ISchema::EUInt32: AppendInteger(m_rOut, m_rReader.Get<TUInt32>()); return true;
        case ISchema::EUInt64: AppendInteger(m_rOut, m_rReader.Get<TUInt64>()); return true;
        case ISchema::EFloat32: AppendReal(m_rOut, m_rReader.Get<float>()); return true;
        case ISchema::EFloat64: AppendReal(m_rOut, m_rReader.Get<double>()); return true;
        case ISchema::EString: return WriteString();
        case ISchema::EEnum8:
        case ISchema::EEnum16:
        case ISchema::EEnum32:
        {
            ISchema::TEnumValue const* pValue = FindEnumValue(i_rSchema, GetEnumValue(m_rReader, i_rSchema.m_Type));
            if (pValue == nullptr)
            {
                return false;
            }
            Quoted(pValue->first, m_Mode != EPlain);
            return true;
        }
        case ISchema::EArray:
        case ISchema::EList:
        case ISchema::ETuple: return WriteContainer(i_rSchema, i_bTop);
        case ISchema::ENamedTuple:
            // Named tuples keep their braces in the counts mode too; only the containers inside
            // them are reduced. In the other modes the names are dropped and the members are
            // written like those of a plain tuple.
            return m_Mode == ENamed || m_Mode == ECounts ? WriteObject(i_rSchema) : WriteContainer(i_rSchema, i_bTop);
        default: return false;
        }
    }

private:
    // Escapes nothing, which suits its callers: they pass booleans and enum names. String values
    // go through WriteString instead.
    void Quoted(std::string_view i_Text, bool i_bQuoted)
    {
        if (i_bQuoted)
        {
            m_rOut.push_back('"');
        }
        m_rOut.append(i_Text);
        if (i_bQuoted)
        {
            m_rOut.push_back('"');
        }
    }

    bool WriteString()
    {
        TUInt32 const Count = m_rReader.Get<TUInt32>();
        // The start has to be taken before Offset moves the reader past the text. Data() + Start
        // then points at the characters, which are copied straight from the input buffer.
        std::size_t const Start = m_rReader.Position();
        if (!m_rReader.Offset(static_cast<std::ptrdiff_t>(Count)))
        {
            // Thrown rather than returned so that it takes the same way out as a Get that runs
            // short; BinaryToText catches both.
            throw std::runtime_error("Unexpected end of binary data");
        }
        char const* pText = reinterpret_cast<char const*>(m_rReader.Data() + Start);
        if (m_Mode == EPlain)
        {
            // Copied as it is. A bare string ends at a comma or double quote when parsed, so only
            // the quoted form brings such text back whole.
            m_rOut.append(pText, Count);
        }
        else
        {
            Detail::AppendJSONString(m_rOut, pText, Count, true);
        }
        return true;
    }

    bool WriteContainer(ISchema const& i_rSchema, bool i_bTop)
    {
        // Arrays and lists are sequences, whose elements all use sub-schema 0; tuples have one
        // sub-schema for each member. The check that follows guards the later accesses to element
        // 0.
        bool const bSequence = i_rSchema.m_Type != ETuple && i_rSchema.m_Type != ENamedTuple;
        if (bSequence && i_rSchema.m_SubSchemas.empty())
        {
            return false;
        }
        if (m_Mode == ECounts)
        {
            return WriteCount(i_rSchema);
        }
        // Plain text leaves out the outermost brackets only: a list of two pairs is written as
        // [1,2],[3,4]. ParseFixed and ParseList expect the same form.
        bool const bBrackets = !i_bTop || (m_Mode != EPlain && m_Mode != EPlainQuoted);
        if (bBrackets)
        {
            m_rOut.push_back('[');
        }
        TUInt64 Count = i_rSchema.m_Type == ISchema::EArray ? i_rSchema.m_Count : i_rSchema.m_SubSchemas.size();
        if (i_rSchema.m_Type == ISchema::EList)
        {
            TUInt32 const ListCount = m_rReader.Get<TUInt32>();
            // Checked before the loop, as a damaged count of elements without bytes would never
            // meet the end of the data and could fill the output with billions of entries.
            if (!PlausibleCount(m_rReader, ListCount, i_rSchema.m_SubSchemas[0].second))
            {
                return false;
            }
            Count = ListCount;
        }
        for (TUInt64 i = 0; i < Count; ++i)
        {
            if (i != 0)
            {
                m_rOut.push_back(',');
            }
            ISchema const& rElement = i_rSchema.m_SubSchemas[bSequence ? 0 : i].second;
            if (!Write(rElement, false))
            {
                return false;
            }
        }
        if (bBrackets)
        {
            m_rOut.push_back(']');
        }
        return true;
    }

    // "[count]", the container's bytes passed over by its skip reader.
    bool WriteCount(ISchema const& i_rSchema)
    {
        // For a tuple the number shown is that of its members; for an Array it is the fixed count
        // from the schema, as neither stores a count in the data.
        TUInt64 Count = i_rSchema.m_Type == ISchema::EArray ? i_rSchema.m_Count : i_rSchema.m_SubSchemas.size();
        if (i_rSchema.m_Type == ISchema::EList)
        {
            TUInt32 const ListCount = m_rReader.Get<TUInt32>();
            // The count was only peeked at: the skip reader reads it again itself, so the reader
            // must go back by those four bytes. Without this step the first element would be taken
            // for the count.
            m_rReader.Offset(-static_cast<std::ptrdiff_t>(sizeof(TUInt32)));
            if (!PlausibleCount(m_rReader, ListCount, i_rSchema.m_SubSchemas[0].second))
            {
                return false;
            }
            Count = ListCount;
        }
        TReaderPtr const pSkip = MakeSkipReader(i_rSchema);
        IInputStreamAdapter<VectorReader> Stream(m_rReader);
        // The target may be null because skip readers consume bytes and store nothing.
        if (!pSkip || !pSkip->Read(Stream, nullptr))
        {
            return false;
        }
        m_rOut.push_back('[');
        AppendInteger(m_rOut, Count);
        m_rOut.push_back(']');
        return true;
    }

    bool WriteObject(ISchema const& i_rSchema)
    {
        m_rOut.push_back('{');
        bool bFirst = true;
        for (ISchema::TSubSchema const& rMember : i_rSchema.m_SubSchemas)
        {
            if (!bFirst)
            {
                m_rOut.push_back(',');
            }
            bFirst = false;
            m_rOut.push_back('"');
            // The name is written without escapes, and Key compares it byte for byte without
            // decoding any, so both sides have to change together.
            m_rOut.append(rMember.first);
            m_rOut.append("\":");
            if (!Write(rMember.second, false))
            {
                return false;
            }
        }
        m_rOut.push_back('}');
        return true;
    }

    static constexpr ISchema::EType ETuple = ISchema::ETuple;
    static constexpr ISchema::EType ENamedTuple = ISchema::ENamedTuple;

    VectorReader& m_rReader;
    std::string& m_rOut;
    ETextMode m_Mode;
};

// Returns true once the schema is satisfied, even when bytes are left over; ValidateBinary is the
// one that also demands an exact size.
bool BinaryToText(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema, std::string& o_rOut,
                  ETextMode i_Mode)
{
    o_rOut.clear();
    VectorReader Reader(i_rBytes);
    // Only the runtime_error of data that ends early becomes false; other exceptions, such as a
    // failed allocation, pass on to the caller.
    try
    {
        return VTextWriter(Reader, o_rOut, i_Mode).Write(i_rSchema, true);
    }
    catch (std::runtime_error const&)
    {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------- parsing

bool IsSpace(char i_Char)
{
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return. Unlike std::isspace, the test depends on no locale and accepts negative char values.
    return i_Char == ' ' || (i_Char >= '\t' && i_Char <= '\r');
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; ParseQuoted relies on the
// negative result.
int HexDigit(char i_Char)
{
    if (i_Char >= '0' && i_Char <= '9')
    {
        return i_Char - '0';
    }
    if (i_Char >= 'a' && i_Char <= 'f')
    {
        return i_Char - 'a' + 10;
    }
    if (i_Char >= 'A' && i_Char <= 'F')
    {
        return i_Char - 'A' + 10;
    }
    return -1;
}

// The string grammar of both text forms: JSON strings with their escapes (\u0000 to \u007F and "\/"
// included), plain strings quoted (the same escapes) or bare up to a double quote or a comma. One
// process-wide instance, built on first use; it keeps no state between calls.
class VStringGrammar
{
public:
    // The language makes the first initialization of a local static thread-safe, and the object is
    // const afterwards, so threads can share it without a lock.
    static VStringGrammar const& Instance()
    {
        static VStringGrammar const s_Grammar;
        return s_Grammar;
    }

    // Parses a string at io_rp (no leading whitespace); on success io_rp stands after it.
    bool Parse(char const*& io_rp, char const* i_pEnd, bool i_bPlain, std::string& o_rText) const
    {
        // On failure io_rp stays where it was, but o_rText may hold the part decoded so far.
        o_rText.clear();
        if (io_rp != i_pEnd && *io_rp == '"')
        {
            return ParseQuoted(io_rp, i_pEnd, o_rText);
        }
        if (!i_bPlain)
        {
            return false;
        }
        char const* p = io_rp;
        // Only a double quote, a comma or the end stops a bare string. Spaces before the comma
        // therefore belong to it, and it may be empty: "a ,,b" holds "a ", "" and "b".
        while (p != i_pEnd && *p != '"' && *p != ',')
        {
            ++p;
        }
        o_rText.assign(io_rp, p);
        io_rp = p;
        return true;
    }

private:
    VStringGrammar()
    {
        m_Escapes.fill(0);
        char const* pFrom = "\"\\/bfnrt";
        char const* pTo = "\"\\/\b\f\n\r\t";
        for (int i = 0; pFrom[i] != 0; ++i)
        {
            m_Escapes[static_cast<unsigned char>(pFrom[i])] = pTo[i];
        }
    }

    bool ParseQuoted(char const*& io_rp, char const* i_pEnd, std::string& o_rText) const
    {
        char const* p = io_rp + 1;
        // pRun is the start of the text not yet copied. For a\nb the run "a" is copied at the
        // backslash, the line feed is added, and pRun moves to "b", which is copied at the closing
        // quote.
        char const* pRun = p;
        while (p != i_pEnd)
        {
            char const c = *p;
            if (c == '"')
            {
                o_rText.append(pRun, p);
                io_rp = p + 1;
                return true;
            }
            if (c != '\\')
            {
                ++p;
                continue;
            }
            o_rText.append(pRun, p);
            if (++p == i_pEnd)
            {
                return false;
            }
            if (*p == 'u')
            {
                if (i_pEnd - p < 5 || p[1] != '0' || p[2] != '0' || HexDigit(p[3]) < 0 || HexDigit(p[3]) > 7 ||
                    HexDigit(p[4]) < 0)
                {
                    return false;
                }
                o_rText.push_back(static_cast<char>(HexDigit(p[3]) * 16 + HexDigit(p[4])));
                p += 5;
            }
            else
            {
                char const Replacement = m_Escapes[static_cast<unsigned char>(*p)];
                if (Replacement == 0)
                {
                    return false;
                }
                o_rText.push_back(Replacement);
                ++p;
            }
            pRun = p;
        }
        // The text ended before the closing quote.
        return false;
    }

    std::array<char, 256> m_Escapes;
};

// Parses one value by recursion and appends its bytes in schema order. A token is scanned on a
// local pointer that begins at Start(), and only Commit moves m_rp, so a token that does not match
// stays unread while those before it remain taken. m_rp is a reference to the caller's pointer,
// which is how the caller learns where parsing stopped.
class VTextParser
{
public:
    VTextParser(char const*& io_rpBegin, char const* i_pEnd, bool i_bPlain, std::vector<unsigned char>& o_rOut)
        : m_rp(io_rpBegin), m_pEnd(i_pEnd), m_bPlain(i_bPlain), m_Out(o_rOut)
    {
    }

    // i_bTop matters only for plain text, where the outermost container has no brackets; nested
    // calls pass false.
    bool Parse(ISchema const& i_rSchema, bool i_bTop)
    {
        switch (i_rSchema.m_Type)
        {
        case ISchema::EBool: return ParseBool();
        // Read as 16 bits and then checked, so that 200 is refused for an Int8 instead of being
        // stored as -56.
        case ISchema::EInt8: return ParseRanged<TInt16, std::int8_t>(qi::short_, -128, 127);
        case ISchema::EInt16: return ParseNumber<TInt16>(qi::short_);
        case ISchema::EInt32: return ParseNumber<TInt32>(qi::int_);
        case ISchema::EInt64: return ParseNumber<TInt64>(qi::long_long);
        case ISchema::EUInt8: return ParseRanged<TUInt16, TUInt8>(qi::ushort_, 0, 255);
        case ISchema::EUInt16: return ParseNumber<TUInt16>(qi::ushort_);
        case ISchema::EUInt32: return ParseNumber<TUInt32>(qi::uint_);
        case ISchema::EUInt64: return ParseNumber<TUInt64>(qi::ulong_long);
        case ISchema::EFloat32: return ParseReal<float>();
        case ISchema::EFloat64: return ParseReal<double>();
        case ISchema::EString:
        {
            char const* p = Start();
            if (!VStringGrammar::Instance().Parse(p, m_pEnd, m_bPlain, m_Text))
            {
                return false;
            }
            m_Out.Append(m_Text);
            return Commit(p);
        }
        case ISchema::EEnum8:
        case ISchema::EEnum16:
        case ISchema::EEnum32: return ParseEnum(i_rSchema);
        case ISchema::EArray:
        case ISchema::ETuple:
        case ISchema::ENamedTuple: return ParseFixed(i_rSchema, i_bTop);
        case ISchema::EList: return ParseList(i_rSchema, i_bTop);
        default: return false;
        }
    }

private:
    char const* Start() const
    {
        char const* p = m_rp;
        while (p != m_pEnd && IsSpace(*p))
        {
            ++p;
        }
        return p;
    }

    // Takes the token that ended at i_p, and the whitespace after it.
    bool Commit(char const* i_p)
    {
        while (i_p != m_pEnd && IsSpace(*i_p))
        {
            ++i_p;
        }
        m_rp = i_p;
        return true;
    }

    // Consumes nothing when the character is absent, which lets callers use it to test for an
    // optional comma or bracket.
    bool Literal(char i_Char)
    {
        char const* p = Start();
        return p != m_pEnd && *p == i_Char && Commit(p + 1);
    }

    bool Peek(char i_Char) const
    {
        char const* p = Start();
        return p != m_pEnd && *p == i_Char;
    }

    // A word in any letter case.
    static bool Word(char const*& io_rp, char const* i_pEnd, char const* i_pWord)
    {
        std::size_t const Length = std::strlen(i_pWord);
        if (static_cast<std::size_t>(i_pEnd - io_rp) < Length)
        {
            return false;
        }
        for (std::size_t i = 0; i < Length; ++i)
        {
            // Setting bit 0x20 turns 'T' into 't' and leaves lower-case letters alone, so i_pWord
            // must be given in lower case.
            if ((io_rp[i] | 0x20) != i_pWord[i])
            {
                return false;
            }
        }
        io_rp += Length;
        return true;
    }

    // Takes 1, 0 or the words true and false in both text forms; the double quotes are accepted in
    // plain text only.
    bool ParseBool()
    {
        char const* p = Start();
        // Plain text written quoted has its booleans in double quotes.
        bool const bQuoted = m_bPlain && p != m_pEnd && *p == '"';
        p += bQuoted ? 1 : 0;
        TUInt8 Value = 0;
        if ((p != m_pEnd && *p == '1') || Word(p, m_pEnd, "true"))
        {
            p += *p == '1' ? 1 : 0;
            Value = 1;
        }
        else if (p != m_pEnd && *p == '0')
        {
            ++p;
        }
        else if (!Word(p, m_pEnd, "false"))
        {
            return false;
        }
        // The comparison also steps over the closing quote, so p is past it when Commit is called.
        // A quote that was opened must be closed.
        if (bQuoted && (p == m_pEnd || *p++ != '"'))
        {
            return false;
        }
        m_Out.Append(Value);
        return Commit(p);
    }

    // Spirit moves p past the digits it used and fails when the number does not fit T. What
    // follows the number is not looked at: for an integer, "1.5" yields 1 and leaves ".5", at
    // which the enclosing container then fails.
    template <typename T, typename TParser>
    bool ParseNumber(TParser const& i_rParser)
    {
        char const* p = Start();
        T Value = 0;
        if (!qi::parse(p, m_pEnd, i_rParser, Value))
        {
            return false;
        }
        m_Out.Put(Value);
        return Commit(p);
    }

    // Reads into the wider TRead, checks the inclusive limits and only then narrows to TStored, so
    // no value is cut short silently.
    template <typename TRead, typename TStored, typename TParser>
    bool ParseRanged(TParser const& i_rParser, int i_Min, int i_Max)
    {
        char const* p = Start();
        TRead Value = 0;
        if (!qi::parse(p, m_pEnd, i_rParser, Value) || Value < i_Min || Value > i_Max)
        {
            return false;
        }
        m_Out.Put(static_cast<TStored>(Value));
        return Commit(p);
    }

    // Decimal with optional sign, fraction and exponent, or infinity or NaN: correctly rounded to T.
    template <typename T>
    bool ParseReal()
    {
        char const* p = Start();
        // from_chars takes no leading plus sign, so it is skipped here; the next test refuses
        // "+-1", which would otherwise be read as -1.
        char const* pNumber = p != m_pEnd && *p == '+' ? p + 1 : p;
        if (pNumber != m_pEnd && *pNumber == '-' && p != pNumber)
        {
            return false;
        }
        T Value = 0;
        std::from_chars_result const Result = std::from_chars(pNumber, m_pEnd, Value, std::chars_format::general);
        // Also refuses numbers out of range for T, such as 1e999 for a double.
        if (Result.ec != std::errc())
        {
            return false;
        }
        m_Out.Put(Value);
        return Commit(Result.ptr);
    }

    // Accepts names only, not numbers, matched exactly including letter case; JSON needs them in
    // double quotes. The first entry with the name wins, and its value is narrowed to the width
    // that GetEnumValue reads.
    bool ParseEnum(ISchema const& i_rSchema)
    {
        char const* p = Start();
        if (!VStringGrammar::Instance().Parse(p, m_pEnd, m_bPlain, m_Text))
        {
            return false;
        }
        for (ISchema::TEnumValue const& rValue : i_rSchema.m_EnumValues)
        {
            if (rValue.first != m_Text)
            {
                continue;
            }
            switch (i_rSchema.m_Type)
            {
            case ISchema::EEnum8: m_Out.Put(static_cast<TUInt8>(rValue.second)); break;
            case ISchema::EEnum16: m_Out.Put(static_cast<TUInt16>(rValue.second)); break;
            default: m_Out.Put(rValue.second); break;
            }
            return Commit(p);
        }
        return false;
    }

    // An object key in double quotes (no escapes) equal to i_rName, and the colon.
    bool Key(std::string const& i_rName)
    {
        char const* p = Start();
        // The length test covers the name and both quotes, so the comparison and the look at the
        // closing quote stay inside the text: the name "id" needs four characters.
        if (p == m_pEnd || *p != '"' || static_cast<std::size_t>(m_pEnd - p) < i_rName.size() + 2 ||
            std::memcmp(p + 1, i_rName.data(), i_rName.size()) != 0 || p[i_rName.size() + 1] != '"')
        {
            return false;
        }
        return Commit(p + i_rName.size() + 2) && Literal(':');
    }

    // An Array (m_Count values of its element), a Tuple or a NamedTuple (one value per member).
    bool ParseFixed(ISchema const& i_rSchema, bool i_bTop)
    {
        bool const bArray = i_rSchema.m_Type == ISchema::EArray;
        if (bArray && i_rSchema.m_SubSchemas.empty())
        {
            return false;
        }
        TUInt64 const Count = bArray ? i_rSchema.m_Count : i_rSchema.m_SubSchemas.size();
        // Every element of an Array shares sub-schema 0, while a tuple has one for each member.
        auto Member = [&](TUInt64 i) -> ISchema::TSubSchema const& { return i_rSchema.m_SubSchemas[bArray ? 0 : i]; };
        if (m_bPlain && i_bTop)
        {
            for (TUInt64 i = 0; i < Count; ++i)
            {
                if ((i != 0 && !Literal(',')) || !Parse(Member(i).second, false))
                {
                    return false;
                }
            }
            return true;
        }
        // The text picks the form, not the schema: a NamedTuple can come as {"a":1,"b":2} or as
        // [1,2]. Keys must follow schema order with none missing or added, because the bytes are
        // appended as the values are met.
        bool const bObject = Peek('{');
        if (!Literal(bObject ? '{' : '['))
        {
            return false;
        }
        for (TUInt64 i = 0; i < Count; ++i)
        {
            if ((i != 0 && !Literal(',')) || (bObject && !Key(Member(i).first)) || !Parse(Member(i).second, false))
            {
                return false;
            }
        }
        return Literal(bObject ? '}' : ']');
    }

    bool ParseList(ISchema const& i_rSchema, bool i_bTop)
    {
        if (i_rSchema.m_SubSchemas.empty())
        {
            return false;
        }
        ISchema const& rElement = i_rSchema.m_SubSchemas[0].second;
        // The count precedes the elements in the data but is known only at the end, so its four
        // bytes are reserved here and filled in through CountAt. For [7,9] the two elements are
        // appended first, and then 2 is written in front of them.
        std::size_t const CountAt = m_Out.Append<TUInt32>();
        TUInt32 Count = 0;
        if (m_bPlain && i_bTop)
        {
            do
            {
                // Without brackets nothing can mark an empty list, so at least one element is
                // required here.
                if (!Parse(rElement, false))
                {
                    return false;
                }
                ++Count;
            } while (Literal(','));
        }
        else if (Literal('['))
        {
            // The empty list is tested first because the loop demands an element, at the start and
            // after each comma; "[1,]" therefore fails for a list of numbers.
            if (!Literal(']'))
            {
                do
                {
                    // The stored count has 32 bits: a further element after 4294967295 would wrap
                    // it to 0.
                    if (!Parse(rElement, false) || Count == std::numeric_limits<TUInt32>::max())
                    {
                        return false;
                    }
                    ++Count;
                } while (Literal(','));
                if (!Literal(']'))
                {
                    return false;
                }
            }
        }
        m_Out.At(CountAt, Count);
        return true;
    }

    char const*& m_rp;
    char const* m_pEnd;
    bool m_bPlain;
    VectorWriter m_Out;
    // Scratch text shared by strings and enum names, kept as a member to reuse its memory; the
    // next string or name overwrites it.
    std::string m_Text;
};

// Success does not mean that all the text was used: io_rpBegin then stands after the last token
// taken and the whitespace behind it, and the caller decides whether more may follow. After a
// failure it may have moved as well, and o_rOut may hold part of a value.
bool TextToBinary(char const*& io_rpBegin, char const* i_pEnd, ISchema const& i_rSchema, bool i_bPlain,
                  std::vector<unsigned char>& o_rOut)
{
    o_rOut.clear();
    return VTextParser(io_rpBegin, i_pEnd, i_bPlain, o_rOut).Parse(i_rSchema, true);
}

// ---------------------------------------------------------------------------------------------- validation

bool Validate(VectorReader& io_rReader, ISchema const& i_rSchema)
{
    // Checks structure rather than content: numbers, booleans and characters may have any bits,
    // while enum values must be listed in the schema. Types without a case of their own, such as
    // Void, are refused.
    switch (i_rSchema.m_Type)
    {
    case ISchema::EBool:
    case ISchema::EInt8:
    case ISchema::EUInt8: return io_rReader.Offset(1);
    case ISchema::EInt16:
    case ISchema::EUInt16: return io_rReader.Offset(2);
    case ISchema::EInt32:
    case ISchema::EUInt32:
    case ISchema::EFloat32: return io_rReader.Offset(4);
    case ISchema::EInt64:
    case ISchema::EUInt64:
    case ISchema::EFloat64: return io_rReader.Offset(8);
    // The length is read first and then used for the step past the characters.
    case ISchema::EString: return io_rReader.Offset(static_cast<std::ptrdiff_t>(io_rReader.Get<TUInt32>()));
    case ISchema::EEnum8:
    case ISchema::EEnum16:
    case ISchema::EEnum32: return FindEnumValue(i_rSchema, GetEnumValue(io_rReader, i_rSchema.m_Type)) != nullptr;
    case ISchema::EArray:
    case ISchema::EList:
    {
        if (i_rSchema.m_SubSchemas.empty())
        {
            return false;
        }
        ISchema const& rElement = i_rSchema.m_SubSchemas[0].second;
        TUInt64 Count = i_rSchema.m_Count;
        if (i_rSchema.m_Type == ISchema::EList)
        {
            // No plausibility check is needed here: elements that take bytes run into the end of
            // the data, and the position test in the loop handles the others.
            Count = io_rReader.Get<TUInt32>();
        }
        for (TUInt64 i = 0; i < Count; ++i)
        {
            // Remembered to notice an element that took no bytes. A list that claims four billion
            // empty tuples then costs one call instead of four billion.
            std::size_t const Before = io_rReader.Position();
            if (!Validate(io_rReader, rElement))
            {
                return false;
            }
            if (io_rReader.Position() == Before)
            {
                return true; // elements of no bytes: the others validate alike
            }
        }
        return true;
    }
    case ISchema::ETuple:
    case ISchema::ENamedTuple:
        for (ISchema::TSubSchema const& rMember : i_rSchema.m_SubSchemas)
        {
            if (!Validate(io_rReader, rMember.second))
            {
                return false;
            }
        }
        return true;
    default: return false;
    }
}
} // namespace

bool JSONToBinary(char const*& io_rpBegin, char const* i_pEnd, ISchema const& i_rSchema,
                  std::vector<unsigned char>& o_rOut)
{
    return TextToBinary(io_rpBegin, i_pEnd, i_rSchema, false, o_rOut);
}

bool PlainTextToBinary(char const*& io_rpBegin, char const* i_pEnd, ISchema const& i_rSchema,
                       std::vector<unsigned char>& o_rOut)
{
    // Quoted strings are accepted here too, so the output of BinaryToPlainText can be parsed with
    // or without its quotes.
    return TextToBinary(io_rpBegin, i_pEnd, i_rSchema, true, o_rOut);
}

bool BinaryToJSON(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema, std::string& o_rOut,
                  EJSONBinaryMode i_Mode)
{
    return BinaryToText(i_rBytes, i_rSchema, o_rOut, static_cast<ETextMode>(i_Mode));
}

bool BinaryToPlainText(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema, std::string& o_rOut,
                       bool i_bQuoted)
{
    return BinaryToText(i_rBytes, i_rSchema, o_rOut, i_bQuoted ? EPlainQuoted : EPlain);
}

bool ValidateBinary(void const* i_pData, std::size_t i_Size, ISchema const& i_rSchema)
{
    VectorReader Reader(i_pData, i_Size);
    try
    {
        // The position is compared only after Validate has succeeded; bytes left behind the value
        // make the data invalid, as does a missing byte.
        return Validate(Reader, i_rSchema) && Reader.Position() == i_Size;
    }
    catch (std::runtime_error const&)
    {
        return false;
    }
}

bool ValidateBinary(std::vector<unsigned char> const& i_rBytes, ISchema const& i_rSchema)
{
    return ValidateBinary(i_rBytes.data(), i_rBytes.size(), i_rSchema);
}
} // namespace IO
} // namespace ZEL
