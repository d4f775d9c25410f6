// UtilsDebug::CSV: the text codec of the debug dumps: one entry per line, its values in a fixed order,
// each written as its text followed by ",", never quoted. Entries are scalars (integers, float, double,
// 16 MHz ticks), std::array, std::pair, std::tuple and records declared through ZEL::Introspection
// (base members first, names not written). Stateless: any thread, one stream per thread.
// Detail::DoWriteEntry also appends the texts of scalars, arrays, pairs and tuples to a string.
//
//   UtilsDebug::CSV::WriteEntry(std::make_pair(TInt32{7}, 0.5), Out);   // "7,0.5,\n"
//   std::pair<TUInt32, ZEL::ITick<16000000>> Entry;
//   while (UtilsDebug::CSV::ReadEntry(Entry, In)) ...
#pragma once

#include "Core/IOInterface/ZELIntrospection.h"
#include "Core/TypesInterface/ZELLexicalCast.h"
#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <array>
#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace UtilsDebug::CSV
{
using TTick = ZEL::ITick<16000000>;

namespace Detail
{
template <class T>
concept CWritableScalar = requires(T const& i_rValue, std::string& o_rText) {
    ZEL::Detail::ILexicalCast<T>::ToString(i_rValue, o_rText);
};
template <class T>
concept CReadableScalar = requires(std::string const& i_rText, T& o_rValue) {
    ZEL::Detail::ILexicalCast<T>::FromString(i_rText, o_rValue);
};

template <class T>
struct IsTupleLike : std::false_type
{
};
template <class T, std::size_t N>
struct IsTupleLike<std::array<T, N>> : std::true_type
{
};
template <class A, class B>
struct IsTupleLike<std::pair<A, B>> : std::true_type
{
};
template <class... T>
struct IsTupleLike<std::tuple<T...>> : std::true_type
{
};

// How many header columns a member of type T takes.
template <class T>
struct HeaderEntryCount : std::integral_constant<std::size_t, 1>
{
};
template <class T, std::size_t N>
struct HeaderEntryCount<std::array<T, N>> : std::integral_constant<std::size_t, N * HeaderEntryCount<T>::value>
{
};
template <class A, class B>
struct HeaderEntryCount<std::pair<A, B>>
    : std::integral_constant<std::size_t, HeaderEntryCount<A>::value + HeaderEntryCount<B>::value>
{
};
template <class... T>
struct HeaderEntryCount<std::tuple<T...>> : std::integral_constant<std::size_t, (HeaderEntryCount<T>::value + ... + 0)>
{
};

// The fields of one line and the next one to read.
class VTokens
{
public:
    explicit VTokens(std::vector<std::string> const& i_rFields) : m_Next(i_rFields.begin()), m_End(i_rFields.end()) {}

    // The next field, or null when the line has no more.
    std::string const* Take() { return m_Next == m_End ? nullptr : &*m_Next++; }

private:
    std::vector<std::string>::const_iterator m_Next;
    std::vector<std::string>::const_iterator m_End;
};

// Where the texts go: a stream, or the end of a string.
template <class T>
concept CTextOutput = std::is_base_of_v<std::ostream, T> || std::is_same_v<T, std::string>;

inline void Append(std::ostream& io_rStream, char const* i_pFirst, char const* i_pLast)
{
    io_rStream.write(i_pFirst, i_pLast - i_pFirst);
}
inline void Append(std::string& io_rText, char const* i_pFirst, char const* i_pLast)
{
    io_rText.append(i_pFirst, i_pLast);
}

template <class T, CTextOutput TOutput>
void DoWriteEntry(T const& i_rValue, TOutput& io_rOutput, bool i_bHeader);
template <class T>
void DoReadEntry(T& io_rValue, VTokens& io_rTokens);

// Writes every element of an array, pair or tuple in order.
template <class T, CTextOutput TOutput>
void WriteTuple(T const& i_rValue, TOutput& io_rOutput, bool i_bHeader)
{
    std::apply([&](auto const&... i_rElements) { (DoWriteEntry(i_rElements, io_rOutput, i_bHeader), ...); },
               i_rValue);
}

// Reads every element of an array, pair or tuple in order.
template <class T>
void ReadTuple(T& io_rValue, VTokens& io_rTokens)
{
    std::apply([&](auto&... i_rElements) { (DoReadEntry(i_rElements, io_rTokens), ...); }, io_rValue);
}

// What the three record adapters share: a base's members are visited first, names are not used.
template <class TAdapter>
class VRecordAdapter
{
public:
    template <class TBase>
    void SetBase()
    {
        ZEL::Introspection<TBase>::Introspect(static_cast<TAdapter&>(*this));
    }
    void SetName(char const*, char const*) {}
};

// Writes the values of a record's members, its base's first.
class VCSVEntryClassWriteAdapter : public VRecordAdapter<VCSVEntryClassWriteAdapter>
{
public:
    VCSVEntryClassWriteAdapter(std::ostream& io_rStream, void const* i_pRecord)
        : m_rStream(io_rStream), m_pRecord(i_pRecord)
    {
    }
    template <class TMember, class TOwner>
    void AddMember(char const*, TMember TOwner::*i_pMember, char const*)
    {
        DoWriteEntry(static_cast<TOwner const*>(m_pRecord)->*i_pMember, m_rStream, false);
    }

private:
    std::ostream& m_rStream;
    void const* m_pRecord;
};

// Writes a record's column names: "name," or, for a member of several columns, "name.0,name.1,...";
// with a prefix, "prefix.name".
class VCSVHeaderClassWriteAdapter : public VRecordAdapter<VCSVHeaderClassWriteAdapter>
{
public:
    VCSVHeaderClassWriteAdapter(std::ostream& io_rStream, std::string i_Prefix)
        : m_rStream(io_rStream), m_Prefix(std::move(i_Prefix))
    {
    }
    template <class TMember, class TOwner>
    void AddMember(char const* i_pName, TMember TOwner::*, char const*)
    {
        std::string const Name = m_Prefix.empty() ? std::string(i_pName) : m_Prefix + "." + i_pName;
        constexpr std::size_t s_Count = HeaderEntryCount<TMember>::value;
        if constexpr (s_Count == 1)
            m_rStream << Name << ',';
        else
            for (std::size_t i = 0; i < s_Count; ++i)
                m_rStream << Name << '.' << i << ',';
    }

private:
    std::ostream& m_rStream;
    std::string const m_Prefix;
};

// Reads a record's members from the fields, its base's first.
class VCSVEntryClassReadAdapter : public VRecordAdapter<VCSVEntryClassReadAdapter>
{
public:
    VCSVEntryClassReadAdapter(VTokens& io_rTokens, void* i_pRecord) : m_rTokens(io_rTokens), m_pRecord(i_pRecord) {}
    template <class TMember, class TOwner>
    void AddMember(char const*, TMember TOwner::*i_pMember, char const*)
    {
        DoReadEntry(static_cast<TOwner*>(m_pRecord)->*i_pMember, m_rTokens);
    }

private:
    VTokens& m_rTokens;
    void* m_pRecord;
};

// Writes the value's texts, each followed by ","; a value that cannot be formatted is an empty field.
// With i_bHeader a record writes its column names instead. Ticks and records go to streams only.
template <class T, CTextOutput TOutput>
void DoWriteEntry(T const& i_rValue, TOutput& io_rOutput, bool i_bHeader)
{
    constexpr bool s_bStream = std::is_base_of_v<std::ostream, TOutput>;
    if constexpr (std::is_same_v<T, TTick>)
    {
        static_assert(s_bStream, "ticks are written to streams only");
        io_rOutput << i_rValue.Tick() << ',';
    }
    else if constexpr (std::is_same_v<T, TFloat32>)
    {
        // Formatted in place: the cells of the CSV sample files, millions per download.
        char Text[ZEL::Detail::ILexicalCast<TFloat32>::MAX_TEXT_SIZE + 1];
        char* const pComma = ZEL::Detail::ILexicalCast<TFloat32>::ToChars(i_rValue, Text);
        *pComma = ',';
        Append(io_rOutput, Text, pComma + 1);
    }
    else if constexpr (CWritableScalar<T>)
    {
        std::string Text;
        if (!ZEL::LexicalCast(i_rValue, Text))
            Text.clear();
        Text += ',';
        Append(io_rOutput, Text.data(), Text.data() + Text.size());
    }
    else if constexpr (IsTupleLike<T>::value)
    {
        WriteTuple(i_rValue, io_rOutput, i_bHeader);
    }
    else
    {
        static_assert(ZEL::CIntrospectable<T>, "not a value the CSV codec writes");
        static_assert(s_bStream, "records are written to streams only");
        if (i_bHeader)
        {
            VCSVHeaderClassWriteAdapter Adapter(io_rOutput, "");
            ZEL::Introspection<T>::Introspect(Adapter);
        }
        else
        {
            VCSVEntryClassWriteAdapter Adapter(io_rOutput, &i_rValue);
            ZEL::Introspection<T>::Introspect(Adapter);
        }
    }
}

// Converts the next fields into the value; a field that does not convert, or is missing, leaves its
// target unchanged.
template <class T>
void DoReadEntry(T& io_rValue, VTokens& io_rTokens)
{
    if constexpr (std::is_same_v<T, TTick>)
    {
        TInt64 Tick = 0;
        if (std::string const* pField = io_rTokens.Take(); pField && ZEL::LexicalCast(*pField, Tick))
            io_rValue = TTick(Tick);
    }
    else if constexpr (CReadableScalar<T>)
    {
        if (std::string const* pField = io_rTokens.Take())
            ZEL::LexicalCast(*pField, io_rValue);
    }
    else if constexpr (IsTupleLike<T>::value)
    {
        ReadTuple(io_rValue, io_rTokens);
    }
    else
    {
        static_assert(ZEL::CIntrospectable<T>, "not a value the CSV codec reads");
        VCSVEntryClassReadAdapter Adapter(io_rTokens, &io_rValue);
        ZEL::Introspection<T>::Introspect(Adapter);
    }
}
} // namespace Detail

// Writes the entry as one line (flushed); returns whether the stream is still good.
template <class T>
bool WriteEntry(T const& i_rValue, std::ostream& io_rStream)
{
    Detail::DoWriteEntry(i_rValue, io_rStream, false);
    io_rStream << std::endl;
    return io_rStream.good();
}

// Reads the next line into the entry: fields split at every ",", trimmed, converted in order; extra
// fields are ignored, and a field that does not convert or is missing leaves its target unchanged.
// True when a line was read (a last line without a newline included), false at the end of input or on
// a read error, with the entry untouched.
template <class T>
bool ReadEntry(T& io_rValue, std::istream& io_rStream)
{
    std::string Line;
    if (!std::getline(io_rStream, Line))
        return false;
    std::vector<std::string> Fields;
    boost::algorithm::split(Fields, Line, boost::algorithm::is_any_of(","));
    for (std::string& rField : Fields)
        boost::algorithm::trim(rField);
    Detail::VTokens Tokens(Fields);
    Detail::DoReadEntry(io_rValue, Tokens);
    return true;
}
} // namespace UtilsDebug::CSV
