#include "Core/DebugServices/Utf8.h"

namespace DebugServices
{
namespace
{
bool InRange(unsigned char i_Byte, unsigned char i_Low, unsigned char i_High)
{
    return i_Byte >= i_Low && i_Byte <= i_High;
}
} // namespace

std::size_t Utf8CharacterLength(std::string_view i_Text)
{
    if (i_Text.empty())
        return 0;
    auto const Byte = [&](std::size_t i_Index) { return static_cast<unsigned char>(i_Text[i_Index]); };
    unsigned char const Lead = Byte(0);
    if (Lead < 0x80)
        return 1;
    // The second byte's range for each lead byte, which rules out overlong forms, surrogates and code points
    // above U+10FFFF; the other bytes are continuation bytes.
    unsigned char Low = 0x80, High = 0xBF;
    std::size_t Length = 0;
    if (InRange(Lead, 0xC2, 0xDF))
        Length = 2;
    else if (InRange(Lead, 0xE0, 0xEF))
    {
        Length = 3;
        Low = Lead == 0xE0 ? 0xA0 : 0x80;
        High = Lead == 0xED ? 0x9F : 0xBF;
    }
    else if (InRange(Lead, 0xF0, 0xF4))
    {
        Length = 4;
        Low = Lead == 0xF0 ? 0x90 : 0x80;
        High = Lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (Length == 0 || i_Text.size() < Length || !InRange(Byte(1), Low, High))
        return 0;
    for (std::size_t Index = 2; Index < Length; ++Index)
    {
        if (!InRange(Byte(Index), 0x80, 0xBF))
            return 0;
    }
    return Length;
}

std::size_t Utf8PrefixLength(std::string_view i_Text, std::size_t i_MaxBytes)
{
    if (i_Text.size() <= i_MaxBytes)
        return i_Text.size();
    std::size_t Length = i_MaxBytes;
    // A continuation byte just past the cut belongs to a character that starts before it.
    for (int Back = 0; Back < 3 && Length > 0 && (static_cast<unsigned char>(i_Text[Length]) & 0xC0) == 0x80; ++Back)
        --Length;
    return Length;
}
} // namespace DebugServices
