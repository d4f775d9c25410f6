// Reading and writing packed bit fields of the sensor's configuration words
// (acquisition, telemetry, sync and status words). Pure functions; any thread.
#pragma once

#include <type_traits>

namespace KestrixCommon
{
namespace Detail
{
template <unsigned Width, typename Word>
constexpr Word BitFieldMask()
{
    static_assert(std::is_unsigned_v<Word>, "bit fields live in unsigned words");
    static_assert(Width >= 1 && Width <= sizeof(Word) * 8, "field wider than its word");
    if constexpr (Width == sizeof(Word) * 8)
    {
        return static_cast<Word>(~Word(0));
    }
    else
    {
        return static_cast<Word>((Word(1) << Width) - 1);
    }
}
} // namespace Detail

// o_rValue = (i_Word >> Offset) & (2^Width - 1), converted to Value.
template <unsigned Offset, unsigned Width, typename Word, typename Value>
constexpr void ReadBitFieldValue(Word i_Word, Value& o_rValue)
{
    static_assert(Offset + Width <= sizeof(Word) * 8, "field beyond its word");
    o_rValue = static_cast<Value>((i_Word >> Offset) & Detail::BitFieldMask<Width, Word>());
}

// o_rbBit = bit Bit of i_Word.
template <unsigned Bit, typename Word>
constexpr void ReadBitFieldBit(Word i_Word, bool& o_rbBit)
{
    static_assert(Bit < sizeof(Word) * 8, "bit beyond its word");
    o_rbBit = ((i_Word >> Bit) & Word(1)) != 0;
}

// Clears the field of io_rWord, then ORs in (i_Value & (2^Width - 1)) << Offset.
template <unsigned Offset, unsigned Width, typename Value, typename Word>
constexpr void WriteBitFieldValue(Value i_Value, Word& io_rWord)
{
    static_assert(Offset + Width <= sizeof(Word) * 8, "field beyond its word");
    constexpr Word Mask = Detail::BitFieldMask<Width, Word>();
    io_rWord = static_cast<Word>(io_rWord & ~static_cast<Word>(Mask << Offset));
    io_rWord = static_cast<Word>(io_rWord | static_cast<Word>((static_cast<Word>(i_Value) & Mask) << Offset));
}

// Sets or clears bit Bit of io_rWord.
template <unsigned Bit, typename Word>
constexpr void WriteBitFieldBit(bool i_bFlag, Word& io_rWord)
{
    static_assert(Bit < sizeof(Word) * 8, "bit beyond its word");
    if (i_bFlag)
    {
        io_rWord = static_cast<Word>(io_rWord | static_cast<Word>(Word(1) << Bit));
    }
    else
    {
        io_rWord = static_cast<Word>(io_rWord & ~static_cast<Word>(Word(1) << Bit));
    }
}
} // namespace KestrixCommon
