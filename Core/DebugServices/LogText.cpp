#include "Core/DebugServices/LogText.h"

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
    static char const s_Hex[] = "0123456789abcdef";
    std::string Result;
    Result.reserve(Shown + 32);
    for (char const Char : i_Text.substr(0, Shown))
    {
        auto const Byte = static_cast<unsigned char>(Char);
        if (Char == '\n')
            Result += "\\n";
        else if (Char == '\r')
            Result += "\\r";
        else if (Char == '\t')
            Result += "\\t";
        else if (Byte < 0x20 || Byte == 0x7F)
        {
            Result += "\\x";
            Result += s_Hex[Byte >> 4];
            Result += s_Hex[Byte & 0x0F];
        }
        else
            Result += Char;
    }
    if (Shown < i_Text.size())
    {
        Result += " ... (" + std::to_string(i_Text.size()) + " bytes)";
    }
    return Result;
}
} // namespace DebugServices
