/*
 * Formats a numeric device address as text by overwriting a string pre-filled with colons.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"

namespace ZEL
{
std::string KestrixAddressToString(std::uint64_t i_Address)
{
    static constexpr char s_Digits[] = "0123456789ABCDEF";
    constexpr int s_Groups = 6;
    // 17 characters: group g writes only offsets 3g and 3g+1, so offsets 2, 5, 8, 11 and 14 keep
    // their colon.
    std::string text(3 * s_Groups - 1, ':');
    for (int group = 0; group < s_Groups; ++group)
    {
        unsigned const Byte = unsigned(i_Address >> (8 * (s_Groups - 1 - group))) & 0xFFu;
        text[std::size_t(3 * group)] = s_Digits[Byte >> 4];
        text[std::size_t(3 * group + 1)] = s_Digits[Byte & 0xFu];
    }
    return text;
}
} // namespace ZEL
