#include "Core/DebugServices/LogText.h"

#include "Core/DebugServices/Utf8.h"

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
// character above the C1 controls (U+0080 to U+009F, C2 80 to C2 9F); else 0.
std::size_t ShownSequenceLength(std::string_view i_Text)
{
    auto const Lead = static_cast<unsigned char>(i_Text[0]);
    if (Lead < 0x80)
        return Lead >= 0x20 && Lead != 0x7F ? 1 : 0;
    if (Lead == 0xC2 && i_Text.size() > 1 && static_cast<unsigned char>(i_Text[1]) < 0xA0)
        return 0;
    return DebugServices::Utf8CharacterLength(i_Text);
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
