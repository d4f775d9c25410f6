#include "Core/DebugServices/LogText.h"

#include <cstdint>

namespace
{
void AppendEscapedByte(unsigned char i_Byte, std::string& io_rText)
{
    static char const s_Hex[] = "0123456789abcdef";
    io_rText += "\\x";
    io_rText += s_Hex[i_Byte >> 4];
    io_rText += s_Hex[i_Byte & 0x0F];
}

// The length of the printable character that starts i_Text: a byte from 0x20 to 0x7E, or a well-formed UTF-8
// sequence (no overlong form, no surrogate, at most U+10FFFF) of a character above the C1 controls; else 0.
std::size_t ShownSequenceLength(std::string_view i_Text)
{
    auto const Lead = static_cast<unsigned char>(i_Text[0]);
    if (Lead < 0x80)
        return Lead >= 0x20 && Lead != 0x7F ? 1 : 0;
    // Per sequence length: the lead byte's mask and pattern, its payload bits and the least code point.
    struct IForm
    {
        unsigned char m_Mask;
        unsigned char m_Pattern;
        std::uint32_t m_Least;
    };
    // From U+00A0: U+0080 to U+009F are the C1 controls.
    static constexpr IForm s_Forms[] = {{0xE0, 0xC0, 0xA0}, {0xF0, 0xE0, 0x800}, {0xF8, 0xF0, 0x10000}};
    std::size_t Length = 2;
    while (Length <= 4 && (Lead & s_Forms[Length - 2].m_Mask) != s_Forms[Length - 2].m_Pattern)
        ++Length;
    if (Length > 4)
        return 0;
    IForm const& rForm = s_Forms[Length - 2];
    std::uint32_t Code = Lead & static_cast<unsigned char>(~rForm.m_Mask);
    std::uint32_t const Least = rForm.m_Least;
    if (i_Text.size() < Length)
        return 0;
    for (std::size_t Index = 1; Index < Length; ++Index)
    {
        auto const Byte = static_cast<unsigned char>(i_Text[Index]);
        if ((Byte & 0xC0) != 0x80)
            return 0;
        Code = (Code << 6) | (Byte & 0x3F);
    }
    bool const bSurrogate = Code >= 0xD800 && Code <= 0xDFFF;
    return Code >= Least && Code <= 0x10FFFF && !bSurrogate ? Length : 0;
}
} // namespace

namespace DebugServices
{
std::string TextForLog(std::string_view i_Text, std::size_t i_MaxBytes)
{
    std::size_t Shown = i_Text.size();
    if (Shown > i_MaxBytes)
    {
        Shown = i_MaxBytes;
        // A continuation byte at the cut belongs to a sequence that would be cut in two.
        std::size_t Back = 0;
        while (Back < 3 && Shown > Back && (static_cast<unsigned char>(i_Text[Shown - Back]) & 0xC0) == 0x80)
        {
            ++Back;
        }
        if ((static_cast<unsigned char>(i_Text[Shown - Back]) & 0xC0) == 0xC0)
        {
            Shown -= Back;
        }
    }
    std::string Result;
    Result.reserve(Shown + 32);
    std::string_view const Head = i_Text.substr(0, Shown);
    for (std::size_t Index = 0; Index < Head.size();)
    {
        char const Char = Head[Index];
        if (Char == '\n')
            Result += "\\n";
        else if (Char == '\r')
            Result += "\\r";
        else if (Char == '\t')
            Result += "\\t";
        else if (std::size_t const Length = ShownSequenceLength(Head.substr(Index)); Length > 0)
        {
            Result.append(Head, Index, Length);
            Index += Length;
            continue;
        }
        else
            AppendEscapedByte(static_cast<unsigned char>(Char), Result);
        ++Index;
    }
    if (Shown < i_Text.size())
    {
        Result += " ... (" + std::to_string(i_Text.size()) + " bytes)";
    }
    return Result;
}
} // namespace DebugServices
